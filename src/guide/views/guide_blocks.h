#pragma once

#include <QPushButton>
#include <QWidget>
#include <optional>
#include <string>
#include <vector>

#include "core/types.h"
#include "guide/model/guide_clock.h"
#include "guide/model/guide_page.h"
#include "guide/toolkit/animated.h"
#include "guide/views/guide_style.h"

class QLabel;

namespace vt {

class GuideFrameDriver;

// What every animated view of the guide window shares: the guide clock its
// values move on, and the reduce-motion setting.
struct GuideViewContext {
    GuideClock* clock = nullptr;
    bool reduceMotion = false;
};

// A card of numbered step rows (the permission card, the file-access steps):
// draws the neutral card and the inset dividers between the rows it holds.
class GuideStepCard : public QWidget {
    Q_OBJECT

public:
    explicit GuideStepCard(QWidget* parent = nullptr);
    // Rows are laid out top to bottom; a divider goes above every row but the first.
    void addRow(QWidget* row);
    // The dividers, in this widget's coordinates (tests).
    std::vector<QLineF> dividers() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::vector<QWidget*> gaps_;
};

// A row of a step card: badge, a text column, and a trailing widget.
QWidget* makeStepRow(QWidget* badge, QWidget* texts, QWidget* trailing, int minimumGap);

// The page buttons: the large bordered button and the large prominent forward button.
QPushButton* makeGuideButton(const QString& text, bool prominent, QWidget* parent = nullptr);

}  // namespace vt
