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

// The title block of the step pages: a 30-pt bold title over a 16-pt
// secondary description; both wrap and are never cut.
class GuideHeader : public QWidget {
    Q_OBJECT

  public:
    GuideHeader(const QString& title, const QString& description, QWidget* parent = nullptr);
    void setDescription(const QString& description);

  private:
    QLabel* description_;
};

// The numbered disc of a step row; green with a tick when the step is done. It
// animates its own completion with a critically damped 0.25-s spring, whatever
// the change carries.
class StepBadge : public QWidget {
    Q_OBJECT

  public:
    StepBadge(GuideClock& clock, int number, bool isComplete, QWidget* parent = nullptr);
    void setComplete(bool complete);
    bool isComplete() const { return complete_.target() > 0.5; }
    // Tests: the completion amount now (0 number, 1 tick).
    double completeAmount() const { return complete_.value(); }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    int number_;
    Animated<double> complete_;
    GuideFrameDriver* driver_;
};

// The status box of a setup step: icon, title and an optional detail line on
// a card coloured by the status. The detail of a failure is shown verbatim.
struct SetupStatusTexts {
    const char* idleTitle;
    const char* idleDetail;  // may be null
    const char* runningTitle;
    const char* runningDetail;  // may be null
    const char* successTitle;
};
class SetupStatusView : public QWidget {
    Q_OBJECT

  public:
    SetupStatusView(GuideClock& clock, SetupStatusTexts texts, QWidget* parent = nullptr);
    // Colours follow with the current transaction's curve.
    void setStatus(GuideSetupStatus status, const std::optional<std::string>& errorMessage);
    GuideSetupStatus status() const { return status_; }
    QString titleText() const;
    QString detailText() const;  // empty when no detail line shows

  protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

  private:
    void restyle();
    SetupStatusTexts texts_;
    GuideClock* clock_;
    GuideSetupStatus status_ = GuideSetupStatus::idle;
    std::optional<std::string> errorMessage_;
    QLabel* title_;
    QLabel* detail_;
    QWidget* icon_;
    Animated<QColor> fill_;
    Animated<QColor> stroke_;
    GuideFrameDriver* driver_;
};

// The coloured letter tile that stands for a presenter application.
void paintPresenterAppIconChip(QPainter& painter, const QRectF& box, PresenterAppType app);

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
