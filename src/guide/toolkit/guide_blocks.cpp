/*
 * Builds and paints the guide's header, presenter chip, step badge, file-access steps and setup
 * status card. Each block separates plain data (a snapshot or layout) from a paint function that
 * takes a painter, that data and, where needed, a theme; the widgets are thin shells that hold the
 * state and call both. Heights come from the same text measurements as the painting, so sizes and
 * drawing must be changed together. Badge and status card keep an Animated amount on the guide
 * clock: a setter moves its target and wakes the frame driver, and each paint reads a fresh
 * snapshot at the clock's current time.
 */
#include "guide/toolkit/guide_blocks.h"

#include <QPaintEvent>
#include <QPainter>
#include <cmath>

#include "app/localizer.h"

namespace vt {

namespace {

// Looks up a localized string and converts it from UTF-8.
QString text(std::string_view key) { return QString::fromStdString(localized(key)); }

// Render hints belong to one QPainter, so each paintEvent has to set them again on its new
// painter.
void beginPainting(QPainter& painter) {
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
}

}  // namespace

// Called on each paint, so the colour scheme follows the widget's current palette instead of a
// stored copy.
GuideTheme widgetTheme(const QWidget& widget, bool reduceMotion) {
    return {colorSchemeFromPalette(widget.palette()), reduceMotion};
}

// ---- Header -------------------------------------------------------------------

GuideHeaderSnapshot guideHeaderSnapshot(const QString& title, const QString& description) {
    // The fields are filled by position: texts, then the title's and the description's font, then
    // the gap between them.
    return {title, description, guideFont(30, QFont::Bold), guideFont(16), 10};
}

// Must add up the same parts as paintGuideHeader, at the same width. The gap is counted even when
// the description is empty.
double guideHeaderHeight(const GuideHeaderSnapshot& header, double width) {
    return wrappedTextHeight(header.title, header.titleFont, width) + header.spacing +
           wrappedTextHeight(header.description, header.descriptionFont, width);
}

void paintGuideHeader(QPainter& painter, const QRectF& rect, const GuideHeaderSnapshot& header,
                      const GuideTheme& theme) {
    const auto& colors = theme.colors();
    const double titleHeight = wrappedTextHeight(header.title, header.titleFont, rect.width());
    drawWrappedText(painter, QRectF(rect.left(), rect.top(), rect.width(), titleHeight), header.title, header.titleFont,
                    colors.primary);
    // The description starts below the measured title. Nothing is placed under it, so its own
    // height is not measured here and the rectangle carries just position and width.
    drawWrappedText(painter, QRectF(rect.left(), rect.top() + titleHeight + header.spacing, rect.width(), 0),
                    header.description, header.descriptionFont, colors.secondary);
}

GuideHeaderView::GuideHeaderView(std::string_view titleKey, const QString& description, QWidget* parent)
    : QWidget(parent), snapshot_(guideHeaderSnapshot(text(titleKey), description)) {
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    // Text wraps to more lines in a narrow widget, so the height depends on the width. Qt's
    // layouts consult heightForWidth when the size policy carries this flag.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void GuideHeaderView::setDescription(const QString& description) {
    snapshot_.description = description;
    // A new text can wrap to another number of lines, so the layout must ask for the height again;
    // update() covers the case where the size stays the same.
    updateGeometry();
    update();
}

int GuideHeaderView::heightForWidth(int width) const {
    // Widget sizes are whole pixels. Rounding up keeps the last line from being cut: 57.2 becomes
    // 58.
    return static_cast<int>(std::ceil(guideHeaderHeight(snapshot_, width)));
}

// 400 is just the preferred width; the height is the one the text needs at that width.
QSize GuideHeaderView::sizeHint() const { return {400, heightForWidth(400)}; }

void GuideHeaderView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    beginPainting(painter);
    paintGuideHeader(painter, rect(), snapshot_, widgetTheme(*this));
}

// ---- Presenter chip ---------------------------------------------------------------

