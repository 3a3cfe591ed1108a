/*
 * Animates a looping illustration of two privacy panes and a restart alert, with three dots for
 * the phase. The cycle's script changes the phase, which puts a new scene into the presence slot
 * and starts that scene's own script. Scripts set targets on animated values, and painting samples
 * those values at the clock's current time. The pane and the alert split their drawing into a
 * still part, kept as a picture under a key of numbers, and an overlay drawn on top at each paint.
 * Layout sums are shared or repeated between measuring, painting and moving areas, so they have to
 * change together.
 */
#include "guide/panel/scenes/system_permissions_scene.h"

#include <QPainterPath>
#include <cmath>

#include "app/localizer.h"
#include "guide/toolkit/guide_mock.h"
#include "guide/toolkit/guide_painting.h"

namespace vt {

namespace {

QString text(std::string_view key) { return QString::fromStdString(localized(key)); }

// Puts a value at `target` at once, ending a motion that was already heading
// there (setting the same target would let it run on).
void jumpTo(Animated<double>& value, double target) {
    // For a motion already heading to 1 this sets 2 and then 1, so the second call sees a
    // different target.
    if (value.target() == target) value.set(target + 1);
    value.set(target);
}

// The application's icon tile is inset by 8/128 of its side with corners of
// 26/128: its shadow follows that tile, not the transparent margin.
void paintIconShadow(QPainter& p, const QRectF& icon, const QColor& color, double radius, QPointF offset) {
    // For the 34 point dragged icon the inset is 2.125 points and the corner radius about 6.9.
    const double inset = icon.width() * 8.0 / 128.0;
    paintShadow(p, icon.adjusted(inset, inset, -inset, -inset), icon.width() * 26.0 / 128.0, color, radius, offset);
}

// A size larger than the rectangle hangs over evenly: 254 points in a width of 200 start 27 points
// to the left of it.
QRectF centredIn(const QRectF& rect, QSizeF size) {
    return QRectF(rect.center().x() - size.width() / 2, rect.center().y() - size.height() / 2, size.width(),
                  size.height());
}

// ---- Pane geometry (points) ------------------------------------------------
constexpr double kPanePadding = 14;
constexpr double kPaneSpacing = 12;
constexpr double kPaneRadius = 13;
constexpr double kTitleTile = 26, kTitleTileRadius = 6.5, kTitleSpacing = 9, kTitleSize = 15;
constexpr double kLineFirst = 168, kLineSecond = 118, kLineHeight = 7, kLineSpacing = 5;
constexpr double kRowHeight = 42;  // 26 pt content and 8 pt above and below (the slot: 30 pt and 6 pt)
constexpr double kDividerHeight = 1, kDividerInset = 44;
constexpr double kListRadius = 9;
constexpr double kRowIcon = 26, kRowSpacing = 10, kRowPaddingH = 11;
constexpr double kSlotHeight = 30, kSlotPaddingH = 8, kSlotRadius = 7;
constexpr double kDraggedIcon = 34;
constexpr double kDragTilt = -6;  // degrees while held
// The 34 point icon shrinks to about 24.5 points while it fades, close to the 26 point icon of the
// row that replaces it.
constexpr double kDroppedScale = 0.72;
// Scale of the application row at the start of its growth; the drop brings it to 1.
constexpr double kRowHiddenScale = 0.92;

// Has to equal the distance that y travels in paintStill(), plus the list. Apart from the window
// dots it comes to 12 + 26 + 12 + 19 + 12 + 85 = 166 points, where 19 is the two text lines with
// their gap and 85 the two rows with the divider.
double paneContentHeight() {
    return mockWindowDotsSize().height() + kPaneSpacing + kTitleTile + kPaneSpacing + (2 * kLineHeight + kLineSpacing) +
           kPaneSpacing + (2 * kRowHeight + kDividerHeight);
}

// ---- Alert geometry ----------------------------------------------------------
constexpr double kAlertPadding = 16, kAlertSpacing = 11, kAlertRadius = 16, kAlertIcon = 42;
// Added to the normal spacing, so the buttons sit 11 + 3 = 14 points below the step text.
constexpr double kAlertButtonSpacing = 7, kAlertButtonsTop = 3;

struct AlertTexts {
    OneLineText title;
    QString step;
    QFont stepFont;
    double stepHeight;
};
// The step's height holds for this width alone. size(), alertButtonRow() and paintStill() all pass
// the alert's width less its padding, which keeps the measured height and the drawn positions in
// agreement.
AlertTexts alertTexts(double width) {
    AlertTexts t;
    t.title = fitOneLine(text("restart_app"), guideFont(12, QFont::DemiBold), width, 1.0);
    t.step = text("restart_step");
    t.stepFont = guideFont(11);
    t.stepHeight = wrappedTextHeight(t.step, t.stepFont, width);
    return t;
}
// Index 0 is the "later" button and index 1 the quit-and-reopen button; callers rely on that
// order. Pulse and press go to the second, while the first is built with fixed values.
std::array<MockButtonSnapshot, 2> alertButtons(double width, double pulse, double pressed) {
    auto make = [&](double room) {
        return std::array<MockButtonSnapshot, 2>{
            mockButtonSnapshot(text("guide_illustration_later"), false, false, 1, 0, room),
            mockButtonSnapshot(text("guide_illustration_quit_reopen"), true, false, pulse, pressed, room)};
    };
    auto buttons = make(width);
    // When the natural widths and the gap do not fit, both buttons are rebuilt with equal room: in
    // the alert's 206 points of content that is (206 - 7) / 2 = 99.5 each.
    if (buttons[0].size.width() + buttons[1].size.width() + kAlertButtonSpacing > width)
        buttons = make((width - kAlertButtonSpacing) / 2);
    return buttons;
}

}  // namespace

// ---- Kept pictures ------------------------------------------------------------------

namespace {
// Room around a scene's own size for its surface's shadow and a pulsing ring.
constexpr double kPictureMargin = 48;
// The sizes do not depend on the colour scheme.
QRectF sizedSceneExtent(const GuideSizedScene& scene, const QRectF& area) {
    // The margin is added on all four sides, so the 254 point wide pane gets an extent 350 points
    // wide.
    return centredIn(area, scene.size(GuideTheme{}))
        .adjusted(-kPictureMargin, -kPictureMargin, kPictureMargin, kPictureMargin);
}
}  // namespace

// The cautious answer for a sized scene: its whole extent. The pane and the alert override it with
// the smaller parts that change.
QRectF GuideSizedScene::movingArea(const QRectF& area) const { return sizedSceneExtent(*this, area); }

// An empty key means the look cannot be described by numbers, so the whole scene is painted
// directly and no picture is kept.
void GuideSizedScene::paintKept(QPainter& p, const QRectF& area, const GuideTheme& theme, bool inMotion) {
    auto key = stillKey();
    if (key.empty()) {
        paint(p, area, theme);
        return;
    }
    // The scene's own key covers its animated look; the theme and the area's size also shape the
    // still picture and are added here for all scenes. The area's position is left out, so moving
    // an area of the same size does not alter the key.
    key.push_back(theme.isDark() ? 1 : 0);
    key.push_back(theme.reduceMotion ? 1 : 0);
    key.push_back(area.width());
    key.push_back(area.height());
    const QRectF bounds = sizedSceneExtent(*this, area);
    picture_.paint(p, bounds, std::move(key), inMotion, [&](QPainter& picture) { paintStill(picture, area, theme); });
    // Comes after the picture so that the moving part lies on top, and stays outside the key so
    // that its motion does not call for a new picture.
    paintOverlay(p, area, theme);
}

// ---- The privacy pane ------------------------------------------------------------

GuidePermissionPaneIllustration::GuidePermissionPaneIllustration(GuideSceneContext context, Pane pane)
    : GuideSizedScene(std::move(context)),
      pane_(pane),
      dragProgress_(clock(), 0),
      dragActive_(clock(), 0),
      dropped_(clock(), 0),
      toggleOn_(clock(), 0),
      script_(clock()) {}

// script_ is declared last and is therefore destroyed first, before the animated values its
// coroutine works on. Keep that order when adding members.
GuidePermissionPaneIllustration::~GuidePermissionPaneIllustration() = default;

GuidePermissionPaneIllustration::Snapshot GuidePermissionPaneIllustration::snapshotAt(GuideClock::Duration at) const {
    return {dragProgress_.valueAt(at), dragActive_.valueAt(at), dropped_.valueAt(at), toggleOn_.valueAt(at)};
}

void GuidePermissionPaneIllustration::appear(bool reduceMotion) {
    // The lambda is not a coroutine itself. It calls the member coroutine, whose frame holds its
    // own copy of reduceMotion and of the this pointer, so the script does not lean on the
    // lambda's captures.
    script_.run(reduceMotion, [this, reduceMotion] { return playDragSequence(reduceMotion); });
}
void GuidePermissionPaneIllustration::disappear() { script_.cancel(); }
void GuidePermissionPaneIllustration::setReduceMotion(bool reduceMotion) {
    // Without a key in the script slot the setting starts nothing; the next appear() brings its
    // own value.
    if (script_.key()) appear(reduceMotion);
}

// Timeline in seconds: pick-up and travel start at 0.55, the drop at 1.75 and the switch at 2.3.
// All of it has to fit into the cycle's kPaneDuration of 5.
GuideScript GuidePermissionPaneIllustration::playDragSequence(bool reduceMotion) {
    if (reduceMotion) {
        // The finished state, standing still.
        jumpTo(dragProgress_, 1);
        jumpTo(dragActive_, 0);
        // At 1 the slot and the dragged icon have no opacity left and are skipped, so just the
        // application row with its switch remains.
        jumpTo(dropped_, 1);
        jumpTo(toggleOn_, 1);
        wake();
        co_return;
    }
    // The same scene can run the sequence again, after another appear() or a change of reduce
    // motion, so all four values first go back to the start without a visible rewind.
    withoutAnimation([&] {
        dragProgress_.follow(0);
        dragActive_.follow(0);
        dropped_.follow(0);
        toggleOn_.follow(0);
    });
    // Each batch of new targets is followed by wake() before the script sleeps again; keep that
    // order for added steps.
    wake();
    co_await sleepFor(0.55);
    withAnimation(Curve::easeOut(0.25), [&] { dragActive_.follow(1); });
    withAnimation(Curve::easeInOut(1.1), [&] { dragProgress_.follow(1); });
    wake();
    // Outlasts the 1.1 second travel by 0.1, so the icon rests on the slot for a moment before it
    // is dropped.
    co_await sleepFor(1.2);
    withAnimation(Curve::spring(0.4, 0.7), [&] {
        dropped_.follow(1);
        dragActive_.follow(0);
    });
    wake();
    co_await sleepFor(0.55);
    withAnimation(Curve::spring(0.4, 0.75), [&] { toggleOn_.follow(1); });
    wake();
}

// Looks at the values, not at the script: during the first 0.55 second wait nothing animates and
// this is false although the sequence goes on.
bool GuidePermissionPaneIllustration::isMoving() const {
    return dragProgress_.isAnimating() || dragActive_.isAnimating() || dropped_.isAnimating() ||
           toggleOn_.isAnimating();
}

QSizeF GuidePermissionPaneIllustration::size(const GuideTheme&) const {
    return {kWidth, paneContentHeight() + 2 * kPanePadding};
}

// The base class's paintStill() calls paint(), and here paint() calls paintStill(). The override
// of paintStill() is what keeps the two from calling each other without end.
void GuidePermissionPaneIllustration::paint(QPainter& p, const QRectF& area, const GuideTheme& theme) {
    paintStill(p, area, theme);
    paintOverlay(p, area, theme);
}

// Any animated value that paintStill() reads has to be in this key, or a kept picture would show
// an old state. The drag's progress is read by the overlay alone, so the key holds still for most
// of the travel. The pane kind is not needed: it is set at construction and each scene has its own
// picture.
GuideKeptPicture::Key GuidePermissionPaneIllustration::stillKey() const {
    // Everything but the dragged icon's place.
    const auto s = snapshotAt(clock().now());
    return {s.dragActive, s.dropped, s.toggleOn};
}

namespace {
// The row the application is dropped on.
QRectF paneDropRow(const QRectF& pane) {
    // Repeats the steps of y in paintStill() down to the list: 81 points plus the window dots'
    // height below the content's top. If the two drift apart, the icon lands beside the slot and
    // the moving area misses the row.
    const double top = pane.top() + kPanePadding + mockWindowDotsSize().height() + kPaneSpacing + kTitleTile +
                       kPaneSpacing + 2 * kLineHeight + kLineSpacing + kPaneSpacing;
    return QRectF(pane.left() + kPanePadding, top, pane.width() - 2 * kPanePadding, kRowHeight);
}
}  // namespace

namespace {
// The row's spring carries it at most this far past its full size.
constexpr double kRowOvershootScale = 1.02;
// From the dragged icon's centre: half the tilted icon (19 pt), its shadow's
// blur and offset (13 pt) and a pixel of antialiasing.
constexpr double kDraggedIconReach = 34;
}  // namespace

// Has to cover what paintStill() and paintOverlay() change while the same values animate. The
// result starts as a null rectangle, which adds nothing when united with another, and it stays
// null when nothing moves.
QRectF GuidePermissionPaneIllustration::movingArea(const QRectF& area) const {
    const QRectF row = paneDropRow(centredIn(area, size(GuideTheme{})));
    QRectF moving;
    // The slot, the application row that grows in and its switch.
    if (dragActive_.isAnimating() || dropped_.isAnimating() || toggleOn_.isAnimating())
        moving |= scaledAbout(row, row, kRowOvershootScale).adjusted(-1, -1, 1, 1);
    // The dragged icon, anywhere between its start and the slot.
    if (dragProgress_.isAnimating() || dragActive_.isAnimating() || dropped_.isAnimating()) {
        const QPointF landing = row.center();
        // Spans the whole path instead of the icon's present place: the offset of 150 by 112 with
        // 34 points of reach on each side gives 218 by 180. normalized() keeps the rectangle valid
        // should the offset ever get a negative part.
        moving |= QRectF(landing, landing + kDragStartOffset)
                      .normalized()
                      .adjusted(-kDraggedIconReach, -kDraggedIconReach, kDraggedIconReach, kDraggedIconReach);
    }
    return moving;
}

// y walks down the content, and its steps are repeated in paneContentHeight() and paneDropRow().
// Borders come last so that row fills do not cover them.
void GuidePermissionPaneIllustration::paintStill(QPainter& p, const QRectF& area, const GuideTheme& theme) {
    const auto s = snapshotAt(clock().now());
    const auto& colors = theme.colors();
    const QRectF pane = centredIn(area, size(theme));
    paintMockSurface(p, pane, kPaneRadius, theme);
    const QRectF content = pane.adjusted(kPanePadding, kPanePadding, -kPanePadding, -kPanePadding);
    double y = content.top();

    paintMockWindowDots(p, {content.left(), y});
    y += mockWindowDotsSize().height() + kPaneSpacing;

    // Title row: the blue tile with the pane's glyph, then the title.
    const QRectF tile(content.left(), y, kTitleTile, kTitleTile);
    fillRoundedRect(p, tile, kTitleTileRadius, GuideMockPalette::iconTileGradient(tile.top(), tile.bottom()));
    if (pane_ == Pane::accessibility) {
        drawSymbol(p, "accessibility", tile.center(), 15, Qt::white);
    } else {
        const QRectF rune(tile.center().x() - 4.5, tile.center().y() - 7.5, 9, 15);
        QPen pen(Qt::white, 1.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
        p.strokePath(bluetoothRunePath(rune), pen);
    }
    const double titleLeft = tile.right() + kTitleSpacing;
    // The title has to fit beside the tile: of 226 points of content, 26 for the tile and 9 of
    // spacing leave 191.
    const auto title = fitOneLine(text(pane_ == Pane::accessibility ? "accessibility" : "bluetooth"),
                                  guideFont(kTitleSize, QFont::DemiBold), content.right() - titleLeft, 0.8);
    drawOneLine(p, QRectF(titleLeft, tile.center().y() - title.height / 2, title.width, title.height), title,
                colors.primary);
    y += kTitleTile + kPaneSpacing;

    const auto lines = mockTextLines(kLineFirst, kLineHeight, kLineSecond);
    paintMockTextLine(p, QRectF(QPointF(content.left(), y), lines[0]), theme);
    paintMockTextLine(p, QRectF(QPointF(content.left(), y + kLineHeight + kLineSpacing), lines[1]), theme);
    y += 2 * kLineHeight + kLineSpacing + kPaneSpacing;

    // The privacy list: drop row, divider, placeholder row.
    const QRectF list(content.left(), y, content.width(), 2 * kRowHeight + kDividerHeight);
    fillRoundedRect(p, list, kListRadius, withOpacity(colors.primary, theme.isDark() ? 0.06 : 0.035));
    const QRectF dropRow(list.left(), list.top(), list.width(), kRowHeight);
    const QRectF placeholderRow(list.left(), dropRow.bottom() + kDividerHeight, list.width(), kRowHeight);
    // Starts 44 points in, past the row icon's end at 11 + 26 = 37 and just short of the name's
    // start at 47.
    p.fillRect(QRectF(list.left() + kDividerInset, dropRow.bottom(), list.width() - kDividerInset, kDividerHeight),
               withOpacity(colors.separator, 0.5));

    // The placeholder row never changes.
    {
        const double mid = placeholderRow.center().y();
        double x = placeholderRow.left() + kRowPaddingH;
        fillRoundedRect(p, QRectF(x, mid - 13, 26, 26), 6, GuideMockPalette::forScheme(theme.scheme).placeholderFill);
        x += 26 + kRowSpacing;
        fillCapsule(p, QRectF(x, mid - 4, 84, 8), GuideMockPalette::forScheme(theme.scheme).placeholderFill);
        p.save();
        // setOpacity() replaces the painter's value, so it is multiplied by the present one to
        // keep a fade set by the caller. The slot, the row and the dragged icon do the same.
        p.setOpacity(p.opacity() * 0.45);
        paintMockToggle(
            p, {placeholderRow.right() - kRowPaddingH - kMockToggleSize.width(), mid - kMockToggleSize.height() / 2},
            mockToggleSnapshot(0), theme);
        p.restore();
    }

    // The add slot: dashed, highlighted while the icon is held; gone once dropped.
    const double slotOpacity = std::clamp(1 - s.dropped, 0.0, 1.0);
    // The drop's spring may pass 1; the clamp turns a value such as -0.1 into 0, and the slot is
    // skipped.
    if (slotOpacity > 0) {
        const QRectF slot = dropRow.adjusted(kSlotPaddingH, (kRowHeight - kSlotHeight) / 2, -kSlotPaddingH,
                                             -(kRowHeight - kSlotHeight) / 2);
        // The value springs back to 0 at the drop and may dip below it, which would make the
        // fill's opacity negative.
        const double active = std::clamp(s.dragActive, 0.0, 1.0);
        const QColor tint = mixColors(withOpacity(colors.secondary, 0.55), colors.accent, active);
        p.save();
        p.setOpacity(p.opacity() * slotOpacity);
        fillRoundedRect(p, slot, kSlotRadius, withOpacity(colors.accent, 0.08 * active));
        strokeRoundedRectInsideDashed(p, slot, kSlotRadius, tint, 1.2, {4, 3});
        drawSymbol(p, "plus", slot.center(), 12, tint);
        p.restore();
    }

    // The application row: fades and grows in once dropped; tinted once on.
    const double rowOpacity = std::clamp(s.dropped, 0.0, 1.0);
    if (rowOpacity > 0) {
        p.save();
        // Takes the unclamped value on purpose of the spring: at 1.1 the scale is 0.92 + 0.08 *
        // 1.1 = 1.008. movingArea() allows for up to 1.02, which corresponds to a value of 1.25.
        scaleAbout(p, dropRow, kRowHiddenScale + (1 - kRowHiddenScale) * s.dropped);
        p.setOpacity(p.opacity() * rowOpacity);
        const double on = std::clamp(s.toggleOn, 0.0, 1.0);
        if (on > 0) {
            p.save();
            // The row is a plain rectangle at the top of the list, so without the clip its tint
            // would fill the list's rounded corners. The inner save and restore end the clip
            // before the icon, name and switch are drawn.
            p.setClipPath(continuousRoundedRect(list, kListRadius));
            p.fillRect(dropRow, withOpacity(colors.accent, 0.07 * on));
            p.restore();
        }
        const double mid = dropRow.center().y();
        double x = dropRow.left() + kRowPaddingH;
        drawAppIcon(p, QRectF(x, mid - kRowIcon / 2, kRowIcon, kRowIcon));
        x += kRowIcon + kRowSpacing;
        const double toggleLeft = dropRow.right() - kRowPaddingH - kMockToggleSize.width();
        const auto name =
            fitOneLine(QStringLiteral("Vantorelle Desktop"), guideFont(12, QFont::Medium), toggleLeft - 8 - x, 0.8);
        drawOneLine(p, QRectF(x, mid - name.height / 2, name.width, name.height), name, colors.primary);
        // Gets the raw value, unlike the row's tint, so an overshoot of the spring reaches the
        // switch.
        paintMockToggle(p, {toggleLeft, mid - kMockToggleSize.height() / 2}, mockToggleSnapshot(s.toggleOn), theme);
        p.restore();
    }
    strokeRoundedRectInside(p, list, kListRadius, withOpacity(colors.primary, 0.07), 0.5);
    paintMockSurfaceBorder(p, pane, kPaneRadius, theme);
}

void GuidePermissionPaneIllustration::paintOverlay(QPainter& p, const QRectF& area, const GuideTheme& theme) {
    // The dragged icon, above everything and not clipped by the pane.
    const auto s = snapshotAt(clock().now());
    const double iconOpacity = std::clamp(1 - s.dropped, 0.0, 1.0);
    // Complements the slot and the row: as the drop goes from 0 to 1 the icon fades out while the
    // row fades in.
    if (iconOpacity > 0) {
        const QPointF landing = paneDropRow(centredIn(area, size(theme))).center();
        // At progress 0 the icon is 150 right of and 112 below the landing point, at 0.5 it is 75
        // and 56 away, and at 1 it lies on the slot's centre.
        const QPointF centre = landing + kDragStartOffset * (1 - s.dragProgress);
        const QRectF icon(centre.x() - kDraggedIcon / 2, centre.y() - kDraggedIcon / 2, kDraggedIcon, kDraggedIcon);
        p.save();
        p.setOpacity(p.opacity() * iconOpacity);
        // Moving the origin to the icon's centre and back makes it shrink and tilt in place;
        // without that pair it would swing around the painter's origin. Halfway through the drop
        // the scale is 1 - 0.28 * 0.5 = 0.86.
        p.translate(centre);
        p.scale(1 - (1 - kDroppedScale) * s.dropped, 1 - (1 - kDroppedScale) * s.dropped);
        p.rotate(kDragTilt * s.dragActive);
        p.translate(-centre);
        // Drawn before the icon, so the tile covers it, and under the same transform, so it
        // shrinks and tilts along.
        paintIconShadow(p, icon, withOpacity(Qt::black, 0.28), 6, {0, 3});
        drawAppIcon(p, icon);
        p.restore();
    }
}

// ---- The quit-and-reopen alert -------------------------------------------------------

GuidePermissionRestartIllustration::GuidePermissionRestartIllustration(GuideSceneContext context)
    : GuideSizedScene(std::move(context)), restartPulse_(clock(), 1), restartPressed_(clock(), 0), script_(clock()) {}

GuidePermissionRestartIllustration::~GuidePermissionRestartIllustration() = default;

// The number itself does not matter, but the key must not be empty, since that would turn the kept
// picture off.
GuideKeptPicture::Key GuidePermissionRestartIllustration::stillKey() const {
    // The alert without its quit-and-reopen button never changes.
    return {kWidth};
}

GuidePermissionRestartIllustration::Snapshot GuidePermissionRestartIllustration::snapshotAt(
    GuideClock::Duration at) const {
    return {restartPulse_.valueAt(at), restartPressed_.valueAt(at)};
}

void GuidePermissionRestartIllustration::appear(bool reduceMotion) {
    script_.run(reduceMotion, [this, reduceMotion] { return playRestartPress(reduceMotion); });
}
void GuidePermissionRestartIllustration::disappear() { script_.cancel(); }
void GuidePermissionRestartIllustration::setReduceMotion(bool reduceMotion) {
    if (script_.key()) appear(reduceMotion);
}

// The reset comes before the reduce motion check, so both cases start from the resting button, and
// under reduce motion it simply stays that way. Otherwise the ring pulses at 0.8 seconds, the
// press follows at 1.95 and the release at 2.13, well within kRestartDuration.
GuideScript GuidePermissionRestartIllustration::playRestartPress(bool reduceMotion) {
    withoutAnimation([&] {
        restartPulse_.follow(1);
        restartPressed_.follow(0);
    });
    wake();
    if (reduceMotion) co_return;
    co_await sleepFor(0.8);
    playOnePulse(restartPulse_);
    wake();
    co_await sleepFor(1.15);
    pressDown(restartPressed_);
    wake();
    co_await sleepFor(0.18);
    pressUp(restartPressed_);
    wake();
}

bool GuidePermissionRestartIllustration::isMoving() const {
    return restartPulse_.isAnimating() || restartPressed_.isAnimating();
}

// Measures the buttons at rest, so the alert keeps its size while one of them pulses or is
// pressed. The fixed parts add up to 78 points plus 32 of padding; the title, the step text and
// the taller button come on top. alertButtonRow() repeats the sum down to the buttons.
QSizeF GuidePermissionRestartIllustration::size(const GuideTheme&) const {
    const double width = kWidth - 2 * kAlertPadding;
    const auto texts = alertTexts(width);
    const auto buttons = alertButtons(width, 1, 0);
    const double buttonsHeight = std::max(buttons[0].size.height(), buttons[1].size.height());
    const double height = kAlertIcon + kAlertSpacing + texts.title.height + kAlertSpacing + texts.stepHeight +
                          kAlertSpacing + kAlertButtonsTop + buttonsHeight;
    return {kWidth, height + 2 * kAlertPadding};
}

namespace {
// The alert's two buttons, where they sit for an alert in `card`.
struct AlertButtonRow {
    std::array<MockButtonSnapshot, 2> buttons;
    std::array<QPointF, 2> topLefts;
};
// Places both buttons together although they are painted apart: paintStill() takes the first and
// paintOverlay() the second, and the shared layout keeps them in one row.
AlertButtonRow alertButtonRow(const QRectF& card, double pulse, double pressed) {
    const QRectF content = card.adjusted(kAlertPadding, kAlertPadding, -kAlertPadding, -kAlertPadding);
    const auto texts = alertTexts(content.width());
    const double top = content.top() + kAlertIcon + kAlertSpacing + texts.title.height + kAlertSpacing +
                       texts.stepHeight + kAlertSpacing + kAlertButtonsTop;
    AlertButtonRow row{alertButtons(content.width(), pulse, pressed), {}};
    const double rowWidth = row.buttons[0].size.width() + kAlertButtonSpacing + row.buttons[1].size.width();
    const double rowHeight = std::max(row.buttons[0].size.height(), row.buttons[1].size.height());
    double x = content.center().x() - rowWidth / 2;
    for (std::size_t i = 0; i < row.buttons.size(); ++i) {
        // The shorter button is centred on the taller one: heights of 24 and 20 move the second
        // down by 2.
        row.topLefts[i] = {x, top + (rowHeight - row.buttons[i].size.height()) / 2};
        x += row.buttons[i].size.width() + kAlertButtonSpacing;
    }
    return row;
}
}  // namespace

void GuidePermissionRestartIllustration::paint(QPainter& p, const QRectF& area, const GuideTheme& theme) {
    paintStill(p, area, theme);
    paintOverlay(p, area, theme);
}

void GuidePermissionRestartIllustration::paintStill(QPainter& p, const QRectF& area, const GuideTheme& theme) {
    const auto& colors = theme.colors();
    const QRectF card = centredIn(area, size(theme));
    paintMockSurface(p, card, kAlertRadius, theme);
    const QRectF content = card.adjusted(kAlertPadding, kAlertPadding, -kAlertPadding, -kAlertPadding);
    const double cx = content.center().x();
    double y = content.top();
    drawAppIcon(p, QRectF(cx - kAlertIcon / 2, y, kAlertIcon, kAlertIcon));
    y += kAlertIcon + kAlertSpacing;
    const auto texts = alertTexts(content.width());
    drawOneLine(p, QRectF(cx - texts.title.width / 2, y, texts.title.width, texts.title.height), texts.title,
                colors.primary, Qt::AlignHCenter | Qt::AlignVCenter);
    y += texts.title.height + kAlertSpacing;
    drawWrappedText(p, QRectF(content.left(), y, content.width(), texts.stepHeight), texts.step, texts.stepFont,
                    colors.secondary, Qt::AlignHCenter);
    const auto row = alertButtonRow(card, 1, 0);
    // The second button is left to the overlay. Drawn here, it would stay in the kept picture as a
    // resting copy beneath the animated one.
    paintMockButton(p, row.topLefts[0], row.buttons[0], theme);
    paintMockSurfaceBorder(p, card, kAlertRadius, theme);
}

void GuidePermissionRestartIllustration::paintOverlay(QPainter& p, const QRectF& area, const GuideTheme& theme) {
    // The quit-and-reopen button, which pulses and is pressed over the still
    // alert (its ring stays clear of the alert's border).
    const auto s = snapshotAt(clock().now());
    const auto row = alertButtonRow(centredIn(area, size(theme)), s.pulse, s.pressed);
    paintMockButton(p, row.topLefts[1], row.buttons[1], theme);
}

// Does not ask whether the button is animating; the cycle requests this area just for scenes that
// report isMoving(). The resting layout is enough to place the button.
QRectF GuidePermissionRestartIllustration::movingArea(const QRectF& area) const {
    const auto row = alertButtonRow(centredIn(area, size(GuideTheme{})), 1, 0);
    return mockButtonExtent(QRectF(row.topLefts[1], row.buttons[1].size));
}

// ---- The cycle ----------------------------------------------------------------------------

namespace {
constexpr double kCyclePaddingV = 18;
constexpr double kCycleSpacing = 18;

// The room of the phase's scene, and the dots below it, in the stage `rect`.
struct CycleLayout {
    QRectF sceneArea;
    QRectF dots;
};
// The dots stand on the bottom padding and the scene ends 18 points above them. In a stage 300
// high with dots 8 high, the scene spans 18 to 256 and the dots 274 to 282. The count of 3 has to
// match the phases and dots_.
CycleLayout cycleLayout(const QRectF& rect) {
    const QRectF area = rect.adjusted(0, kCyclePaddingV, 0, -kCyclePaddingV);
    const QSizeF dotsSize = phaseDotsSize(3);
    return {QRectF(area.left(), area.top(), area.width(), area.height() - dotsSize.height() - kCycleSpacing),
            QRectF(QPointF(area.center().x() - dotsSize.width() / 2, area.bottom() - dotsSize.height()), dotsSize)};
}
}  // namespace

Transition GuideSystemPermissionsIllustration::sceneTransition(bool reduceMotion) {
    return Transition::asymmetric(Transition::move(GuideEdge::Trailing).combined(Transition::opacity()),
                                  Transition::move(GuideEdge::Leading).combined(Transition::opacity()))
        .reducedMotion(reduceMotion);
}

// The base is initialised first and gets a copy, then the context is moved into the member that
// makeScene() uses for later scenes. The first dot starts at 1 to match the initial phase.
GuideSystemPermissionsIllustration::GuideSystemPermissionsIllustration(GuideSceneContext context)
    : GuideScene(context),
      context_(std::move(context)),
      scenes_(clock()),
      dots_{Animated<double>(clock(), 1), Animated<double>(clock(), 0), Animated<double>(clock(), 0)},
      script_(clock()) {
    // Shown directly, because setPhase() would return at once for the phase that is already set.
    // appear() later replaces this transition with one for the actual reduce motion setting.
    withoutAnimation([&] { scenes_.show(makeScene(Phase::accessibility), sceneTransition(false)); });
}

// As in the scenes, script_ is the last member and goes first, before the slot and the dots that
// the loop changes.
GuideSystemPermissionsIllustration::~GuideSystemPermissionsIllustration() = default;

std::unique_ptr<GuideSizedScene> GuideSystemPermissionsIllustration::makeScene(Phase phase) {
    switch (phase) {
        case Phase::accessibility:
            return std::make_unique<GuidePermissionPaneIllustration>(
                context_, GuidePermissionPaneIllustration::Pane::accessibility);
        case Phase::bluetooth:
            return std::make_unique<GuidePermissionPaneIllustration>(context_,
                                                                     GuidePermissionPaneIllustration::Pane::bluetooth);
        case Phase::restart: return std::make_unique<GuidePermissionRestartIllustration>(context_);
    }
    // Reached just for a value outside the enum. setPhase() uses the result without a null check,
    // so a new phase needs its own case above.
    return nullptr;
}

GuideSizedScene* GuideSystemPermissionsIllustration::phaseScene() {
    auto* current = scenes_.current();
    return current ? current->get() : nullptr;
}

std::array<double, 3> GuideSystemPermissionsIllustration::dotSelectionAt(GuideClock::Duration at) const {
    return {dots_[0].valueAt(at), dots_[1].valueAt(at), dots_[2].valueAt(at)};
}

// Swaps the scene and retargets the dots. How this moves is up to the caller, who wraps the call
// in withAnimation() or withoutAnimation().
void GuideSystemPermissionsIllustration::setPhase(Phase phase) {
    if (phase == phase_) return;
    phase_ = phase;
    // Has to come before show(): afterwards phaseScene() returns the new scene, and the old one's
    // script would run on while it slides out.
    if (auto* old = phaseScene()) old->disappear();
    auto scene = makeScene(phase);
    auto* raw = scene.get();
    scenes_.show(std::move(scene), sceneTransition(reduceMotion_));
    // For the restart phase, index 2, the targets become 0, 0 and 1.
    for (int i = 0; i < 3; ++i) dots_[i].follow(i == static_cast<int>(phase) ? 1 : 0);
    if (onScreen_) raw->appear(reduceMotion_);
    wake();
}

// Both flags are set before the script starts because setPhase() reads them. If the first pane is
// already showing, the loop's opening setPhase() does nothing and the scene started here plays on;
// otherwise that pane replaces it.
void GuideSystemPermissionsIllustration::appear(bool reduceMotion) {
    onScreen_ = true;
    reduceMotion_ = reduceMotion;
    scenes_.setCurrentTransition(sceneTransition(reduceMotion));
    if (auto* scene = phaseScene()) scene->appear(reduceMotion);
    script_.run(reduceMotion, [this, reduceMotion] { return runPhaseLoop(reduceMotion); });
}

// The phase is kept, so a later appear() finds this scene still in place before the loop returns
// to the first pane.
void GuideSystemPermissionsIllustration::disappear() {
    onScreen_ = false;
    script_.cancel();
    if (auto* scene = phaseScene()) scene->disappear();
}

void GuideSystemPermissionsIllustration::setReduceMotion(bool reduceMotion) {
    // A change while off screen is not stored, since appear() receives the current setting anyway.
    if (!onScreen_ || reduceMotion == reduceMotion_) return;
    reduceMotion_ = reduceMotion;
    scenes_.setCurrentTransition(sceneTransition(reduceMotion));
    // The pane on screen restarts its own script; the loop then goes back to
    // the first pane (a new one when another phase showed).
    if (auto* scene = phaseScene()) scene->setReduceMotion(reduceMotion);
    script_.run(reduceMotion, [this, reduceMotion] { return runPhaseLoop(reduceMotion); });
}

// One round takes 5 + 5 + 4.6 = 14.6 seconds. Under reduce motion the script ends once the first
// pane is in place, without an animated change.
GuideScript GuideSystemPermissionsIllustration::runPhaseLoop(bool reduceMotion) {
    withoutAnimation([&] { setPhase(Phase::accessibility); });
    if (reduceMotion) co_return;
    if (co_await scriptCancelled()) co_return;
    while (true) {
        co_await sleepFor(kPaneDuration);
        withAnimation(phaseSpring(), [&] { setPhase(Phase::bluetooth); });
        co_await sleepFor(kPaneDuration);
        withAnimation(phaseSpring(), [&] { setPhase(Phase::restart); });
        co_await sleepFor(kRestartDuration);
        withAnimation(phaseSpring(), [&] { setPhase(Phase::accessibility); });
        // The loop has no other way out in its body, so each round ends by asking whether the
        // script was cancelled.
        if (co_await scriptCancelled()) co_return;
    }
}

// Covers all scenes the slot still shows, not just the current one, and the dots, whose highlight
// may outlast or trail the scenes' motion.
bool GuideSystemPermissionsIllustration::isMoving() const {
    if (scenes_.isAnimating()) return true;
    for (const auto& shown : scenes_.shown())
        if ((*shown.item)->isMoving()) return true;
    return std::any_of(dots_.begin(), dots_.end(), [](const auto& d) { return d.isAnimating(); });
}

void GuideSystemPermissionsIllustration::paint(QPainter& p, const QRectF& rect, const GuideTheme& theme) {
    const auto now = clock().now();
    const auto layout = cycleLayout(rect);
    for (const auto& shown : scenes_.shown()) {
        GuideSizedScene& scene = **shown.item;
        const QRectF itemRect = centredIn(layout.sceneArea, scene.size(theme));
        p.save();
        applyTransitionEffect(p, shown.effect, itemRect);
        // The scene gets the whole scene area because it centres itself in it, as itemRect does
        // for the transition. The slide is applied to the painter and leaves the area's size, and
        // so the picture's key, unchanged. Any effect other than identity counts as motion.
        scene.paintKept(p, layout.sceneArea, theme, !shown.effect.isIdentity());
        p.restore();
    }
    // Painted after the restore, so the dots stand still while the scenes slide.
    const auto selection = dotSelectionAt(now);
    paintPhaseDots(p, layout.dots.topLeft(), std::vector<double>(selection.begin(), selection.end()), theme);
}

// Follows paint() with the same layout. Past the first check no transition is running, so the
// scenes' own areas need no offset, and the result stays null when nothing moves.
QRectF GuideSystemPermissionsIllustration::movingArea(const QRectF& rect) const {
    // A phase change slides the scenes across the stage.
    if (scenes_.isAnimating()) return rect;
    const auto layout = cycleLayout(rect);
    QRectF area;
    for (const auto& shown : scenes_.shown())
        if ((*shown.item)->isMoving()) area |= (*shown.item)->movingArea(layout.sceneArea);
    if (std::any_of(dots_.begin(), dots_.end(), [](const auto& d) { return d.isAnimating(); }))
        area |= layout.dots.adjusted(-1, -1, 1, 1);
    return area;
}

}  // namespace vt
