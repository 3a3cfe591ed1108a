#pragma once

#include <QColor>
#include <QFont>
#include <QRectF>
#include <QString>
#include <QWidget>
#include <array>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "core/types.h"
#include "guide/model/guide_clock.h"
#include "guide/model/guide_page.h"
#include "guide/toolkit/animated.h"
#include "guide/toolkit/guide_frame_driver.h"
#include "guide/toolkit/guide_painting.h"
#include "guide/toolkit/guide_theme.h"
#include "guide/toolkit/presence.h"

// The shared blocks of the guide's pages: the header, the presenter chip, the
// step badge, the file-access steps and the setup status box. Each block has
//   - a snapshot: every value it draws with, computed from its inputs (and, for
//     the animated ones, at a time on the guide clock);
//   - a layout or height function where its size depends on the width;
//   - a paint function of the snapshot and the theme, nothing else;
//   - a small widget that ties them together for the pages.
// Sizes are in points (logical pixels).

namespace vt {

// ---- Header ---------------------------------------------------------------

// The title block of a step page: a large bold title above a secondary
// description, both wrapping (never cut).
struct GuideHeaderSnapshot {
    QString title;
    QString description;
    QFont titleFont;        // 30, bold
    QFont descriptionFont;  // 16, regular
    double spacing = 10;
};
// `title` and `description` are the texts to show (the page has localised them).
GuideHeaderSnapshot guideHeaderSnapshot(const QString& title, const QString& description);
double guideHeaderHeight(const GuideHeaderSnapshot& header, double width);
void paintGuideHeader(QPainter& painter, const QRectF& rect, const GuideHeaderSnapshot& header,
                      const GuideTheme& theme);

class GuideHeaderView final : public QWidget {
public:
    // The title is a localisation key; the description is shown as given.
    GuideHeaderView(std::string_view titleKey, const QString& description, QWidget* parent = nullptr);
    void setDescription(const QString& description);
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    GuideHeaderSnapshot snapshot_;
};

// ---- Presenter chip -----------------------------------------------------------

// The coloured letter tile of a presenter application; every measure follows its size.
struct PresenterChipSnapshot {
    double size = 36;
    double cornerRadius = 0;   // size × 0.26
    double glyphSize = 0;      // size × 0.5, bold rounded, white
    double shadowRadius = 0;   // size × 0.1
    double shadowOffsetY = 0;  // size × 0.05
    QString glyph;
    QColor top, bottom;  // the gradient, top to bottom
    QColor shadowColor;  // the bottom colour at 0.3
};
// The tile's two colours, top first.
std::array<QColor, 2> presenterChipGradientColors(PresenterAppType app);
PresenterChipSnapshot presenterChipSnapshot(PresenterAppType app, double size);
// Paints the tile with its top-left corner at `topLeft` (the shadow falls outside).
void paintPresenterChip(QPainter& painter, QPointF topLeft, const PresenterChipSnapshot& chip);

class PresenterAppIconChip final : public QWidget {
public:
    PresenterAppIconChip(PresenterAppType app, double size, QWidget* parent = nullptr);
    void setApp(PresenterAppType app);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    PresenterAppType app_;
    double size_;
};

// ---- Step badge -------------------------------------------------------------

// The numbered disc of a step row: the number on a neutral disc, or a white
// check mark on a green one when the step is done. Every change of
// `isComplete` travels on the badge's own critically damped spring, whatever
// animation the change carries.
inline constexpr double kStepBadgeSide = 26;
struct StepBadgeSnapshot {
    int number = 1;
    double completeAmount = 0;  // 0 the number, 1 the check mark (the disc's colour and the crossfade)
};
// The disc's colour at an amount: the secondary colour at 0.16, mixed towards green.
QColor stepBadgeDiscColor(double completeAmount, const GuideTheme& theme);
// Paints the 26 pt badge centred on `center`.
void paintStepBadge(QPainter& painter, QPointF center, const StepBadgeSnapshot& badge, const GuideTheme& theme);

class StepBadgeState {
public:
    static Curve spring() { return Curve::spring(0.25, 1.0); }
    StepBadgeState(const GuideClock& clock, bool isComplete);
    void setComplete(bool isComplete);
    bool isComplete() const { return complete_.target() == 1; }
    StepBadgeSnapshot snapshot(int number) const;
    bool isAnimating() const { return complete_.isAnimating(); }

private:
    Animated<double> complete_;
};

class StepBadge final : public QWidget {
public:
    StepBadge(GuideClock& clock, int number, bool isComplete, QWidget* parent = nullptr);
    void setComplete(bool isComplete);
    void setNumber(int number);
    QSize sizeHint() const override { return {static_cast<int>(kStepBadgeSide), static_cast<int>(kStepBadgeSide)}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int number_;
    StepBadgeState state_;
    GuideFrameDriver frames_;
};

// ---- Numbered step rows and the file-access steps ----------------------------

// The geometry every numbered step row shares.
struct GuideStepRowMetrics {
    static constexpr double kHorizontalPadding = 14;
    static constexpr double kVerticalPadding = 11;
    static constexpr double kBadgeToText = 12;
    static constexpr double kDividerInset = 52;
    static constexpr double kDividerOpacity = 0.6;
    static constexpr double kCardRadius = 10;
    static constexpr double kCardStroke = 1;
};

// The card look shared by the guide's cards: radius 10, card fill, inside stroke.
void paintGuideCard(QPainter& painter, const QRectF& rect, const QColor& fill, const QColor& stroke);
// A divider line across `width` from `left`, inset on the leading side.
void paintStepDivider(QPainter& painter, double left, double y, double width, const GuideTheme& theme);

struct FileAccessStepsLayout {
    struct Row {
        int number;
        QString text;
        QRectF rect;  // the padded row
        QPointF badgeCenter;
        QRectF textRect;
        bool dividerAbove;
    };
    std::vector<Row> rows;
    QSizeF size;
};
inline constexpr double kStepTextSize = 13;
// The numbered card of steps (1, 2, 3...) for the texts given, at `width`.
FileAccessStepsLayout layoutFileAccessSteps(const std::vector<QString>& steps, double width);
void paintFileAccessSteps(QPainter& painter, QPointF topLeft, const FileAccessStepsLayout& layout,
                          const GuideTheme& theme);

class PowerPointFileAccessSteps final : public QWidget {
public:
    // The steps are localisation keys, in display order.
    explicit PowerPointFileAccessSteps(const std::vector<std::string>& stepKeys, QWidget* parent = nullptr);
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::vector<QString> steps_;
};

// ---- Setup status box ---------------------------------------------------------

// The state of a setup step as the status box shows it: the model's own.
using SetupStatusKind = GuideSetupStatus;

// Everything the box's look takes from the status alone.
struct SetupStatusStyle {
    enum class Icon { HandTap, Spinner, CheckmarkCircle, Triangle, ForwardCircle };
    enum class Tone { Neutral, Accent, Green, Orange };
    Icon icon;
    const char* symbol;  // our symbol's name; none for the spinner
    double iconSize;     // points; the spinner is the small control size
    Tone iconTone;       // Neutral: the secondary colour
    Tone boxTone;        // Neutral: the card colours
    double fillOpacity;  // of the tone (Neutral: the palette's card fill as it is)
    double borderOpacity;
    bool showsDetail;  // idle and running show their detail, failed the error message
};
SetupStatusStyle setupStatusStyle(SetupStatusKind kind);
QColor setupStatusFill(SetupStatusKind kind, const GuideTheme& theme);
QColor setupStatusBorder(SetupStatusKind kind, const GuideTheme& theme);

// The texts a page gives the box (already localised; the error message verbatim).
struct SetupStatusTexts {
    QString idleTitle;
    std::optional<QString> idleDetail;
    QString runningTitle;
    std::optional<QString> runningDetail;
    QString successTitle;
    std::optional<QString> errorMessage;
    QString failedTitle;   // "guide_setup_failed"
    QString skippedTitle;  // "guide_setup_skipped"
};
// The texts for the keys given, looked up in the string tables.
SetupStatusTexts setupStatusTexts(std::string_view idleTitleKey, std::optional<std::string_view> idleDetailKey,
                                  std::string_view runningTitleKey, std::optional<std::string_view> runningDetailKey,
                                  std::string_view successTitleKey, std::optional<std::string> errorMessage);

struct SetupStatusSnapshot {
    SetupStatusKind kind = SetupStatusKind::idle;
    // The status before the latest change and how far the change has come
    // (1: done); fill, border and icon blend from the old look to the new.
    SetupStatusKind previousKind = SetupStatusKind::idle;
    double change = 1;
    QString title;
    std::optional<QString> detail;
    double spinnerTurns = 0;  // the spinner's rotation, in turns, at the snapshot's time
};
inline constexpr double kSetupStatusPadding = 15;
inline constexpr double kSetupStatusIconSide = 26;
SetupStatusSnapshot setupStatusSnapshot(SetupStatusKind kind, const SetupStatusTexts& texts,
                                        GuideClock::Duration at = {});
double setupStatusHeight(const SetupStatusSnapshot& status, double width);
void paintSetupStatus(QPainter& painter, const QRectF& rect, const SetupStatusSnapshot& status,
                      const GuideTheme& theme);
// The small indeterminate spinner, `turns` into its rotation.
void paintSpinner(QPainter& painter, QPointF center, double diameter, double turns, const QColor& color);

// The status with its change animation: a status change made in a transaction
// blends the box from its old look to the new with that curve.
class SetupStatusState {
public:
    SetupStatusState(const GuideClock& clock, SetupStatusKind kind);
    void setKind(SetupStatusKind kind);
    SetupStatusKind kind() const { return kind_; }
    SetupStatusSnapshot snapshot(const SetupStatusTexts& texts) const;
    bool isAnimating() const { return change_.isAnimating() || kind_ == SetupStatusKind::running; }

private:
    const GuideClock* clock_;
    SetupStatusKind kind_;
    SetupStatusKind previous_;
    Animated<double> change_;
};

class SetupStatusView final : public QWidget {
public:
    SetupStatusView(GuideClock& clock, SetupStatusKind kind, SetupStatusTexts texts, QWidget* parent = nullptr);
    void setKind(SetupStatusKind kind);
    void setTexts(SetupStatusTexts texts);
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    SetupStatusTexts texts_;
    SetupStatusState state_;
    GuideFrameDriver frames_;
};

// The theme a guide widget draws with: its palette's scheme; reduce motion as given.
GuideTheme widgetTheme(const QWidget& widget, bool reduceMotion = false);

}  // namespace vt
