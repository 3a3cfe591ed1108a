#pragma once

#include <QColor>
#include <QFont>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QRectF>
#include <QString>
#include <functional>
#include <string_view>
#include <vector>

#include "guide/toolkit/guide_theme.h"
#include "guide/toolkit/presence.h"

namespace vt {

// ---- Shapes ---------------------------------------------------------------

// A rounded rectangle with continuous corners: each corner eases out of its
// edges over about 1.53 × the radius instead of meeting a circular arc, and
// passes through the arc's 45° point. Radii too large for the rectangle end in
// a capsule.
QPainterPath continuousRoundedRect(const QRectF& rect, double radius);
// A capsule: the rounded rectangle whose radius is half its shorter side.
QPainterPath capsulePath(const QRectF& rect);

void fillRoundedRect(QPainter& painter, const QRectF& rect, double radius, const QBrush& brush);
// Fills capsulePath(rect).
void fillCapsule(QPainter& painter, const QRectF& rect, const QBrush& brush);
// A stroke centred on the outline (grows outwards by half the width).
void strokeRoundedRect(QPainter& painter, const QRectF& rect, double radius, const QColor& color, double width);
// A stroke inside the outline: the shape does not grow by its border.
void strokeRoundedRectInside(QPainter& painter, const QRectF& rect, double radius, const QColor& color, double width);
// The same with a dash pattern in points (on, off, ...) from `phase` points in.
void strokeRoundedRectInsideDashed(QPainter& painter, const QRectF& rect, double radius, const QColor& color,
                                   double width, const std::vector<double>& dashPoints, double phase = 0,
                                   Qt::PenCapStyle cap = Qt::FlatCap);

// ---- Pictures ----------------------------------------------------------------

// Whether the painter puts `target` onto exactly `pixels` device pixels, at
// whole pixels unless `snap` (then the nearest whole pixels will do).
bool drawsPixelForPixel(const QPainter& painter, const QRectF& target, QSize pixels, bool snap = false);
// Draws a whole picture into `target`: copied pixel for pixel when the painter
// allows it (see drawsPixelForPixel, `snap` moving it by under half a pixel),
// smoothly scaled otherwise.
void drawImageInto(QPainter& painter, const QRectF& target, const QImage& image, bool snap = false);
void drawPixmapInto(QPainter& painter, const QRectF& target, const QPixmap& pixmap, bool snap = false);

// A drawing kept as a picture while it looks the same: scenes whose parts
// stand still while something else moves are copied instead of drawn again on
// every frame.
class GuideKeptPicture {
public:
    // The drawing's look as numbers: the picture is drawn again when they change.
    using Key = std::vector<double>;

    // Paints what `draw` paints inside `bounds`. The kept picture is used when
    // `key` is the one it was drawn with and it lands on the same pixels, or,
    // when `inMotion`, at any place and size (copied to the nearest whole
    // pixels, or scaled). A painter that turns, stretches or is translucent
    // draws directly.
    void paint(QPainter& painter, const QRectF& bounds, Key key, bool inMotion,
               const std::function<void(QPainter&)>& draw);
    // Pictures drawn so far (tests: a kept picture is not drawn again).
    int drawings() const { return drawings_; }

private:
    QImage image_;
    Key key_;
    // The painter's scale and where `bounds` began within a pixel when drawn,
    // and the logical part of the picture from the bounds' corner.
    double scale_ = 0;
    QPointF fraction_;
    QRectF area_;
    int drawings_ = 0;
};

// ---- Blur: glows and shadows ------------------------------------------------

// The one mapping from a blur or shadow radius in points to the Gaussian's
// standard deviation, for every blur of the guide.
double blurSigmaForRadius(double radius);

// A blurred shape's coverage, cached by shape, size, blur and pixel ratio and
// tinted when painted, so animating the colour never blurs again.
enum class BlurShape { Ellipse, RoundedRect };
// The glow of a filled ellipse or rounded rectangle, blurred by `blurRadius`.
void paintBlurredShape(QPainter& painter, BlurShape shape, const QRectF& rect, double cornerRadius, const QColor& color,
                       double blurRadius);
// A drop shadow of a rounded rectangle (a circle is one with half its side).
inline void paintShadow(QPainter& painter, const QRectF& rect, double cornerRadius, const QColor& color,
                        double blurRadius, QPointF offset) {
    paintBlurredShape(painter, BlurShape::RoundedRect, rect.translated(offset), cornerRadius, color, blurRadius);
}
// Masks made so far (tests: a colour change reuses the mask).
std::size_t blurMaskCacheMisses();

// ---- Colour ------------------------------------------------------------------

// `from` blended towards `to` by `amount` (0…1), premultiplied.
QColor mixColors(const QColor& from, const QColor& to, double amount);
// Adds `amount` to each colour component (a brightness change of −0.12 darkens).
QColor adjustBrightness(const QColor& color, double amount);
// The translucent "thin material" of a bar: the backdrop shows through, lightly frosted.
void paintThinMaterial(QPainter& painter, const QPainterPath& area, GuideColorScheme scheme);

// ---- Text --------------------------------------------------------------------

// The guide's system font at a size in points (pixels at 1x).
enum class FontDesign { Default, Rounded };
QFont guideFont(double size, QFont::Weight weight = QFont::Normal, FontDesign design = FontDesign::Default);

// One line of text in `maxWidth`: the font shrinks down to `minimumScale` of
// its size, and the text is elided at the end only if that is still too wide.
struct OneLineText {
    QString text;
    QFont font;
    double width = 0;
    double height = 0;
};
OneLineText fitOneLine(const QString& text, const QFont& font, double maxWidth, double minimumScale);
// Text wrapped to `width` (never cut off in height): its height, and the
// width its longest line takes.
double wrappedTextHeight(const QString& text, const QFont& font, double width);
double naturalTextWidth(const QString& text, const QFont& font);
// Draws wrapped plain text from the top of `rect`, aligned horizontally as
// given.
void drawWrappedText(QPainter& painter, const QRectF& rect, const QString& text, const QFont& font, const QColor& color,
                     Qt::Alignment alignment = Qt::AlignLeft);
void drawOneLine(QPainter& painter, const QRectF& rect, const OneLineText& line, const QColor& color,
                 Qt::Alignment alignment = Qt::AlignLeft | Qt::AlignVCenter);

// ---- Symbols and the application icon --------------------------------------

// Our drawing of a symbol ("checkmark.circle.fill") for a system font size in
// points: a square of side size × kSymbolScale, centred on `center`.
inline constexpr double kSymbolScale = 1.2;
void drawSymbol(QPainter& painter, std::string_view symbol, QPointF center, double fontSize, const QColor& color);
// The application's icon at `side` points for the painter's pixel ratio.
void drawAppIcon(QPainter& painter, const QRectF& rect);
QPixmap appIconPixmap(int side, qreal devicePixelRatio);

// ---- Transitions ---------------------------------------------------------

// Applies a presence effect to the painter for an item drawn in `itemRect`
// (offset, scale about its anchor, opacity).
void applyTransitionEffect(QPainter& painter, const TransitionEffect& effect, const QRectF& itemRect);
// Scales the painter by `scale` about the point `anchor` (a fraction of `rect`).
void scaleAbout(QPainter& painter, const QRectF& rect, double scale, QPointF anchor = {0.5, 0.5});
// `area` as scaleAbout(painter, rect, scale) would map it.
QRectF scaledAbout(const QRectF& area, const QRectF& rect, double scale);

}  // namespace vt
