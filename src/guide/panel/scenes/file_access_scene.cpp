/*
 * Plays a looped walk-through of granting access to a folder: a permission dialog, a folder picker
 * and a success badge, with a row of three phase dots below. The coroutine runPhaseLoop sets the
 * pace. Its setPhase calls hand the next surface to the presence slot scenes_, which can hold the
 * outgoing one beside it, and move the dots. paint() takes a snapshot and draws each surface in
 * the slot under its own transition effect. The phase's integer value ties the parts together, as
 * it picks both the dot and the kept picture in surfaces_.
 */
#include "guide/panel/scenes/file_access_scene.h"

#include <QFontMetricsF>
#include <algorithm>

#include "app/localizer.h"
#include "guide/toolkit/guide_blocks.h"
#include "guide/toolkit/guide_mock.h"

namespace vt {

namespace {

using Scene = GuideFileAccessIllustration;

QString text(std::string_view key) { return QString::fromStdString(localized(key)); }

constexpr double kContentWidth = Scene::kSurfaceWidth - 2 * Scene::kSurfacePadding;
constexpr double kTitleTextSize = 12, kMessageTextSize = 11, kFolderLabelSize = 11;
// The slide folder's name is the same in every language.
const char* const kFolderName = "SlidesData";

// Serves both the layout, with the pulse at 1, and paint(), with the live pulse. Label and width
// limit are the same in both, so the drawn button matches the place measured for it.
MockButtonSnapshot surfaceButton(std::string_view key, double pulse) {
    return mockButtonSnapshot(text(key), true, false, pulse, 0, kContentWidth);
}

QFont folderLabelFont() { return guideFont(kFolderLabelSize, QFont::Medium); }

// Takes the tallest of the symbol, the folder name and the placeholder bar, so the selected row
// and the placeholder rows come out equally high.
double rowHeight() {
    const double content = std::max({Scene::kFolderSymbolSize * kSymbolScale, QFontMetricsF(folderLabelFont()).height(),
                                     Scene::kPlaceholderLabelHeight});
    return content + 2 * Scene::kRowPaddingV;
}

// A size larger than the area spills over equally on both sides: a width of 120 in an area from 0
// to 100 starts at -10.
QRectF centredIn(const QRectF& area, double width, double height) {
    return QRectF(area.center().x() - width / 2, area.center().y() - height / 2, width, height);
}

}  // namespace

// As there is no default case, a compiler can warn when a new phase is not named here; "?" is the
// answer for a value outside the enum.
const char* caseName(GuideFileAccessIllustration::Phase phase) {
    switch (phase) {
        case Scene::Phase::accessDialog: return "accessDialog";
        case Scene::Phase::folderPicker: return "folderPicker";
        case Scene::Phase::granted: return "granted";
    }
    return "?";
}

// Places things from the bottom up: the dots sit above the lower padding, and what remains between
// the upper padding and the gap over the dots is the scene area. The dialog, the picker and the
// badge are all centred in that area, not in the stage, so they replace each other in place and
// sit slightly apart from the stage's own centre.
FileAccessLayout layoutFileAccess(const QRectF& stage) {
    FileAccessLayout out;
    // The 3 has to agree with the number of entries in dots_, which paint() draws at this spot.
    const QSizeF dots = phaseDotsSize(3);
    out.dots = QRectF(stage.center().x() - dots.width() / 2, stage.bottom() - Scene::kPaddingV - dots.height(),
                      dots.width(), dots.height());
    out.sceneArea = QRectF(stage.left(), stage.top() + Scene::kPaddingV, stage.width(),
                           out.dots.top() - Scene::kDotsSpacing - stage.top() - Scene::kPaddingV);

    // The dialog: the chip and title, the message, and Select at the trailing edge.
    {
        // The title may use what the chip and the gap beside it leave of the content width.
        out.title = fitOneLine(text("guide_illustration_file_access_title"), guideFont(kTitleTextSize, QFont::DemiBold),
                               kContentWidth - Scene::kChipSize - Scene::kTitleSpacing, 0.8);
        out.messageText = text("guide_illustration_file_access_message");
        out.messageFont = guideFont(kMessageTextSize);
        // Chip and title are both centred on the middle of the taller one, so a title higher than
        // the chip pushes the message down instead of running into it.
        const double headerHeight = std::max(Scene::kChipSize, out.title.height);
        const double messageHeight = wrappedTextHeight(out.messageText, out.messageFont, kContentWidth);
        const auto button = surfaceButton("guide_illustration_select", 1);
        // These are the same parts, in the same order, that y steps through below; a change to one
        // has to be made in the other to keep the bottom padding.
        const double height = 2 * Scene::kSurfacePadding + headerHeight + Scene::kSurfaceSpacing + messageHeight +
                              Scene::kSurfaceSpacing + Scene::kButtonTop + button.size.height();
        out.dialog = centredIn(out.sceneArea, Scene::kSurfaceWidth, height);
        const double left = out.dialog.left() + Scene::kSurfacePadding;
        double y = out.dialog.top() + Scene::kSurfacePadding;
        const double headerMid = y + headerHeight / 2;
        out.chip = QRectF(left, headerMid - Scene::kChipSize / 2, Scene::kChipSize, Scene::kChipSize);
        out.titleRect = QRectF(out.chip.right() + Scene::kTitleSpacing, headerMid - out.title.height / 2,
                               out.title.width, out.title.height);
        y += headerHeight + Scene::kSurfaceSpacing;
        out.message = QRectF(left, y, kContentWidth, messageHeight);
        y += messageHeight + Scene::kSurfaceSpacing + Scene::kButtonTop;
        // Placed from the right edge of the content, so a longer translated label grows the button
        // towards the left.
        out.selectButton = QRectF(QPointF(left + kContentWidth - button.size.width(), y), button.size);
    }

    // The picker: window dots, the three-row folder list, Grant Access at the trailing edge.
    {
        const QSizeF windowDots = mockWindowDotsSize();
        const double row = rowHeight();
        // Counts three rows and the two gaps between them. The loop below fills however many
        // entries rows has, so that number and this sum have to change together.
        const double listHeight = 2 * Scene::kListPadding + 3 * row + 2 * Scene::kRowSpacing;
        const auto button = surfaceButton("guide_illustration_grant_access", 1);
        const double height = 2 * Scene::kSurfacePadding + windowDots.height() + Scene::kSurfaceSpacing + listHeight +
                              Scene::kSurfaceSpacing + Scene::kButtonTop + button.size.height();
        out.picker = centredIn(out.sceneArea, Scene::kSurfaceWidth, height);
        const double left = out.picker.left() + Scene::kSurfacePadding;
        double y = out.picker.top() + Scene::kSurfacePadding;
        out.windowDots = QPointF(left, y);
        y += windowDots.height() + Scene::kSurfaceSpacing;
        out.list = QRectF(left, y, kContentWidth, listHeight);
        // The rows are inset by the list padding on all sides: here at the top, and through the
        // reduced width at left and right.
        double rowTop = y + Scene::kListPadding;
        for (auto& r : out.rows) {
            r = QRectF(left + Scene::kListPadding, rowTop, kContentWidth - 2 * Scene::kListPadding, row);
            rowTop += row + Scene::kRowSpacing;
        }
        y += listHeight + Scene::kSurfaceSpacing + Scene::kButtonTop;
        out.grantButton = QRectF(QPointF(left + kContentWidth - button.size.width(), y), button.size);
    }

    out.badge = layoutSceneSuccessBadge(text("guide_slide_images_success"), out.sceneArea.center(), stage.width());
    return out;
}

// Pairs a move at the trailing edge with one at the leading edge, each joined with a fade, so that
// successive surfaces read as steps in one direction. Under reduce motion the fade alone remains.
Transition GuideFileAccessIllustration::sceneTransition(bool reduceMotion) {
    if (reduceMotion) return Transition::opacity();
    return Transition::asymmetric(Transition::move(GuideEdge::Trailing).combined(Transition::opacity()),
                                  Transition::move(GuideEdge::Leading).combined(Transition::opacity()));
}

GuideFileAccessIllustration::GuideFileAccessIllustration(GuideClock& clock, std::function<void()> wake,
                                                         GuideSetupStatus status)
    : GuideStatusScene(clock, std::move(wake), status),
      buttonPulse_(clock, 1),
      dots_{Animated<double>(clock, 1), Animated<double>(clock, 0), Animated<double>(clock, 0)},
      scenes_(clock) {
    // The first surface has to be shown here, because setPhase returns early when asked for the
    // phase already set. The dots likewise start at 1, 0, 0 to match the first phase, and nothing
    // animates.
    withoutAnimation([&] { scenes_.show(phase_, sceneTransition(false)); });
}

GuideFileAccessIllustration::~GuideFileAccessIllustration() = default;

GuideFileAccessIllustration::Snapshot GuideFileAccessIllustration::snapshot() const {
    const auto now = clock().now();
    Snapshot s;
    s.phase = phase_;
    s.buttonPulse = buttonPulse_.valueAt(now);
    for (std::size_t i = 0; i < dots_.size(); ++i) s.dots[i] = dots_[i].valueAt(now);
    // During a swap this yields more than one entry: the incoming surface and the outgoing one,
    // marked as removing.
    for (const auto& shown : scenes_.shown()) s.scenes.push_back({*shown.item, shown.effect, shown.removing});
    return s;
}

// The scene on screen leaves with the transition of the current setting.
void GuideFileAccessIllustration::reduceMotionChanged() {
    // The surface put up by the constructor carries the sliding transition; without this call it
    // would still slide away after reduce motion is turned on.
    scenes_.setCurrentTransition(sceneTransition(reduceMotion()));
}

void GuideFileAccessIllustration::setPhase(Phase phase) {
    // Asking for the current phase must not start a transition. This happens when a new script
    // opens with the phase the last one left, such as the dialog.
    if (phase == phase_) return;
    phase_ = phase;
    scenes_.show(phase, sceneTransition(reduceMotion()));
    // The phase's integer value is the index of its dot, so the phases have to be numbered from 0
    // in the order of the dots.
    const auto selection = phaseDotSelection(static_cast<int>(phase), static_cast<int>(dots_.size()));
    // The dots take the caller's animation, so they change along with the surfaces.
    for (std::size_t i = 0; i < dots_.size(); ++i) dots_[i].follow(selection[i]);
    wake();
}

void GuideFileAccessIllustration::pulseButton() {
    playOnePulse(buttonPulse_);
    wake();
}

// The loop reads the status once; a new status starts a new loop.
GuideScript GuideFileAccessIllustration::runPhaseLoop(GuideSetupStatus status, bool) {
    withoutAnimation([&] { buttonPulse_.follow(1); });
    if (status == GuideSetupStatus::succeeded) {
        // Returning here leaves the badge up until another script changes the phase.
        withAnimation(grantedSpring(), [&] { setPhase(Phase::granted); });
        co_return;
    }
    if (co_await scriptCancelled()) co_return;
    // Does nothing if the dialog is already the current phase; otherwise it slides in from
    // whatever surface the last script left.
    withAnimation(phaseSpring(), [&] { setPhase(Phase::accessDialog); });
    while (true) {
        co_await sleepFor(kDialogPulseWait);
        pulseButton();
        co_await sleepFor(kPickerWait);
        withAnimation(phaseSpring(), [&] { setPhase(Phase::folderPicker); });
        co_await sleepFor(kPickerPulseWait);
        pulseButton();
        co_await sleepFor(kAfterPickerWait);
        // While the step is running its outcome is open, so the loop goes from the picker straight
        // back to the dialog and does not show the badge. In the other states that reach this
        // point, the badge stays for kGrantedWait.
        if (status != GuideSetupStatus::running) {
            withAnimation(phaseSpring(), [&] { setPhase(Phase::granted); });
            co_await sleepFor(kGrantedWait);
        }
        // Asked before going back to the dialog, so that a cancelled script leaves its last
        // surface for the next one to start from.
        if (co_await scriptCancelled()) co_return;
        withAnimation(phaseSpring(), [&] { setPhase(Phase::accessDialog); });
    }
}

bool GuideFileAccessIllustration::isMoving() const {
    return buttonPulse_.isAnimating() || scenes_.isAnimating() ||
           std::any_of(dots_.begin(), dots_.end(), [](const auto& d) { return d.isAnimating(); });
}

QRectF GuideFileAccessIllustration::movingArea(const QRectF& stage) const {
    // The surfaces slide across the whole stage.
    if (scenes_.isAnimating()) return stage;
    const auto layout = layoutFileAccess(stage);
    QRectF area;
    // One pulse value drives both buttons, so both places are included whichever surface is on
    // screen.
    if (buttonPulse_.isAnimating())
        area |= mockButtonExtent(layout.selectButton) | mockButtonExtent(layout.grantButton);
    if (std::any_of(dots_.begin(), dots_.end(), [](const auto& d) { return d.isAnimating(); }))
        area |= layout.dots.adjusted(-1, -1, 1, 1);
    return area;
}

void GuideFileAccessIllustration::paint(QPainter& p, const QRectF& stage, const GuideTheme& theme) {
    // One snapshot is used for the whole frame, so surfaces, button and dots show the same
    // instant.
    const auto s = snapshot();
    const auto layout = layoutFileAccess(stage);
    const auto& colors = theme.colors();
    const QColor placeholder = GuideMockPalette::forScheme(theme.scheme).placeholderFill;

    // The surfaces stand still while they slide and while their buttons
    // pulse: kept as pictures, with the buttons drawn over them.
    const GuideKeptPicture::Key look{theme.isDark() ? 1.0 : 0.0, stage.width(), stage.height()};
    // Each surface has its own kept picture, chosen by phase, so during a swap the dialog and the
    // picker do not overwrite each other's. The badge is painted directly and does not come
    // through here.
    auto keep = [&](Phase phase, const QRectF& surface, bool inMotion, auto&& draw) {
        surfaces_[static_cast<std::size_t>(phase)].paint(p, mockSurfaceExtent(surface), look, inMotion,
                                                         [&](QPainter& picture) { draw(picture); });
    };
    // The parameter p hides the outer painter: this and paintPicker draw into the kept picture,
    // not onto the screen. What pulses must stay out of them.
    auto paintDialog = [&](QPainter& p) {
        paintMockSurface(p, layout.dialog, kSurfaceRadius, theme);
        paintPresenterChip(p, layout.chip.topLeft(), presenterChipSnapshot(PresenterAppType::powerPoint, kChipSize));
        drawOneLine(p, layout.titleRect, layout.title, colors.primary);
        drawWrappedText(p, layout.message, layout.messageText, layout.messageFont, colors.secondary);
        paintMockSurfaceBorder(p, layout.dialog, kSurfaceRadius, theme);
    };
    auto paintPicker = [&](QPainter& p) {
        paintMockSurface(p, layout.picker, kSurfaceRadius, theme);
        paintMockWindowDots(p, layout.windowDots);
        fillRoundedRect(p, layout.list, kListRadius, withOpacity(colors.primary, theme.isDark() ? 0.06 : 0.035));
        for (std::size_t i = 0; i < layout.rows.size(); ++i) {
            const QRectF& row = layout.rows[i];
            // The middle row is the selected one: it has the accent fill, white ink and the real
            // folder name, while the other two carry a plain bar where a name would be.
            const bool selected = i == 1;
            if (selected) fillRoundedRect(p, row, kRowRadius, colors.accent);
            // The same side length as in rowHeight(), so the symbol fits between the row's
            // vertical paddings.
            const double symbolSide = kFolderSymbolSize * kSymbolScale;
            const double x = row.left() + kRowPaddingH;
            const QColor ink = selected ? QColor(Qt::white) : placeholder;
            drawSymbol(p, "folder.fill", {x + symbolSide / 2, row.center().y()}, kFolderSymbolSize, ink);
            const double labelLeft = x + symbolSide + kRowItemSpacing;
            if (selected) {
                // The name may reach from behind the symbol to the row's right padding.
                const auto label = fitOneLine(QString::fromLatin1(kFolderName), folderLabelFont(),
                                              row.right() - kRowPaddingH - labelLeft, 1.0);
                drawOneLine(p, QRectF(labelLeft, row.top(), label.width + 1, row.height()), label, Qt::white);
            } else {
                fillCapsule(p,
                            QRectF(labelLeft, row.center().y() - kPlaceholderLabelHeight / 2, kPlaceholderLabelWidth,
                                   kPlaceholderLabelHeight),
                            placeholder);
            }
        }
        paintMockSurfaceBorder(p, layout.picker, kSurfaceRadius, theme);
    };

    for (const auto& scene : s.scenes) {
        // A fully faded surface may still be in the slot, and skipping it saves the drawing.
        if (scene.effect.opacity <= 0) continue;
        // The transition is applied relative to the surface's own rectangle, so each phase has to
        // supply the one it is drawn in.
        const QRectF rect = scene.phase == Phase::accessDialog   ? layout.dialog
                            : scene.phase == Phase::folderPicker ? layout.picker
                                                                 : layout.badge.badge;
        p.save();
        applyTransitionEffect(p, scene.effect, rect);
        const bool inMotion = !scene.effect.isIdentity();
        switch (scene.phase) {
            case Phase::accessDialog:
                keep(scene.phase, layout.dialog, inMotion, paintDialog);
                // Drawn inside the same save and restore as the surface, so the button slides and
                // fades with it while its pulse goes on.
                paintMockButton(p, layout.selectButton.topLeft(),
                                surfaceButton("guide_illustration_select", s.buttonPulse), theme);
                break;
            case Phase::folderPicker:
                keep(scene.phase, layout.picker, inMotion, paintPicker);
                paintMockButton(p, layout.grantButton.topLeft(),
                                surfaceButton("guide_illustration_grant_access", s.buttonPulse), theme);
                break;
            case Phase::granted: paintSceneSuccessBadge(p, layout.badge, theme); break;
        }
        p.restore();
    }
    // Painted after the painter is restored, so the dots stay in place while the surfaces slide.
    paintPhaseDots(p, layout.dots.topLeft(), {s.dots.begin(), s.dots.end()}, theme);
}

}  // namespace vt
