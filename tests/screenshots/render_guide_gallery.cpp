// Renders every shared block and mock primitive of the setup guide, in each
// of its states, onto one sheet per scheme, with time stopped on the manual
// guide clock where a state is a moment of a motion.
//
//   vt_screenshots_guide <output folder> light|dark
#include <QApplication>
#include <QDir>
#include <QImage>
#include <QPainter>
#include <cstdio>
#include <functional>
#include <string>

#include "guide/toolkit/guide_blocks.h"
#include "guide/toolkit/guide_mock.h"
#include "guide/toolkit/guide_painting.h"
#include "guide/toolkit/presence.h"
#include "support/manual_guide_clock.h"

namespace {

using namespace vt;

// Lengths on the sheet are logical units. With the pixel ratio of 2 the image becomes 1180 × 2 =
// 2360 pixels wide.
constexpr double kSheetWidth = 1180;
constexpr double kMargin = 36;
constexpr double kCaptionGap = 8;
constexpr double kPixelRatio = 2;

// Places items left to right with a caption under each, wrapping into rows.
class Sheet {
public:
    // Painter and theme are held by reference, so both must outlive the sheet.
    Sheet(QPainter& painter, const GuideTheme& theme) : p_(painter), theme_(theme) {}

    // Closes the open row and moves down 14 + 26 = 40 in all. On a new sheet y goes from 36 to 50,
    // the title's baseline lies at 63 and the first items start at 76.
    void section(const QString& title) {
        endRow();
        y_ += 14;
        p_.save();
        p_.setFont(guideFont(13, QFont::Bold));
        p_.setPen(theme_.colors().secondary);
        p_.drawText(QPointF(kMargin, y_ + 13), title.toUpper());
        p_.restore();
        y_ += 26;
    }
    // Reserves `size`, draws with `draw(topLeft)` and captions it.
    void item(QSizeF size, const QString& caption, const std::function<void(QPointF)>& draw) {
        // The wider of drawing and caption counts, so a long caption under a small item does not
        // run into its neighbour.
        const double width = std::max(size.width(), naturalTextWidth(caption, captionFont()));
        // The right limit is 1180 - 36 = 1144. An item 520 wide at x 700 would reach 1220 and
        // moves to a new row. The second condition leaves an item that is too wide where it is
        // when it already stands first in its row.
        if (x_ + width > kSheetWidth - kMargin && x_ > kMargin) endRow();
        draw(QPointF(x_, y_));
        // Saved and restored so that the caption's font and pen do not carry over into the next
        // drawing.
        p_.save();
        p_.setFont(captionFont());
        p_.setPen(theme_.colors().secondary);
        p_.drawText(QRectF(x_, y_ + size.height() + kCaptionGap, width + 40, 16), Qt::AlignLeft, caption);
        p_.restore();
        // The tallest item sets the height of the row. One of 40 takes 40 + 8 + 18 = 66 with its
        // caption.
        rowHeight_ = std::max(rowHeight_, size.height() + kCaptionGap + 18);
        x_ += width + 28;
    }
    void endRow() {
        // Does nothing to y when the row is empty, so calling it twice, or from section() at the
        // very start, adds no gap.
        if (rowHeight_ > 0) y_ += rowHeight_ + 16;
        x_ = kMargin;
        rowHeight_ = 0;
    }
    // Also right in the middle of a row. After endRow() the value includes the gap of 16 below the
    // last row.
    double bottom() const { return y_ + rowHeight_; }

private:
    static QFont captionFont() { return guideFont(11); }
    QPainter& p_;
    const GuideTheme& theme_;
    double x_ = kMargin, y_ = kMargin, rowHeight_ = 0;
};

// Runs twice for each picture, first to measure and then to paint, so both passes must lay out
// alike. Nothing here may depend on the size of the painter's device. The height is only written,
// at the end.
void drawGallery(QPainter& p, const GuideTheme& theme, double& height) {
    const auto& colors = theme.colors();
    Sheet sheet(p, theme);
    // Local, so that both passes start from the same time. The blocks below share it, and the time
    // they advance adds up from one to the next.
    test::ManualGuideClock clock;

    sheet.section("Header");
    {
        const auto header = guideHeaderSnapshot(
            "Allow control of your presentation",
            "Vantorelle Desktop needs two permissions to move through your slides. Both stay on this computer, "
            "and you can change them at any time in the system settings.");
        const double w = 520;
        // The room on the sheet comes from the measured height; the 1000 passed for painting is
        // just ample space below. Measuring and painting must use the same width, or the
        // description would wrap differently.
        sheet.item({w, guideHeaderHeight(header, w)}, "GuideHeader, long description wraps",
                   [&](QPointF at) { paintGuideHeader(p, QRectF(at, QSizeF(w, 1000)), header, theme); });
    }

    sheet.section("Presenter chips");
    for (auto app : {PresenterAppType::powerPoint, PresenterAppType::keynote, PresenterAppType::googleSlides}) {
        const auto chip = presenterChipSnapshot(app, 36);
        sheet.item({36, 40}, QString("%1 at 36").arg(chip.glyph), [&](QPointF at) { paintPresenterChip(p, at, chip); });
    }
    {
        const auto chip = presenterChipSnapshot(PresenterAppType::powerPoint, 26);
        // The chip is smaller, but it gets the height of 40 that the chips of 36 have, which keeps
        // the captions in the row level.
        sheet.item({26, 40}, "P at 26", [&](QPointF at) { paintPresenterChip(p, at, chip); });
        const auto big = presenterChipSnapshot(PresenterAppType::keynote, 72);
        sheet.item({72, 76}, "K at 72", [&](QPointF at) { paintPresenterChip(p, at, big); });
    }

    sheet.section("Step badges");
    const auto badge = [&](StepBadgeSnapshot s, const QString& caption) {
        // The sheet hands out the top left corner while the badge is painted round its centre,
        // hence half a side in both directions.
        sheet.item({kStepBadgeSide, kStepBadgeSide}, caption, [&](QPointF at) {
            paintStepBadge(p, at + QPointF(kStepBadgeSide / 2, kStepBadgeSide / 2), s, theme);
        });
    };
    // The first value is the number and the second how far the step is complete: 0 is still to do,
    // 1 is done.
    badge({1, 0}, "1, to do");
    badge({3, 0}, "3, to do");
    badge({12, 0}, "12, two digits");
    {
        // The state starts incomplete, and setting it complete starts the spring on the manual
        // clock. The snapshot is taken after the advance, which stops the motion 60 ms in.
        StepBadgeState state(clock, false);
        state.setComplete(true);
        clock.advanceBy(fromSeconds(0.06));
        badge(state.snapshot(2), "2, 60 ms into its spring");
    }
    badge({2, 1}, "done");

    sheet.section("File-access steps");
    {
        const double w = 380;
        const auto none = layoutFileAccessSteps({}, w);
        // An empty list paints nothing, so a fixed size gives the caption its place.
        sheet.item({120, 20}, "no steps: nothing", [&](QPointF at) { paintFileAccessSteps(p, at, none, theme); });
        // Each layout is made once and then used for both its size and its painting, so the two
        // cannot disagree.
        const auto one = layoutFileAccessSteps({"Click Select in the dialog that PowerPoint shows."}, w);
        sheet.item(one.size, "one step", [&](QPointF at) { paintFileAccessSteps(p, at, one, theme); });
        const auto three = layoutFileAccessSteps(
            {"Click Select in the dialog that PowerPoint shows.",
             "Choose the folder SlidesData; it is already selected for you in most cases, so you only need to "
             "confirm it.",
             "Click Grant Access."},
            w);
        sheet.item(three.size, "three steps, the second wraps",
                   [&](QPointF at) { paintFileAccessSteps(p, at, three, theme); });
    }

    sheet.section("Setup status");
    {
        SetupStatusTexts texts{"Allow automation",
                               QString("PowerPoint will ask once whether Vantorelle Desktop may control it."),
                               "Waiting for PowerPoint…",
                               QString("Answer the dialog that PowerPoint shows."),
                               "PowerPoint can be controlled",
                               QString("PowerPoint could not be reached (error -1743)."),
                               "Setup did not finish",
                               "Skipped for now"};
        const double w = 540;
        // An absolute time, unlike the steps elsewhere, so the moment shown for the running row
        // does not depend on what earlier blocks added to the clock.
        clock.advanceTo(fromSeconds(10.3));
        const struct {
            SetupStatusKind kind;
            const char* caption;
        } rows[] = {{SetupStatusKind::idle, "idle, with detail"},
                    {SetupStatusKind::running, "running"},
                    {SetupStatusKind::succeeded, "succeeded"},
                    {SetupStatusKind::failed, "failed, with the error verbatim"},
                    {SetupStatusKind::skipped, "skipped"}};
        for (const auto& row : rows) {
            // One snapshot serves for height and painting. Taking a second for the drawing could
            // show another moment if the clock were moved in between.
            const auto s = setupStatusSnapshot(row.kind, texts, clock.now());
            sheet.item({w, setupStatusHeight(s, w)}, row.caption, [&](QPointF at) {
                paintSetupStatus(p, QRectF(at, QSizeF(w, setupStatusHeight(s, w))), s, theme);
            });
        }
        // Cleared only after the loop, because the idle row above shows the detail.
        texts.idleDetail.reset();
        const auto bare = setupStatusSnapshot(SetupStatusKind::idle, texts);
        sheet.item({w, setupStatusHeight(bare, w)}, "idle, no detail", [&](QPointF at) {
            paintSetupStatus(p, QRectF(at, QSizeF(w, setupStatusHeight(bare, w))), bare, theme);
        });
        SetupStatusState state(clock, SetupStatusKind::running);
        // The change is made inside withAnimation, so it blends instead of switching at once.
        // After 0.2 of 0.4 s an ease-in-out curve, being symmetric, stands at one half.
        withAnimation(Curve::easeInOut(0.4), [&] { state.setKind(SetupStatusKind::succeeded); });
        clock.advanceBy(fromSeconds(0.2));
        const auto blend = state.snapshot(texts);
        sheet.item({w, setupStatusHeight(blend, w)}, "running → succeeded, halfway", [&](QPointF at) {
            paintSetupStatus(p, QRectF(at, QSizeF(w, setupStatusHeight(blend, w))), blend, theme);
        });
    }

    sheet.section("Window dots, phase dots, toggles");
    sheet.item(mockWindowDotsSize(), "window dots", [&](QPointF at) { paintMockWindowDots(p, at); });
    // With three dots the valid indices are 0 to 2; 5 shows what is drawn for an index beyond
    // them.
    for (int index : {0, 1, 2, 5}) {
        const auto dots = phaseDotSelection(index, 3);
        sheet.item(phaseDotsSize(3), index < 3 ? QString("phase %1 of 3").arg(index) : "index out of range",
                   [&](QPointF at) { paintPhaseDots(p, at, dots, theme); });
    }
    for (double on : {0.0, 0.5, 1.0}) {
        const auto toggle = mockToggleSnapshot(on);
        sheet.item(kMockToggleSize,
                   on == 0   ? "toggle off"
                   : on == 1 ? "toggle on"
                             : "toggle halfway",
                   [&](QPointF at) { paintMockToggle(p, at, toggle, theme); });
    }

    sheet.section("Mock buttons");
    // Flags and numbers stand side by side and convert into each other silently, so swapped
    // arguments would still compile. The order is prominent, fills, pulse, pressed, room.
    const auto button = [&](const QString& title, bool prominent, bool fills, double pulse, double pressed, double room,
                            const QString& caption) {
        const auto b = mockButtonSnapshot(title, prominent, fills, pulse, pressed, room);
        // Room round the button for its ring.
        const QSizeF box(b.size.width() + 24, b.size.height() + 24);
        // The offset of 12 centres the button in the box, which is 24 larger in both directions.
        sheet.item(box, caption, [&](QPointF at) { paintMockButton(p, at + QPointF(12, 12), b, theme); });
    };
    button("Allow", true, false, 1, 0, 200, "prominent, at rest");
    button("Allow", true, false, 0, 0, 200, "pulse 0");
    button("Allow", true, false, 0.35, 0, 200, "pulse 0.35");
    button("Allow", true, false, 0.7, 0, 200, "pulse 0.7");
    button("Allow", true, false, 1, 1, 200, "pressed");
    button("Later", false, false, 0, 0, 200, "plain (never a ring)");
    // As it fills its room, the button is 180 wide and its box on the sheet 204.
    button("Don’t Allow", false, true, 1, 0, 180, "plain, fills 180");
    {
        // Room for 90 % of the title: it shrinks and stays whole; for half: it is cut.
        const QString longTitle = "Quit and Reopen Later Today";
        // Measured in the font of the button titles, so that 0.9 and 0.5 are true shares of the
        // title's width. The 26 added below is the part of the room that the title does not get.
        const double natural = naturalTextWidth(longTitle, guideFont(kMockButtonTitleSize, QFont::DemiBold));
        button(longTitle, true, false, 1, 0, natural * 0.9 + 26, "long title shrinks");
        button(longTitle, true, false, 1, 0, natural * 0.5 + 26, "then is cut");
    }

    sheet.section("Rune, surfaces, text lines, glyph tiles");
    sheet.item({60, 60}, "Bluetooth rune", [&](QPointF at) {
        const QRectF tile(at, QSizeF(26, 26));
        // The gradient is given the tile's own top and bottom because it runs in sheet
        // coordinates; fixed values would miss the tile as it moves down the sheet.
        fillRoundedRect(p, tile, 6.5, GuideMockPalette::iconTileGradient(tile.top(), tile.bottom()));
        QPen pen(Qt::white, 1.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
        // The small rune is 9 × 15, so going back 4.5 and 7.5 from the centre of the tile places
        // it in the middle.
        p.strokePath(bluetoothRunePath(QRectF(tile.center() - QPointF(4.5, 7.5), QSizeF(9, 15))), pen);
        QPen big(colors.primary, 3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
        // The large rune stands to the right of the tile, from 34 to 58 across and 4 to 44 down,
        // within the 60 × 60 reserved.
        p.strokePath(bluetoothRunePath(QRectF(at + QPointF(34, 4), QSizeF(24, 40))), big);
    });
    sheet.item({26, 60}, "accessibility tile", [&](QPointF at) {
        const QRectF tile(at, QSizeF(26, 26));
        fillRoundedRect(p, tile, 6.5, GuideMockPalette::iconTileGradient(tile.top(), tile.bottom()));
        drawSymbol(p, "accessibility", tile.center(), 15, Qt::white);
    });
    sheet.item({240, 110}, "surface, radius 13, text lines", [&](QPointF at) {
        const QRectF card(at, QSizeF(240, 96));
        // The surface has to come first and its border last, so that the stroke lies over whatever
        // is drawn on the card.
        paintMockSurface(p, card, 13, theme);
        paintMockWindowDots(p, card.topLeft() + QPointF(12, 12));
        const auto lines = mockTextLines(168, 7, 118);
        paintMockTextLine(p, QRectF(card.topLeft() + QPointF(16, 40), lines[0]), theme);
        paintMockTextLine(p, QRectF(card.topLeft() + QPointF(16, 52), lines[1]), theme);
        paintMockSurfaceBorder(p, card, 13, theme);
    });
    sheet.item({220, 110}, "dashed add slot, plus", [&](QPointF at) {
        // Two slots share the item: this one at rest, from 20 to 50, and below it the active one,
        // from 62 to 92, in the accent colour over a faint fill.
        const QRectF slot(at + QPointF(0, 20), QSizeF(220, 30));
        const QColor tint = withOpacity(colors.secondary, 0.55);
        strokeRoundedRectInsideDashed(p, slot, 7, tint, 1.2, {4, 3});
        drawSymbol(p, "plus", slot.center(), 12, tint);
        const QRectF active(at + QPointF(0, 62), QSizeF(220, 30));
        fillRoundedRect(p, active, 7, withOpacity(colors.accent, 0.08));
        strokeRoundedRectInsideDashed(p, active, 7, colors.accent, 1.2, {4, 3});
        drawSymbol(p, "plus", active.center(), 12, colors.accent);
    });

    sheet.section("Glows, material, symbols, application icon");
    sheet.item({240, 160}, "glows (blurred ellipses)", [&](QPointF at) {
        const QRectF area(at, QSizeF(240, 160));
        p.save();
        // The orange glow lies below and the white one above it. The light theme uses an opacity
        // of 0.11 × 3 = 0.33 with a blur of 56, the dark one 0.20 with 44.
        paintBlurredShape(p, BlurShape::Ellipse, QRectF(area.left() + 10, area.top() + 40, 220, 80), 0,
                          withOpacity(GuideIllustrationPalette::warmOrange(), theme.isDark() ? 0.20 : 0.11 * 3),
                          theme.isDark() ? 44 : 56);
        paintBlurredShape(p, BlurShape::Ellipse, QRectF(area.left() + 40, area.top() + 30, 160, 60), 0,
                          srgb(1, 1, 1, theme.isDark() ? 0.07 * 3 : 0.40), theme.isDark() ? 40 : 52);
        p.restore();
    });
    sheet.item({240, 160}, "thin material over colour", [&](QPointF at) {
        const QRectF area(at, QSizeF(240, 160));
        QLinearGradient desk(area.topLeft(), area.bottomRight());
        desk.setColorAt(0, theme.isDark() ? srgb(0.27, 0.11, 0.16) : srgb(1.0, 0.89, 0.81));
        desk.setColorAt(1, theme.isDark() ? srgb(0.10, 0.05, 0.13) : srgb(0.98, 0.75, 0.66));
        p.save();
        // Keeps the square corners of the bar and the spread of the blur inside the rounded desk.
        // The glow's own rectangle ends 10 before the edges, but its blur of 30 would reach beyond
        // them.
        p.setClipPath(continuousRoundedRect(area, 10));
        fillRoundedRect(p, area, 10, desk);
        paintBlurredShape(p, BlurShape::Ellipse, QRectF(area.left() + 120, area.top() + 40, 110, 110), 0,
                          withOpacity(GuideIllustrationPalette::warmOrange(), 0.5), 30);
        QPainterPath bar;
        bar.addRect(QRectF(area.left(), area.top(), area.width(), 24));
        // Painted after the desk and the glow, because the material is meant to be seen over them.
        // The symbols follow, centred in the bar of 24 at 12.
        paintThinMaterial(p, bar, theme.scheme);
        drawSymbol(p, "apple.logo", QPointF(area.left() + 16, area.top() + 12), 10, withOpacity(colors.primary, 0.75));
        drawSymbol(p, "wifi", QPointF(area.right() - 20, area.top() + 12), 10, withOpacity(colors.primary, 0.55));
        p.restore();
    });
    const char* symbols[] = {"hand.tap",
                             "checkmark",
                             "checkmark.circle.fill",
                             "exclamationmark.triangle.fill",
                             "forward.circle.fill",
                             "accessibility",
                             "plus",
                             "folder.fill",
                             "apple.logo",
                             "arrow.up",
                             "wifi"};
    // Each drawing runs before item() returns, so capturing the loop variable by reference is fine
    // here.
    for (const char* symbol : symbols)
        sheet.item({30, 30}, QString::fromLatin1(symbol),
                   [&](QPointF at) { drawSymbol(p, symbol, at + QPointF(15, 15), 22, colors.primary); });
    for (int side : {26, 104}) {
        sheet.item({double(side), double(side)}, QString("app icon %1").arg(side), [&](QPointF at) {
            // The shadow goes under the icon, and each of its measures is a share of the side. At
            // 104 it is inset by 6.24, with a corner radius of 20.8, and lies 5.2 lower.
            paintShadow(p,
                        QRectF(at, QSizeF(side, side)).adjusted(side * 0.06, side * 0.06, -side * 0.06, -side * 0.06),
                        side * 0.2, srgb(0, 0, 0, 0.2), side * 0.1, {0, side * 0.05});
            drawAppIcon(p, QRectF(at, QSizeF(side, side)));
        });
    }

    sheet.section("Presence: a slide from the trailing edge, stopped halfway");
    {
        PresenceSlot<QString> slot(clock);
        // The first transition is for the item that comes in, from the trailing edge, and the
        // second for the one that leaves, towards the leading edge.
        const Transition slide =
            Transition::asymmetric(Transition::move(GuideEdge::Trailing).combined(Transition::opacity()),
                                   Transition::move(GuideEdge::Leading).combined(Transition::opacity()));
        // Shown outside an animation, so the first card is simply there. Only the change to the
        // second runs on the spring, and 0.12 s later the slot still holds both.
        slot.show("Accessibility", slide);
        withAnimation(Curve::spring(0.5, 1.0), [&] { slot.show("Bluetooth", slide); });
        clock.advanceBy(fromSeconds(0.12));
        sheet.item({420, 110}, "outgoing left, incoming from the right (clipped to the stage)", [&](QPointF at) {
            const QRectF stage(at, QSizeF(420, 110));
            // Drawn before the clip is set, so the outline of the stage is not cut by it.
            strokeRoundedRectInside(p, stage, 10, GuidePalette::forScheme(theme.scheme).cardStroke, 1);
            p.save();
            p.setClipPath(continuousRoundedRect(stage, 10));
            const QRectF card(stage.center() - QPointF(90, 36), QSizeF(180, 72));
            // Both cards use the same rectangle and the effect alone moves them apart. Saving and
            // restoring round each keeps the effect of the first from adding to that of the
            // second.
            for (const auto& shown : slot.shown()) {
                p.save();
                applyTransitionEffect(p, shown.effect, card);
                paintMockSurface(p, card, 13, theme);
                p.setFont(guideFont(15, QFont::DemiBold));
                p.setPen(colors.primary);
                p.drawText(card, Qt::AlignCenter, *shown.item);
                paintMockSurfaceBorder(p, card, 13, theme);
                p.restore();
            }
            p.restore();
        });
    }
    // Closes the last row so that its height and gap are part of bottom(); the margin then matches
    // the one at the top.
    sheet.endRow();
    height = sheet.bottom() + kMargin;
}

}  // namespace

int main(int argc, char** argv) {
    // Qt needs the application object before fonts can be measured or text painted.
    QApplication app(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <output folder> light|dark\n", argv[0]);
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    const std::string scheme = argv[2];
    // Anything but the exact word dark gives the light scheme. The file name below uses the word
    // as typed.
    const GuideTheme theme{scheme == "dark" ? GuideColorScheme::Dark : GuideColorScheme::Light, false};
    QDir().mkpath(folder);

    // Measure on a scratch sheet, then paint at the height it took.
    double height = 0;
    {
        // Its size does not matter: painting beyond the edges is clipped, and only the height is
        // kept. The painter is declared after the image and so ends before the image is destroyed.
        QImage scratch(10, 10, QImage::Format_ARGB32_Premultiplied);
        QPainter p(&scratch);
        drawGallery(p, theme, height);
    }
    // The image is sized in device pixels, so both logical lengths are multiplied by the ratio.
    QImage image(static_cast<int>(kSheetWidth * kPixelRatio), static_cast<int>(height * kPixelRatio),
                 QImage::Format_ARGB32_Premultiplied);
    // Set before a painter opens on the image, which then scales the logical coordinates by 2.
    image.setDevicePixelRatio(kPixelRatio);
    // A new QImage holds uninitialised pixels, and the gallery paints no background of its own.
    image.fill(theme.colors().windowBackground);
    {
        // The inner block ends the painter before the image is saved.
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::TextAntialiasing);
        drawGallery(p, theme, height);
    }
    const QString path = folder + QString("/guide-gallery-%1.png").arg(QString::fromStdString(scheme));
    // The result of mkpath() is not looked at above; a folder that could not be made shows up here
    // as a failed save and exit code 1. Wrong usage returns 2.
    if (!image.save(path)) {
        std::fprintf(stderr, "could not write %s\n", qPrintable(path));
        return 1;
    }
    std::printf("%s\n", qPrintable(path));
    return 0;
}