std::array<QColor, 2> presenterChipGradientColors(PresenterAppType app) {
    // The first colour is the top of the gradient, the second the bottom.
    switch (app) {
        case PresenterAppType::powerPoint: return {srgb(0.95, 0.44, 0.22), srgb(0.80, 0.23, 0.12)};
        case PresenterAppType::keynote: return {srgb(0.36, 0.66, 1.00), srgb(0.10, 0.46, 0.95)};
        case PresenterAppType::googleSlides: return {srgb(1.00, 0.80, 0.28), srgb(0.94, 0.62, 0.08)};
    }
    // Reached only by a value outside the enum, which gets a neutral grey.
    return {srgb(0.5, 0.5, 0.5), srgb(0.4, 0.4, 0.4)};
}

PresenterChipSnapshot presenterChipSnapshot(PresenterAppType app, double size) {
    const auto colors = presenterChipGradientColors(app);
    // "P" also serves as the fallback for a value that is neither of the two tested.
    const char* glyph = app == PresenterAppType::keynote ? "K" : app == PresenterAppType::googleSlides ? "G" : "P";
    // All measures scale with the side, so a chip looks the same at any size: a side of 40 gives
    // 10.4, 20, 4 and 2. The shadow is the darker bottom colour at 30% opacity.
    return {size,       size * 0.26, size * 0.5,
            size * 0.1, size * 0.05, QString::fromLatin1(glyph),
            colors[0],  colors[1],   withOpacity(colors[1], 0.3)};
}

void paintPresenterChip(QPainter& painter, QPointF topLeft, const PresenterChipSnapshot& chip) {
    const QRectF tile(topLeft, QSizeF(chip.size, chip.size));
    // The shadow goes first so that the tile covers its inner part.
    paintShadow(painter, tile, chip.cornerRadius, chip.shadowColor, chip.shadowRadius, {0, chip.shadowOffsetY});
    // Both ends share the same x, which makes the gradient run straight down.
    QLinearGradient gradient(tile.center().x(), tile.top(), tile.center().x(), tile.bottom());
    gradient.setColorAt(0, chip.top);
    gradient.setColorAt(1, chip.bottom);
    fillRoundedRect(painter, tile, chip.cornerRadius, gradient);
    // The glyph changes the font and pen; save and restore keep that from leaking into the
    // caller's later drawing.
    painter.save();
    painter.setFont(guideFont(chip.glyphSize, QFont::Bold, FontDesign::Rounded));
    painter.setPen(Qt::white);
    painter.drawText(tile, Qt::AlignCenter, chip.glyph);
    painter.restore();
}

PresenterAppIconChip::PresenterAppIconChip(PresenterAppType app, double size, QWidget* parent)
    : QWidget(parent), app_(app), size_(size) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void PresenterAppIconChip::setApp(PresenterAppType app) {
    app_ = app;
    // The side does not depend on the app, so a repaint is enough and the geometry stays.
    update();
}

QSize PresenterAppIconChip::sizeHint() const {
    // A fractional side is rounded up so the whole tile fits.
    const int side = static_cast<int>(std::ceil(size_));
    return {side, side};
}

void PresenterAppIconChip::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    beginPainting(painter);
    const auto chip = presenterChipSnapshot(app_, size_);
    // Centres the tile in whatever space the widget has. A side of 40.5 in a 41 pixel widget
    // starts at 0.25.
    paintPresenterChip(painter, QPointF((width() - size_) / 2, (height() - size_) / 2), chip);
}

// ---- Step badge ----------------------------------------------------------------------

QColor stepBadgeDiscColor(double completeAmount, const GuideTheme& theme) {
    const auto& colors = theme.colors();
    // The amount can come straight from a spring, which may overshoot, so it is clamped before the
    // colours are mixed.
    return mixColors(withOpacity(colors.secondary, 0.16), colors.green, std::clamp(completeAmount, 0.0, 1.0));
}

