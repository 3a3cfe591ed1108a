#pragma once

#include <QDialog>
#include <QPointer>
#include <QWidget>
#include <memory>

#include "app/view_models/about_view_model.h"
#include "core/desktop/desktop_launcher.h"

class QLabel;
class QListWidget;
class QPlainTextEdit;
class QPushButton;
class QStackedWidget;

namespace vt {

inline constexpr int kAboutWidth = 460;
inline constexpr int kLicensesWidth = 860;
inline constexpr int kLicensesHeight = 560;
inline constexpr int kLicensesListWidth = 240;

// Licence texts from the application's resources (":/licenses/<name>").
std::optional<std::string> readLicenseResource(const std::string& name);

// The licences sheet: the components in a list, the chosen one's name, link and
// full notice beside it; a failure state when there is nothing to show. Closed
// by "done" or Escape, which clears the model's isShowingLicenses.
class LicensesView final : public QDialog {
public:
    LicensesView(AboutViewModel& model, std::shared_ptr<DesktopLauncher> launcher, QWidget* parent);
    ~LicensesView() override;

private:
    void showSelection();

    AboutViewModel& model_;
    std::shared_ptr<DesktopLauncher> launcher_;
    ChangeSignal::Token token_ = 0;
    QListWidget* list_ = nullptr;
    QLabel* title_ = nullptr;
    QPushButton* link_ = nullptr;
    QPlainTextEdit* text_ = nullptr;
};

// The about window's content: icon, name, version, the maker's link, the web
// site and licences buttons and the copyright line.
class AboutView final : public QWidget {
public:
    explicit AboutView(std::shared_ptr<DesktopLauncher> launcher,
                       AboutViewModel::ResourceReader reader = &readLicenseResource, QWidget* parent = nullptr);
    ~AboutView() override;

    AboutViewModel& model() { return model_; }
    LicensesView* licensesSheet() const { return sheet_; }

protected:
    void changeEvent(QEvent* event) override;

private:
    void followModel();
    void restyle();

    AboutViewModel model_;
    std::shared_ptr<DesktopLauncher> launcher_;
    ChangeSignal::Token token_ = 0;
    QPointer<LicensesView> sheet_;
    QLabel* icon_ = nullptr;
    QLabel* version_ = nullptr;
    QLabel* developedBy_ = nullptr;
    QLabel* copyright_ = nullptr;
    QPushButton* website_ = nullptr;
    QPushButton* licenses_ = nullptr;
};

}  // namespace vt
