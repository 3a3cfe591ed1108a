#pragma once

#include <QWidget>
#include <memory>
#include <string>

#include "guide/model/guide_buttons.h"
#include "guide/model/guide_view_model.h"
#include "guide/views/guide_window_lifecycle.h"

class QHBoxLayout;
class QLabel;

namespace vt {

// The texts of the plain guide window, by page.
std::string interimGuideDescription(const GuideViewModel& model);
std::string interimGuideStatusLine(const GuideViewModel& model);

// A plain guide window: the page's title, its description, a status line and
// the page's controls, wired to the model. Return presses the forward button
// while it is enabled. Owns the model for as long as it lives.
class InterimGuideWindow final : public QWidget {
public:
    explicit InterimGuideWindow(std::shared_ptr<GuideViewModel> model, QWidget* parent = nullptr);
    ~InterimGuideWindow() override;

    GuideViewModel& model() const { return *model_; }

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void refresh();

    std::shared_ptr<GuideViewModel> model_;
    GuideWindowLifecycle lifecycle_;
    GuideChangeSignal::Token token_ = 0;
    QLabel* title_ = nullptr;
    QLabel* description_ = nullptr;
    QLabel* status_ = nullptr;
    QHBoxLayout* buttons_ = nullptr;
    std::vector<GuideButton> shownButtons_;
};

}  // namespace vt