void paintStepBadge(QPainter& painter, QPointF center, const StepBadgeSnapshot& badge, const GuideTheme& theme) {
    const double r = kStepBadgeSide / 2;
    painter.save();
    painter.setPen(Qt::NoPen);
    painter.setBrush(stepBadgeDiscColor(badge.completeAmount, theme));
    painter.drawEllipse(center, r, r);
    // Number and checkmark cross-fade over the same amount: at 0.25 the number is drawn at 0.75
    // opacity and the checkmark at 0.25. At either end just one of them is drawn.
    const double amount = std::clamp(badge.completeAmount, 0.0, 1.0);
    if (amount < 1) {
        painter.setOpacity(1 - amount);
        painter.setFont(guideFont(13, QFont::DemiBold));
        painter.setPen(theme.colors().primary);
        // Numbers of any length are drawn whole; the disc does not clip them.
        painter.drawText(QRectF(center.x() - 50, center.y() - r, 100, kStepBadgeSide), Qt::AlignCenter,
                         QString::number(badge.number));
    }
    if (amount > 0) {
        painter.setOpacity(amount);
        drawSymbol(painter, "checkmark", center, 11, Qt::white);
    }
    painter.restore();
}

// Starts at the final amount, so a badge created complete shows its checkmark without animating.
StepBadgeState::StepBadgeState(const GuideClock& clock, bool isComplete) : complete_(clock, amountFor(isComplete)) {}

// Uses its own spring whatever the current Transaction says, unlike SetupStatusState, which
// follows it. Setting the same flag again changes nothing, because Animated ignores a target it
// already has.
void StepBadgeState::setComplete(bool isComplete) { complete_.animate(amountFor(isComplete), spring()); }

StepBadgeSnapshot StepBadgeState::snapshot(int number) const { return {number, complete_.value()}; }

StepBadge::StepBadge(GuideClock& clock, int number, bool isComplete, QWidget* parent)
    : QWidget(parent),
      number_(number),
      state_(clock, isComplete),
      frames_(this, clock, [this] { return state_.isAnimating(); }) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // Clicks pass through the badge to the widget that contains it.
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void StepBadge::setComplete(bool isComplete) {
    // The target changes before the wake-up, so the predicate given to frames_ already reports the
    // new motion.
    state_.setComplete(isComplete);
    frames_.wake();
}

void StepBadge::setNumber(int number) {
    number_ = number;
    // The number is not animated, so a single repaint is enough.
    update();
}

void StepBadge::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    beginPainting(painter);
    paintStepBadge(painter, QRectF(rect()).center(), state_.snapshot(number_), widgetTheme(*this));
}

// ---- Step rows and the file-access steps -------------------------------------------

void paintGuideCard(QPainter& painter, const QRectF& rect, const QColor& fill, const QColor& stroke) {
    // The fill goes first, otherwise it would cover the border.
    fillRoundedRect(painter, rect, GuideStepRowMetrics::kCardRadius, fill);
    strokeRoundedRectInside(painter, rect, GuideStepRowMetrics::kCardRadius, stroke, GuideStepRowMetrics::kCardStroke);
}

// The line is indented on the left but runs to the right edge, which is why the inset is taken off
// the width too.
void paintStepDivider(QPainter& painter, double left, double y, double width, const GuideTheme& theme) {
    const QColor color = withOpacity(theme.colors().separator, GuideStepRowMetrics::kDividerOpacity);
    painter.fillRect(
        QRectF(left + GuideStepRowMetrics::kDividerInset, y, width - GuideStepRowMetrics::kDividerInset, 1), color);
}

// Stacks the rows from y = 0 and records where each badge, text and divider goes. Both the height
// and the painting come from this one result, so they cannot disagree. With an empty list the
// height is 0.
FileAccessStepsLayout layoutFileAccessSteps(const std::vector<QString>& steps, double width) {
    using M = GuideStepRowMetrics;
    FileAccessStepsLayout layout;
    const QFont font = guideFont(kStepTextSize);
    const double textLeft = M::kHorizontalPadding + kStepBadgeSide + M::kBadgeToText;
    // At least 1, so that a very narrow widget never asks for text wrapped to a zero or negative
    // width.
    const double textWidth = std::max(width - textLeft - M::kHorizontalPadding, 1.0);
    double y = 0;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const bool divider = i > 0;
        // The line takes one unit between two rows: row heights of 50 and 60 put the second row at
        // 51 and make the total 111.
        if (divider) y += 1;  // the divider's own line
        const double textHeight = wrappedTextHeight(steps[i], font, textWidth);
        // A short text leaves the row as tall as the badge; a longer one stretches it. Badge and
        // text are both centred on the row, so they stay level.
        const double content = std::max(kStepBadgeSide, textHeight);
        const double rowHeight = content + 2 * M::kVerticalPadding;
        const QRectF row(0, y, width, rowHeight);
        layout.rows.push_back({static_cast<int>(i) + 1, steps[i], row,
                               QPointF(M::kHorizontalPadding + kStepBadgeSide / 2, row.center().y()),
                               QRectF(textLeft, row.center().y() - textHeight / 2, textWidth, textHeight), divider});
        y += rowHeight;
    }
    layout.size = QSizeF(width, y);
    return layout;
}

