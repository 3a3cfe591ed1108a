/*
 * Lays out, animates and paints a miniature consent dialog and the success badge that takes its
 * place. The coroutine runPhaseLoop drives it: it calls setPhase and pulseAllow and moves the
 * press, which retargets four clock-driven amounts and wakes the host. For a frame, paint() turns
 * those amounts into a Snapshot and draws it over the layout kept for the last stage. isMoving()
 * and movingArea() read the same amounts to tell whether and where to draw again, so a new
 * animated amount has to be added to both as well as to the painting.
 */
#include "guide/panel/scenes/automation_consent_scene.h"

#include <algorithm>

#include "app/localizer.h"
#include "guide/toolkit/guide_painting.h"

namespace vt {

namespace {

using Scene = GuideAutomationConsentIllustration;

QString text(std::string_view key) { return QString::fromStdString(localized(key)); }

constexpr double kContentWidth = Scene::kDialogWidth - 2 * Scene::kDialogPadding;  // the full-width buttons: 180
// The phase springs carry the dialog and the badge at most this far past their
// full size (an overshoot of a few hundredths of the amount).
constexpr double kOvershootScale = 1.02;
// The badge's text may reach a little past its measured box.
constexpr double kBadgeInkMargin = 2;

// Index 0 is Allow and index 1 is Don't Allow; the layout and paint() rely on that order. Both are
// built at rest, and paint() adds the live pulse and press to the first.
std::array<MockButtonSnapshot, 2> dialogButtons() {
    return {mockButtonSnapshot(text("guide_illustration_allow"), true, true, 1, 0, kContentWidth),
            mockButtonSnapshot(text("guide_illustration_dont_allow"), false, true, 1, 0, kContentWidth)};
}

}  // namespace

const char* caseName(GuideAutomationConsentIllustration::Phase phase) {
    // With no default case, a compiler that warns about unhandled enumerators can point out a
    // phase added later. The "?" answers a value outside the enum.
    switch (phase) {
        case Scene::Phase::hidden: return "hidden";
        case Scene::Phase::dialog: return "dialog";
        case Scene::Phase::success: return "success";
    }
    return "?";
}

// Works in two passes: the height is summed first, because the dialog is centred on the stage, and
// then y walks down from its top through the same parts. A part added to one pass has to be added
// to the other, or the bottom padding comes out wrong.
AutomationConsentLayout layoutAutomationConsent(const std::string& appName, const QRectF& stage) {
    AutomationConsentLayout out;
    out.messageText =
        QString::fromStdString(formatChecked(localized("guide_illustration_automation_message_format"), {appName}));
    out.messageFont = guideFont(Scene::kMessageSize, QFont::DemiBold);
    // Measured with the font and width the message is drawn with, so a long application name that
    // wraps onto another line makes the dialog taller.
    const double messageHeight = wrappedTextHeight(out.messageText, out.messageFont, kContentWidth);
    const auto lines = mockTextLines(Scene::kLineFirst, Scene::kLineHeight, Scene::kLineSecond);
    const auto buttons = dialogButtons();
    const double linesHeight = lines[0].height() + Scene::kLineSpacing + lines[1].height();
    const double buttonsHeight =
        Scene::kButtonsTop + buttons[0].size.height() + Scene::kButtonSpacing + buttons[1].size.height();
    // Apart from the message, the grey lines and the buttons, the height is fixed at 121: 32 of
    // padding, 42 for the icon, 33 for three gaps, and the 4, 3 and 7 inside linesHeight and
    // buttonsHeight.
    const double height = 2 * Scene::kDialogPadding + Scene::kIconSide + Scene::kDialogSpacing + messageHeight +
                          Scene::kDialogSpacing + linesHeight + Scene::kDialogSpacing + buttonsHeight;

    const QPointF center = stage.center();
    out.dialog = QRectF(center.x() - Scene::kDialogWidth / 2, center.y() - height / 2, Scene::kDialogWidth, height);
    const double left = out.dialog.left() + Scene::kDialogPadding;
    double y = out.dialog.top() + Scene::kDialogPadding;
    out.icon = QRectF(center.x() - Scene::kIconSide / 2, y, Scene::kIconSide, Scene::kIconSide);
    y += Scene::kIconSide + Scene::kDialogSpacing;
    out.message = QRectF(left, y, kContentWidth, messageHeight);
    y += messageHeight + Scene::kDialogSpacing;
    out.lines[0] = QRectF(QPointF(center.x() - lines[0].width() / 2, y), lines[0]);
    y += lines[0].height() + Scene::kLineSpacing;
    out.lines[1] = QRectF(QPointF(center.x() - lines[1].width() / 2, y), lines[1]);
    // The extra kButtonsTop matches the one in buttonsHeight and puts Allow 11 + 3 = 14 below the
    // second line.
    y += lines[1].height() + Scene::kDialogSpacing + Scene::kButtonsTop;
    out.allow = QRectF(QPointF(left, y), buttons[0].size);
    y += buttons[0].size.height() + Scene::kButtonSpacing;
    out.dontAllow = QRectF(QPointF(left, y), buttons[1].size);
    out.buttons = buttons;

    // The badge shares the dialog's centre, so one replaces the other in place.
    out.badge = layoutSceneSuccessBadge(text("guide_automation_success"), center, stage.width());
    return out;
}

GuideAutomationConsentIllustration::GuideAutomationConsentIllustration(GuideClock& clock, std::function<void()> wake,
                                                                       std::string appName, GuideSetupStatus status)
    : GuideStatusScene(clock, std::move(wake), status),
      appName_(std::move(appName)),
      dialogShown_(clock, 0),
      badgeShown_(clock, 0),
      allowPulse_(clock, 1),
      allowPressed_(clock, 0) {}

GuideAutomationConsentIllustration::~GuideAutomationConsentIllustration() = default;

GuideAutomationConsentIllustration::Snapshot GuideAutomationConsentIllustration::snapshot() const {
    // One reading of the clock serves all four amounts, so they belong to the same instant.
    const auto now = clock().now();
    const double dialog = dialogShown_.valueAt(now);
    const double badge = badgeShown_.valueAt(now);
    // The amounts may overshoot with the spring; the scales follow them, the opacities stop at 1.
    auto scale = [this](double away, double amount) { return reduceMotion() ? 1.0 : away + (1 - away) * amount; };
    Snapshot s;
    s.phase = phase_;
    s.dialogOpacity = std::clamp(dialog, 0.0, 1.0);
    // At an amount of 0.5 the dialog is at 0.94 + 0.06 × 0.5 = 0.97; at an overshoot of 1.05 it is
    // at 1.003 while its opacity stays 1.
    s.dialogScale = scale(kDialogAwayScale, dialog);
    s.badgeOpacity = std::clamp(badge, 0.0, 1.0);
    s.badgeScale = scale(kBadgeAwayScale, badge);
    s.allowPulse = allowPulse_.valueAt(now);
    s.allowPressed = allowPressed_.valueAt(now);
    return s;
}

// Sets both targets on each call, so bringing in one element sends the other away in the same
// animation. The curve comes from the withAnimation or withoutAnimation the caller puts around the
// call.
void GuideAutomationConsentIllustration::setPhase(Phase phase) {
    phase_ = phase;
    dialogShown_.follow(phase == Phase::dialog ? 1 : 0);
    badgeShown_.follow(phase == Phase::success ? 1 : 0);
    wake();
}

void GuideAutomationConsentIllustration::pulseAllow() {
    playOnePulse(allowPulse_);
    wake();
}

// A new script resets the button but not the phase: it starts from what the
// last one left on screen.
GuideScript GuideAutomationConsentIllustration::runPhaseLoop(GuideSetupStatus status, bool reduceMotion) {
    // The previous script may have ended between press and release, which would leave Allow held
    // down.
    withoutAnimation([&] {
        allowPulse_.follow(1);
        allowPressed_.follow(0);
    });
    const Curve phaseChange = phaseCurve(reduceMotion);
    if (status == GuideSetupStatus::succeeded) {
        withAnimation(phaseChange, [&] { setPhase(Phase::success); });
        co_return;
    }
    if (status == GuideSetupStatus::running) {
        withAnimation(phaseChange, [&] { setPhase(Phase::dialog); });
        // The wait comes before the pulse, so the first pulse is 1.2 s after the dialog starts to
        // appear.
        while (true) {
            if (co_await scriptCancelled()) co_return;
            co_await sleepFor(kRunningPulseInterval);
            pulseAllow();
        }
    }
    // The demonstration begins on an empty stage: a dialog or badge left by the previous script
    // goes at once, without a fade.
    withoutAnimation([&] { setPhase(Phase::hidden); });
    if (co_await scriptCancelled()) co_return;
    while (true) {
        // One round takes 7.33 s. Counted from its start, the dialog comes at 0.5, the pulses at
        // 1.5 and 2.6, the press at 3.6, the release at 3.78, the badge at 4.13 and the fade at
        // 6.93.
        co_await sleepFor(kFirstWait);
        withAnimation(phaseChange, [&] { setPhase(Phase::dialog); });
        co_await sleepFor(kFirstPulseWait);
        pulseAllow();
        co_await sleepFor(kSecondPulseWait);
        pulseAllow();
        co_await sleepFor(kPressWait);
        pressDown(allowPressed_);
        wake();
        co_await sleepFor(kReleaseWait);
        pressUp(allowPressed_);
        wake();
        co_await sleepFor(kBadgeWait);
        withAnimation(badgeSpring(), [&] { setPhase(Phase::success); });
        co_await sleepFor(kFadeWait);
        withAnimation(fadeOut(), [&] { setPhase(Phase::hidden); });
        co_await sleepFor(kRoundWait);
        if (co_await scriptCancelled()) co_return;
    }
}

bool GuideAutomationConsentIllustration::isMoving() const {
    return dialogShown_.isAnimating() || badgeShown_.isAnimating() || allowPulse_.isAnimating() ||
           allowPressed_.isAnimating();
}

const AutomationConsentLayout& GuideAutomationConsentIllustration::layoutFor(const QRectF& stage) const {
    // The returned reference lasts until a call with a different stage replaces the kept pair.
    if (!layout_ || layout_->first != stage) layout_.emplace(stage, layoutAutomationConsent(appName_, stage));
    return layout_->second;
}

// The 1.02 margin covers a dialog amount up to about 1.33 (0.94 + 0.06 × 1.33) and a badge amount
// up to about 1.13 (0.85 + 0.15 × 1.13). A bouncier spring or a smaller away scale would need a
// larger one.
QRectF GuideAutomationConsentIllustration::movingArea(const QRectF& stage) const {
    const auto& layout = layoutFor(stage);
    QRectF area;
    if (dialogShown_.isAnimating())
        area |= scaledAbout(mockSurfaceExtent(layout.dialog), layout.dialog, kOvershootScale);
    // Scaled about the dialog and not about the button, because paint() scales the dialog and its
    // buttons as one.
    if (allowPulse_.isAnimating() || allowPressed_.isAnimating())
        area |= scaledAbout(mockButtonExtent(layout.allow), layout.dialog, kOvershootScale);
    if (badgeShown_.isAnimating()) {
        const QRectF ink =
            layout.badge.badge.adjusted(-kBadgeInkMargin, -kBadgeInkMargin, kBadgeInkMargin, kBadgeInkMargin);
        area |= scaledAbout(ink, layout.badge.badge, kOvershootScale);
    }
    return area;
}

void GuideAutomationConsentIllustration::paint(QPainter& p, const QRectF& stage, const GuideTheme& theme) {
    const auto s = snapshot();
    const auto& layout = layoutFor(stage);
    if (s.dialogOpacity > 0) {
        p.save();
        scaleAbout(p, layout.dialog, s.dialogScale);
        // Multiplied into the painter's opacity, so a fade the caller applies to the whole scene
        // still counts.
        p.setOpacity(p.opacity() * s.dialogOpacity);
        // The dialog stands still while it grows in and while Allow pulses:
        // kept as a picture, with the buttons drawn over it.
        const bool inMotion = s.dialogScale != 1 || s.dialogOpacity != 1;
        dialogPicture_.paint(p, mockSurfaceExtent(layout.dialog),
                             {theme.isDark() ? 1.0 : 0.0, stage.width(), stage.height()}, inMotion,
                             [&](QPainter& picture) {
                                 paintMockSurface(picture, layout.dialog, kDialogRadius, theme);
                                 drawAppIcon(picture, layout.icon);
                                 drawWrappedText(picture, layout.message, layout.messageText, layout.messageFont,
                                                 theme.colors().primary, Qt::AlignHCenter);
                                 for (const auto& line : layout.lines) paintMockTextLine(picture, line, theme);
                                 paintMockSurfaceBorder(picture, layout.dialog, kDialogRadius, theme);
                             });
        // Drawn live over the kept picture; inside it, each pulse would force the whole dialog to
        // be drawn again.
        paintMockButton(p, layout.allow.topLeft(), withButtonMotion(layout.buttons[0], s.allowPulse, s.allowPressed),
                        theme);
        paintMockButton(p, layout.dontAllow.topLeft(), layout.buttons[1], theme);
        p.restore();
    }
    // During the swap both elements are partly visible, and the badge is drawn last, on top.
    if (s.badgeOpacity > 0) {
        p.save();
        scaleAbout(p, layout.badge.badge, s.badgeScale);
        p.setOpacity(p.opacity() * s.badgeOpacity);
        paintSceneSuccessBadge(p, layout.badge, theme);
        p.restore();
    }
}

}  // namespace vt