void paintFileAccessSteps(QPainter& painter, QPointF topLeft, const FileAccessStepsLayout& layout,
                          const GuideTheme& theme) {
    // Without rows there is no card either, rather than an empty frame.
    if (layout.rows.empty()) return;
    const auto& palette = GuidePalette::forScheme(theme.scheme);
    painter.save();
    // The layout's coordinates start at (0, 0), so moving the painter places the whole block.
    painter.translate(topLeft);
    paintGuideCard(painter, QRectF(QPointF(0, 0), layout.size), palette.cardFill, palette.cardStroke);
    const QFont font = guideFont(kStepTextSize);
    for (const auto& row : layout.rows) {
        // The divider belongs in the unit that layoutFileAccessSteps left free just above this
        // row: a row at 51 has its line at 50.
        if (row.dividerAbove) paintStepDivider(painter, 0, row.rect.top() - 1, layout.size.width(), theme);
        // These steps are plain instructions, so the amount is fixed at 0 and the badge shows its
        // number, never the checkmark.
        paintStepBadge(painter, row.badgeCenter, {row.number, 0}, theme);
        drawWrappedText(painter, row.textRect, row.text, font, theme.colors().primary);
    }
    painter.restore();
}

PowerPointFileAccessSteps::PowerPointFileAccessSteps(const std::vector<std::string>& stepKeys, QWidget* parent)
    : QWidget(parent) {
    // The texts are looked up once, here; measuring and painting then use the stored strings.
    for (const auto& key : stepKeys) steps_.push_back(text(key));
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

int PowerPointFileAccessSteps::heightForWidth(int width) const {
    // Runs the full layout for the asked width, which may differ from the current one.
    return static_cast<int>(std::ceil(layoutFileAccessSteps(steps_, width).size.height()));
}

QSize PowerPointFileAccessSteps::sizeHint() const { return {420, heightForWidth(420)}; }

void PowerPointFileAccessSteps::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    beginPainting(painter);
    // The layout is rebuilt for the actual width at each paint, so there is no cached copy to
    // invalidate on a resize.
    paintFileAccessSteps(painter, QPointF(0, 0), layoutFileAccessSteps(steps_, width()), widgetTheme(*this));
}

// ---- Setup status -----------------------------------------------------------------------

SetupStatusStyle setupStatusStyle(SetupStatusKind kind) {
    using Icon = SetupStatusStyle::Icon;
    using Tone = SetupStatusStyle::Tone;
    // One table for the look of each state. A Neutral box takes its colours from the card palette,
    // so its two opacities are not used by setupStatusFill and setupStatusBorder.
    switch (kind) {
        case SetupStatusKind::idle: return {Icon::HandTap, "hand.tap", 18, Tone::Neutral, Tone::Neutral, 1, 1, true};
        // The spinner is drawn from lines and has no symbol name; code that draws style.symbol
        // must branch on the icon first, as paintStatusIcon does.
        case SetupStatusKind::running: return {Icon::Spinner, nullptr, 16, Tone::Accent, Tone::Accent, 0.1, 0.4, true};
        case SetupStatusKind::succeeded:
            return {Icon::CheckmarkCircle, "checkmark.circle.fill", 20, Tone::Green, Tone::Green, 0.1, 0.4, false};
        case SetupStatusKind::failed:
            return {Icon::Triangle, "exclamationmark.triangle.fill", 18, Tone::Orange, Tone::Orange, 0.1, 0.45, true};
        case SetupStatusKind::skipped:
            return {Icon::ForwardCircle, "forward.circle.fill", 20, Tone::Neutral, Tone::Neutral, 1, 1, false};
    }
    // For a value outside the enum. The recursion ends at once, because idle has its own case.
    return setupStatusStyle(SetupStatusKind::idle);
}

namespace {
QColor toneColor(SetupStatusStyle::Tone tone, const GuideTheme& theme) {
    const auto& c = theme.colors();
    switch (tone) {
        case SetupStatusStyle::Tone::Neutral: return c.secondary;
        case SetupStatusStyle::Tone::Accent: return c.accent;
        case SetupStatusStyle::Tone::Green: return c.green;
        case SetupStatusStyle::Tone::Orange: return c.orange;
    }
    return c.secondary;
}
}  // namespace

QColor setupStatusFill(SetupStatusKind kind, const GuideTheme& theme) {
    const auto style = setupStatusStyle(kind);
    // Neutral states look like an ordinary guide card; the others tint the box with their tone at
    // a low opacity.
    if (style.boxTone == SetupStatusStyle::Tone::Neutral) return GuidePalette::forScheme(theme.scheme).cardFill;
    return withOpacity(toneColor(style.boxTone, theme), style.fillOpacity);
}

QColor setupStatusBorder(SetupStatusKind kind, const GuideTheme& theme) {
    const auto style = setupStatusStyle(kind);
    // Must test the same tone as setupStatusFill, or a box would mix a neutral fill with a tinted
    // border.
    if (style.boxTone == SetupStatusStyle::Tone::Neutral) return GuidePalette::forScheme(theme.scheme).cardStroke;
    return withOpacity(toneColor(style.boxTone, theme), style.borderOpacity);
}

// Resolves the texts of all states up front, so a later change of kind just picks from them. A
// missing key leaves that detail empty, and the card then has no detail line.
SetupStatusTexts setupStatusTexts(std::string_view idleTitleKey, std::optional<std::string_view> idleDetailKey,
                                  std::string_view runningTitleKey, std::optional<std::string_view> runningDetailKey,
                                  std::string_view successTitleKey, std::optional<std::string> errorMessage) {
    SetupStatusTexts texts;
    texts.idleTitle = text(idleTitleKey);
    if (idleDetailKey) texts.idleDetail = text(*idleDetailKey);
    texts.runningTitle = text(runningTitleKey);
    if (runningDetailKey) texts.runningDetail = text(*runningDetailKey);
    texts.successTitle = text(successTitleKey);
    // A failure's message is shown word for word, never looked up.
    if (errorMessage) texts.errorMessage = QString::fromStdString(*errorMessage);
    // The failed and skipped titles are the same for each card, so they are not parameters.
    texts.failedTitle = text("guide_setup_failed");
    texts.skippedTitle = text("guide_setup_skipped");
    return texts;
}

SetupStatusSnapshot setupStatusSnapshot(SetupStatusKind kind, const SetupStatusTexts& texts, GuideClock::Duration at) {
    SetupStatusSnapshot s;
    // Equal kinds mean that no transition is under way. SetupStatusState::snapshot overwrites
    // previousKind when it has one to show.
    s.kind = s.previousKind = kind;
    switch (kind) {
        case SetupStatusKind::idle:
            s.title = texts.idleTitle;
            s.detail = texts.idleDetail;
            break;
        case SetupStatusKind::running:
            s.title = texts.runningTitle;
            s.detail = texts.runningDetail;
            break;
        // Success, like skipped, sets no detail, so the card is measured and drawn with its title
        // alone.
        case SetupStatusKind::succeeded: s.title = texts.successTitle; break;
        case SetupStatusKind::failed:
            s.title = texts.failedTitle;
            s.detail = texts.errorMessage;
            break;
        case SetupStatusKind::skipped: s.title = texts.skippedTitle; break;
    }
    // About one turn a second, like the desktop's small busy indicator.
    s.spinnerTurns = toSeconds(at);
    return s;
}

namespace {
constexpr double kStatusIconToText = 13;
constexpr double kStatusTitleToDetail = 4;
// Left edge of the text column from the card's edge. Measuring and painting both use it, so they
// wrap at the same width.
double statusTextLeft() { return kSetupStatusPadding + kSetupStatusIconSide + kStatusIconToText; }
QFont statusTitleFont() { return guideFont(15, QFont::DemiBold); }
QFont statusDetailFont() { return guideFont(12); }
}  // namespace

double setupStatusHeight(const SetupStatusSnapshot& status, double width) {
    // The right padding is taken off as well, and the floor of 1 guards very narrow widths as in
    // the step layout.
    const double textWidth = std::max(width - statusTextLeft() - kSetupStatusPadding, 1.0);
    double column = wrappedTextHeight(status.title, statusTitleFont(), textWidth);
    if (status.detail)
        column += kStatusTitleToDetail + wrappedTextHeight(*status.detail, statusDetailFont(), textWidth);
    // The icon sets the minimum: a text column shorter than it does not shrink the card.
    return std::max(kSetupStatusIconSide, column) + 2 * kSetupStatusPadding;
}

void paintSpinner(QPainter& painter, QPointF center, double diameter, double turns, const QColor& color) {
    // Eight spokes, the leading one darkest, stepping round.
    constexpr int kSpokes = 8;
    // Taking the floor makes the spinner jump from spoke to spoke instead of gliding: 0.3 turns is
    // 2.4 spokes, so spoke 2 leads.
    const int lead = static_cast<int>(std::floor(turns * kSpokes)) % kSpokes;
    painter.save();
    painter.translate(center);
    QPen pen(color, diameter * 0.11, Qt::SolidLine, Qt::RoundCap);
    for (int i = 0; i < kSpokes; ++i) {
        // How many steps ago this spoke led. Adding kSpokes before the remainder keeps it from
        // going negative: with spoke 2 leading, spoke 1 has age 1 and spoke 3 has age 7.
        const int age = (lead - i + kSpokes) % kSpokes;
        QColor spoke = color;
        // Fades evenly from the full alpha at age 0 to 20% of it at age 7.
        spoke.setAlphaF(color.alphaF() * (1.0 - 0.8 * age / (kSpokes - 1)));
        pen.setColor(spoke);
        painter.setPen(pen);
        // The quarter turn back puts spoke 0 at the top. As y grows downwards, rising indices run
        // clockwise.
        const double angle = 2 * M_PI * i / kSpokes - M_PI / 2;
        const QPointF dir(std::cos(angle), std::sin(angle));
        painter.drawLine(dir * diameter * 0.25, dir * diameter * 0.47);
    }
    painter.restore();
}

namespace {
void paintStatusIcon(QPainter& painter, QPointF center, SetupStatusKind kind, double turns, const GuideTheme& theme) {
    const auto style = setupStatusStyle(kind);
    // This branch has to come before drawSymbol, since the spinner's symbol is null. It is drawn
    // in the secondary colour, not in the style's icon tone.
    if (style.icon == SetupStatusStyle::Icon::Spinner) {
        paintSpinner(painter, center, style.iconSize, turns, theme.colors().secondary);
        return;
    }
    drawSymbol(painter, style.symbol, center, style.iconSize, toneColor(style.iconTone, theme));
}
}  // namespace

void paintSetupStatus(QPainter& painter, const QRectF& rect, const SetupStatusSnapshot& status,
                      const GuideTheme& theme) {
    // Drives colours and opacities alike, so it is clamped once here.
    const double change = std::clamp(status.change, 0.0, 1.0);
    const QColor fill =
        mixColors(setupStatusFill(status.previousKind, theme), setupStatusFill(status.kind, theme), change);
    const QColor border =
        mixColors(setupStatusBorder(status.previousKind, theme), setupStatusBorder(status.kind, theme), change);
    paintGuideCard(painter, rect, fill, border);

    const QPointF iconCenter(rect.left() + kSetupStatusPadding + kSetupStatusIconSide / 2,
                             rect.top() + kSetupStatusPadding + kSetupStatusIconSide / 2);
    painter.save();
    // The previous kind stays recorded after the blend has finished, so the test on change is what
    // stops the old icon from being drawn.
    if (status.previousKind != status.kind && change < 1) {
        painter.setOpacity(1 - change);
        paintStatusIcon(painter, iconCenter, status.previousKind, status.spinnerTurns, theme);
    }
    // With equal kinds there is nothing to fade in, and the icon is opaque whatever change holds.
    painter.setOpacity(status.previousKind != status.kind ? change : 1.0);
    paintStatusIcon(painter, iconCenter, status.kind, status.spinnerTurns, theme);
    painter.restore();

    const double left = rect.left() + statusTextLeft();
    // The same width as in setupStatusHeight, worked out from the rectangle's edges; if the two
    // differ, the text can wrap to more lines than the card has room for.
    const double textWidth = std::max(rect.right() - kSetupStatusPadding - left, 1.0);
    const double titleHeight = wrappedTextHeight(status.title, statusTitleFont(), textWidth);
    // A one-line title sits level with the icon when the column is shorter than it.
    double top = rect.top() + kSetupStatusPadding;
    drawWrappedText(painter, QRectF(left, top, textWidth, titleHeight), status.title, statusTitleFont(),
                    theme.colors().primary);
    if (status.detail) {
        painter.save();
        // The new detail fades in with the change, while the title above switches at once; the old
        // detail is not drawn.
        if (status.previousKind != status.kind) painter.setOpacity(change);
        drawWrappedText(painter, QRectF(left, top + titleHeight + kStatusTitleToDetail, textWidth, 0), *status.detail,
                        statusDetailFont(), theme.colors().secondary);
        painter.restore();
    }
}

// The change starts at 1, its finished state, so a new card appears without a blend.
SetupStatusState::SetupStatusState(const GuideClock& clock, SetupStatusKind kind)
    : clock_(&clock), kind_(kind), previous_(kind), change_(clock, 1) {}

void SetupStatusState::setKind(SetupStatusKind kind) {
    // Without this test a repeated kind would overwrite previous_ and restart the blend.
    if (kind == kind_) return;
    // Must come before kind_ is overwritten, since it keeps the look to blend from.
    previous_ = kind_;
    kind_ = kind;
    // The new look blends in with the change's own animation, or at once.
    change_.set(0);
    // The jump to 0 has to come first: the target normally rests at 1, and following an equal
    // target would do nothing. With a curve in the current Transaction the amount travels from 0
    // to 1; with none it lands on 1 at once.
    change_.follow(1);
}

SetupStatusSnapshot SetupStatusState::snapshot(const SetupStatusTexts& texts) const {
    auto s = setupStatusSnapshot(kind_, texts, clock_->now());
    // Replaces the "no transition" defaults of setupStatusSnapshot with the real previous kind and
    // the amount at this instant.
    s.previousKind = previous_;
    s.change = change_.value();
    return s;
}

SetupStatusView::SetupStatusView(GuideClock& clock, SetupStatusKind kind, SetupStatusTexts texts, QWidget* parent)
    : QWidget(parent),
      texts_(std::move(texts)),
      state_(clock, kind),
      frames_(this, clock, [this] { return state_.isAnimating(); }) {
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void SetupStatusView::setKind(SetupStatusKind kind) {
    state_.setKind(kind);
    // Each kind has its own title and perhaps a detail, so the needed height can change with it.
    updateGeometry();
    frames_.wake();
}

void SetupStatusView::setTexts(SetupStatusTexts texts) {
    texts_ = std::move(texts);
    updateGeometry();
    // New texts are not animated: a repaint shows them, and the running blend, if there is one, is
    // left alone.
    update();
}

int SetupStatusView::heightForWidth(int width) const {
    // Measures the texts of the new kind from the moment it is set, so the height asked for does
    // not wait for the blend.
    return static_cast<int>(std::ceil(setupStatusHeight(state_.snapshot(texts_), width)));
}

QSize SetupStatusView::sizeHint() const { return {420, heightForWidth(420)}; }

void SetupStatusView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    beginPainting(painter);
    // The snapshot is taken at paint time, so the spinner and the blend show the clock's current
    // instant.
    paintSetupStatus(painter, rect(), state_.snapshot(texts_), widgetTheme(*this));
}

}  // namespace vt
