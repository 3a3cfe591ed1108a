#include "guide/toolkit/guide_painting.h"

#include <QFontMetricsF>
#include <QTextLayout>
#include <QTextOption>
#include <array>
#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "app/views/symbol_icon.h"

namespace vt {

namespace {

// How far a continuous corner reaches along each edge, in radii, and where
// its Bézier handles sit so that it passes the circular corner's 45° point.
constexpr double kContinuousExtent = 1.528;
constexpr double kContinuousHandle = 0.272;

// Caches of the painters are small: the guide shows a few dozen shapes.
constexpr std::size_t kCacheLimit = 96;

qreal pixelRatioOf(const QPainter& painter) { return painter.device() ? painter.device()->devicePixelRatioF() : 1.0; }

// The pixel ratio a cached picture is made at: the device's, and more only
// for a painter that enlarges. A painter that shrinks or turns (a scene's
// transition, a dragged icon) draws the cached picture scaled instead of
// having a new one made on every frame of its motion.
qreal cacheRatioOf(const QPainter& painter) {
    const QTransform& world = painter.worldTransform();
    const double scale = std::sqrt(std::abs(world.determinant()));
    return pixelRatioOf(painter) * std::max(scale, 1.0);
}

bool isWhole(double value) { return std::abs(value - std::round(value)) < 1e-3; }

// The cached value for `key`, made by `make` on a miss; a full cache starts over.
template <class Key, class Value, class Make>
Value& remembered(std::map<Key, Value>& cache, const Key& key, Make&& make) {
    auto it = cache.find(key);
    if (it == cache.end()) {
        if (cache.size() >= kCacheLimit) cache.clear();
        it = cache.emplace(key, make()).first;
    }
    return it->second;
}

}  // namespace

bool drawsPixelForPixel(const QPainter& painter, const QRectF& target, QSize pixels, bool snap) {
    const QTransform t = painter.deviceTransform();
    if (t.type() > QTransform::TxScale || t.m11() != t.m22()) return false;
    const QRectF device = t.mapRect(target);
    return std::abs(device.width() - pixels.width()) < 1e-3 && std::abs(device.height() - pixels.height()) < 1e-3 &&
           (snap || (isWhole(device.left()) && isWhole(device.top())));
}

namespace {

template <class Picture>
void drawPictureInto(QPainter& painter, const QRectF& target, const Picture& picture, bool snap) {
    const QRectF source(QPointF(0, 0), QSizeF(picture.size()));
    auto draw = [&](const QRectF& where) {
        if constexpr (std::is_same_v<Picture, QPixmap>)
            painter.drawPixmap(where, picture, source);
        else
            painter.drawImage(where, picture, source);
    };
    painter.save();
    if (drawsPixelForPixel(painter, target, picture.size(), snap)) {
        // A plain copy: Qt's smooth transform would send even a 1:1 picture
        // through its slow scaling path (and its worker threads).
        const QTransform t = painter.deviceTransform();
        const QPointF corner = t.map(target.topLeft());
        const QPointF whole(std::round(corner.x()), std::round(corner.y()));
        painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
        draw(target.translated(t.inverted().map(whole) - target.topLeft()));
    } else {
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        draw(target);
    }
    painter.restore();
}

}  // namespace

void drawImageInto(QPainter& painter, const QRectF& target, const QImage& image, bool snap) {
    drawPictureInto(painter, target, image, snap);
}
void drawPixmapInto(QPainter& painter, const QRectF& target, const QPixmap& pixmap, bool snap) {
    drawPictureInto(painter, target, pixmap, snap);
}

QPainterPath continuousRoundedRect(const QRectF& rect, double radius) {
    QPainterPath path;
    const double limit = std::min(rect.width(), rect.height()) / 2;
    if (radius <= 0 || limit <= 0) {
        path.addRect(rect);
        return path;
    }
    const double extent = kContinuousExtent * radius;
    if (extent > limit) {
        // No room for the long corner: a circular one (a capsule at the limit).
        const double r = std::min(radius, limit);
        path.addRoundedRect(rect, r, r);
        return path;
    }
    const double k = kContinuousHandle * radius;
    const double l = rect.left(), t = rect.top(), r = rect.right(), b = rect.bottom();
    path.moveTo(l + extent, t);
    path.lineTo(r - extent, t);
    path.cubicTo(r - k, t, r, t + k, r, t + extent);
    path.lineTo(r, b - extent);
    path.cubicTo(r, b - k, r - k, b, r - extent, b);
    path.lineTo(l + extent, b);
    path.cubicTo(l + k, b, l, b - k, l, b - extent);
    path.lineTo(l, t + extent);
    path.cubicTo(l, t + k, l + k, t, l + extent, t);
    path.closeSubpath();
    return path;
}

QPainterPath capsulePath(const QRectF& rect) {
    QPainterPath path;
    const double r = std::min(rect.width(), rect.height()) / 2;
    path.addRoundedRect(rect, r, r);
    return path;
}

namespace {
// Paints a rounded rectangle's fill (`line` 0) or stroke from a cached
// coverage mask; false when the painter turns or stretches.
bool paintShapeMask(QPainter& painter, const QRectF& rect, double radius, double line, const QColor& color);
}  // namespace

void fillRoundedRect(QPainter& painter, const QRectF& rect, double radius, const QBrush& brush) {
    if (brush.style() == Qt::SolidPattern && paintShapeMask(painter, rect, radius, 0, brush.color())) return;
    painter.fillPath(continuousRoundedRect(rect, radius), brush);
}

void fillCapsule(QPainter& painter, const QRectF& rect, const QBrush& brush) {
    // A radius past the corners' reach gives the capsule.
    fillRoundedRect(painter, rect, std::min(rect.width(), rect.height()) / 2, brush);
}

void strokeRoundedRect(QPainter& painter, const QRectF& rect, double radius, const QColor& color, double width) {
    if (width > 0 && paintShapeMask(painter, rect, radius, width, color)) return;
    QPen pen(color, width);
    pen.setJoinStyle(Qt::MiterJoin);
    painter.strokePath(continuousRoundedRect(rect, radius), pen);
}

void strokeRoundedRectInside(QPainter& painter, const QRectF& rect, double radius, const QColor& color, double width) {
    const double half = width / 2;
    strokeRoundedRect(painter, rect.adjusted(half, half, -half, -half), std::max(radius - half, 0.0), color, width);
}

void strokeRoundedRectInsideDashed(QPainter& painter, const QRectF& rect, double radius, const QColor& color,
                                   double width, const std::vector<double>& dashPoints, double phase,
                                   Qt::PenCapStyle cap) {
    const double half = width / 2;
    QPen pen(color, width);
    pen.setCapStyle(cap);
    pen.setJoinStyle(Qt::MiterJoin);
    pen.setMiterLimit(10);
    // Qt counts dashes in pen widths.
    QList<qreal> pattern;
    for (double d : dashPoints) pattern << d / width;
    if (pattern.size() % 2 == 1) pattern << pattern.back();
    if (!pattern.isEmpty()) {
        pen.setDashPattern(pattern);
        pen.setDashOffset(phase / width);
    }
    painter.strokePath(continuousRoundedRect(rect.adjusted(half, half, -half, -half), std::max(radius - half, 0.0)),
                       pen);
}

// ---- Kept pictures ----------------------------------------------------------

void GuideKeptPicture::paint(QPainter& painter, const QRectF& bounds, Key key, bool inMotion,
                             const std::function<void(QPainter&)>& draw) {
    const QTransform t = painter.deviceTransform();
    // A translucent painter fades each part on its own (a card's shadow shows
    // through its fill): a picture would fade them as one.
    if (t.type() > QTransform::TxScale || t.m11() != t.m22() || t.m11() <= 0 || painter.opacity() < 1) {
        draw(painter);
        return;
    }
    const QRectF device = t.mapRect(bounds);
    const QPointF corner(std::floor(device.left()), std::floor(device.top()));
    const QPointF fraction = device.topLeft() - corner;
    const bool samePlace = std::abs(t.m11() - scale_) < 1e-6 && std::abs(fraction.x() - fraction_.x()) < 1e-3 &&
                           std::abs(fraction.y() - fraction_.y()) < 1e-3;
    if (image_.isNull() || key != key_ || (!inMotion && !samePlace)) {
        const qreal ratio = pixelRatioOf(painter);
        const QSize pixels(static_cast<int>(std::ceil(device.width() + fraction.x())) + 1,
                           static_cast<int>(std::ceil(device.height() + fraction.y())) + 1);
        if (image_.size() != pixels) image_ = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
        image_.setDevicePixelRatio(ratio);
        image_.fill(Qt::transparent);
        {
            // The painter's own coordinates, moved so that `corner` is the picture's first pixel.
            QPainter picture(&image_);
            picture.setRenderHints(painter.renderHints());
            picture.setTransform(painter.worldTransform() *
                                 QTransform::fromTranslate(-corner.x() / ratio, -corner.y() / ratio));
            draw(picture);
        }
        key_ = std::move(key);
        scale_ = t.m11();
        fraction_ = fraction;
        area_ = t.inverted().mapRect(QRectF(corner, QSizeF(pixels))).translated(-bounds.topLeft());
        ++drawings_;
    }
    drawImageInto(painter, area_.translated(bounds.topLeft()), image_, inMotion);
}

// ---- Blur ---------------------------------------------------------------

double blurSigmaForRadius(double radius) { return std::max(radius, 0.0) / 2; }

namespace {

struct MaskKey {
    BlurShape shape;
    int width, height;
    int cornerHundredths, blurHundredths;
    bool operator<(const MaskKey& o) const {
        return std::tie(shape, width, height, cornerHundredths, blurHundredths) <
               std::tie(o.shape, o.width, o.height, o.cornerHundredths, o.blurHundredths);
    }
};

// One mask may be painted in several colours on each frame (two buttons of
// one size): the last few tints are kept, the latest first.
constexpr std::size_t kTintsKept = 4;

struct Mask {
    QImage alpha;  // Alpha8, padded by `pad` pixels on each side
    int pad = 0;
    std::vector<std::pair<QColor, QImage>> tints;
};

std::map<MaskKey, Mask>& maskCache() {
    static std::map<MaskKey, Mask> cache;
    return cache;
}
std::size_t maskMisses = 0;

// Widths of three box blurs that together approximate a Gaussian of `sigma`.
std::array<int, 3> boxesForGauss(double sigma) {
    constexpr int n = 3;
    const double ideal = std::sqrt(12 * sigma * sigma / n + 1);
    int lower = static_cast<int>(std::floor(ideal));
    if (lower % 2 == 0) --lower;
    const int upper = lower + 2;
    const double m = (12 * sigma * sigma - n * lower * lower - 4 * n * lower - 3 * n) / (-4.0 * lower - 4);
    const int count = static_cast<int>(std::lround(m));
    std::array<int, 3> sizes{};
    for (int i = 0; i < n; ++i) sizes[i] = i < count ? lower : upper;
    return sizes;
}

void boxBlurLine(const float* in, float* out, int length, int stride, int radius) {
    const float scale = 1.0f / static_cast<float>(2 * radius + 1);
    float sum = 0;
    for (int i = -radius; i <= radius; ++i)
        if (i >= 0 && i < length) sum += in[i * stride];
    for (int i = 0; i < length; ++i) {
        out[i * stride] = sum * scale;
        const int add = i + radius + 1, drop = i - radius;
        if (add < length) sum += in[add * stride];
        if (drop >= 0) sum -= in[drop * stride];
    }
}

void gaussianBlur(std::vector<float>& data, int width, int height, double sigma) {
    if (sigma < 0.3) return;
    std::vector<float> scratch(data.size());
    for (int box : boxesForGauss(sigma)) {
        const int radius = (box - 1) / 2;
        if (radius <= 0) continue;
        for (int y = 0; y < height; ++y) boxBlurLine(&data[y * width], &scratch[y * width], width, 1, radius);
        for (int x = 0; x < width; ++x) boxBlurLine(&scratch[x], &data[x], height, width, radius);
    }
}

Mask makeMask(BlurShape shape, int width, int height, double cornerPx, double blurPx) {
    const double sigma = blurSigmaForRadius(blurPx);
    const int pad = static_cast<int>(std::ceil(3 * sigma)) + 1;
    const int w = width + 2 * pad, h = height + 2 * pad;
    QImage shapeImage(w, h, QImage::Format_ARGB32_Premultiplied);
    shapeImage.fill(Qt::transparent);
    {
        QPainter p(&shapeImage);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF r(pad, pad, width, height);
        QPainterPath path;
        if (shape == BlurShape::Ellipse)
            path.addEllipse(r);
        else
            path = continuousRoundedRect(r, cornerPx);
        p.fillPath(path, Qt::white);
    }
    std::vector<float> alpha(static_cast<std::size_t>(w) * h);
    for (int y = 0; y < h; ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(shapeImage.constScanLine(y));
        for (int x = 0; x < w; ++x) alpha[y * w + x] = static_cast<float>(qAlpha(line[x]));
    }
    gaussianBlur(alpha, w, h, sigma);
    Mask mask;
    mask.pad = pad;
    mask.alpha = QImage(w, h, QImage::Format_Alpha8);
    for (int y = 0; y < h; ++y) {
        uchar* line = mask.alpha.scanLine(y);
        for (int x = 0; x < w; ++x) line[x] = static_cast<uchar>(std::clamp(std::lround(alpha[y * w + x]), 0L, 255L));
    }
    return mask;
}

// A pixel's tint depends on its coverage alone: worked out once per level.
std::array<QRgb, 256> tintLevels(const QColor& color) {
    const QColor rgb = color.toRgb();
    const float a = rgb.alphaF(), r = rgb.redF(), g = rgb.greenF(), b = rgb.blueF();
    std::array<QRgb, 256> levels;
    for (int level = 0; level < 256; ++level) {
        const float coverage = a * level;  // 0…255
        levels[level] = qRgba(static_cast<int>(r * coverage + 0.5f), static_cast<int>(g * coverage + 0.5f),
                              static_cast<int>(b * coverage + 0.5f), static_cast<int>(coverage + 0.5f));
    }
    return levels;
}

const QImage& tint(Mask& mask, const QColor& color) {
    auto& tints = mask.tints;
    const auto kept = std::find_if(tints.begin(), tints.end(), [&](const auto& t) { return t.first == color; });
    if (kept != tints.end()) {
        std::rotate(tints.begin(), kept, kept + 1);
        return tints.front().second;
    }
    // A colour that changes on every frame (a press darkening a button)
    // overwrites the oldest tint's pixels instead of allocating new ones.
    QImage pixels;
    if (tints.size() >= kTintsKept) {
        pixels = std::move(tints.back().second);
        tints.pop_back();
    }
    if (pixels.size() != mask.alpha.size()) pixels = QImage(mask.alpha.size(), QImage::Format_ARGB32_Premultiplied);
    tints.insert(tints.begin(), {color, std::move(pixels)});
    QImage& tinted = tints.front().second;
    const auto levels = tintLevels(color);
    for (int y = 0; y < mask.alpha.height(); ++y) {
        const uchar* in = mask.alpha.constScanLine(y);
        auto* out = reinterpret_cast<QRgb*>(tinted.scanLine(y));
        for (int x = 0; x < mask.alpha.width(); ++x) out[x] = levels[in[x]];
    }
    return tinted;
}

// ---- Shape masks: the scenes' fills and outlines, drawn again on every frame,
// are copied from their coverage (one colour each, so a fade is the same as
// Qt's). The shape lands on a quarter of a pixel of where Qt would put it.

constexpr int kFractionSteps = 4;
constexpr std::size_t kShapeCacheLimit = 256;
// Keys only: a few cycles of every scene's animations.
constexpr std::size_t kSeenShapesLimit = 4096;

struct ShapeKey {
    int width, height;  // hundredths of a device pixel
    int radius, line;   // likewise
    int fractionX, fractionY;
    auto operator<=>(const ShapeKey&) const = default;
};

bool paintShapeMask(QPainter& painter, const QRectF& rect, double radius, double line, const QColor& color) {
    const QTransform t = painter.deviceTransform();
    if (t.type() > QTransform::TxScale || t.m11() != t.m22() || t.m11() <= 0 || rect.isEmpty()) return false;
    if (color.alpha() == 0) return true;
    const double k = t.m11();
    const QRectF device = t.mapRect(rect);
    const int pad = static_cast<int>(std::ceil(line * k / 2)) + 1;
    QPointF corner(std::floor(device.left()), std::floor(device.top()));
    QPointF fraction = device.topLeft() - corner;
    auto step = [](double f) { return static_cast<int>(std::lround(f * kFractionSteps)); };
    const int fx = step(fraction.x()), fy = step(fraction.y());
    const ShapeKey key{static_cast<int>(std::lround(device.width() * 100)),
                       static_cast<int>(std::lround(device.height() * 100)),
                       static_cast<int>(std::lround(radius * k * 100)),
                       static_cast<int>(std::lround(line * k * 100)),
                       fx,
                       fy};
    static std::map<ShapeKey, Mask> cache;
    // Shapes seen once: a shape that grows or shrinks with an animation has a
    // new size on every frame and is never seen again, so it is drawn and
    // tinted in reused buffers and kept only when it comes back.
    static std::set<ShapeKey> seenOnce;
    auto kept = cache.find(key);
    if (kept == cache.end()) {
        const QSizeF size(device.width(), device.height());
        const QPointF at(pad + static_cast<double>(fx) / kFractionSteps,
                         pad + static_cast<double>(fy) / kFractionSteps);
        static std::vector<QRgb> scratch;
        const int w = static_cast<int>(std::ceil(size.width())) + 2 * pad + 2;
        const int h = static_cast<int>(std::ceil(size.height())) + 2 * pad + 2;
        const int stride = w * static_cast<int>(sizeof(QRgb));
        scratch.assign(static_cast<std::size_t>(w) * h, 0);
        QImage shape(reinterpret_cast<uchar*>(scratch.data()), w, h, stride, QImage::Format_ARGB32_Premultiplied);
        {
            QPainter sp(&shape);
            sp.setRenderHint(QPainter::Antialiasing);
            sp.translate(at);
            sp.scale(k, k);
            const auto path = continuousRoundedRect(QRectF(QPointF(0, 0), rect.size()), radius);
            if (line > 0) {
                QPen pen(Qt::white, line);
                pen.setJoinStyle(Qt::MiterJoin);
                sp.strokePath(path, pen);
            } else {
                sp.fillPath(path, Qt::white);
            }
        }
        if (seenOnce.insert(key).second) {
            if (seenOnce.size() > kSeenShapesLimit) seenOnce = {key};
            static std::vector<QRgb> tintedScratch;
            tintedScratch.resize(scratch.size());
            const auto levels = tintLevels(color);
            for (std::size_t i = 0; i < scratch.size(); ++i) tintedScratch[i] = levels[qAlpha(scratch[i])];
            const QImage tinted(reinterpret_cast<const uchar*>(tintedScratch.data()), w, h, stride,
                                QImage::Format_ARGB32_Premultiplied);
            const QRectF pixels(corner - QPointF(pad, pad), QSizeF(w, h));
            drawImageInto(painter, t.inverted().mapRect(pixels), tinted);
            return true;
        }
        if (cache.size() >= kShapeCacheLimit) cache.clear();
        kept = cache.emplace(key, Mask{shape.convertToFormat(QImage::Format_Alpha8), pad, {}}).first;
    }
    Mask& mask = kept->second;
    const QImage& tinted = tint(mask, color);
    // The mask's first pixel sits `pad` pixels before the shape's corner pixel.
    const QRectF pixels(corner - QPointF(pad, pad), QSizeF(tinted.size()));
    drawImageInto(painter, t.inverted().mapRect(pixels), tinted);
    return true;
}

}  // namespace

void paintBlurredShape(QPainter& painter, BlurShape shape, const QRectF& rect, double cornerRadius, const QColor& color,
                       double blurRadius) {
    if (rect.isEmpty() || color.alpha() == 0) return;
    const qreal ratio = cacheRatioOf(painter);
    const int width = std::max(1, static_cast<int>(std::lround(rect.width() * ratio)));
    const int height = std::max(1, static_cast<int>(std::lround(rect.height() * ratio)));
    const MaskKey key{shape, width, height, static_cast<int>(std::lround(cornerRadius * ratio * 100)),
                      static_cast<int>(std::lround(blurRadius * ratio * 100))};
    Mask& mask = remembered(maskCache(), key, [&] {
        ++maskMisses;
        return makeMask(shape, width, height, cornerRadius * ratio, blurRadius * ratio);
    });
    const QImage& tinted = tint(mask, color);
    const double pad = mask.pad / ratio;
    // A blur moved by less than half a pixel looks the same: snapped to whole
    // pixels it is a plain copy.
    drawImageInto(painter, rect.adjusted(-pad, -pad, pad, pad), tinted, true);
}

std::size_t blurMaskCacheMisses() { return maskMisses; }

// ---- Colour -----------------------------------------------------------------

QColor mixColors(const QColor& from, const QColor& to, double amount) {
    using Traits = AnimatableTraits<QColor>;
    auto a = Traits::toVector(from);
    const auto b = Traits::toVector(to);
    for (std::size_t i = 0; i < a.size(); ++i) a[i] += (b[i] - a[i]) * std::clamp(amount, 0.0, 1.0);
    return Traits::fromVector(a);
}

QColor adjustBrightness(const QColor& color, double amount) {
    const QColor c = color.toRgb();
    auto channel = [amount](float v) { return static_cast<float>(std::clamp(v + amount, 0.0, 1.0)); };
    return QColor::fromRgbF(channel(c.redF()), channel(c.greenF()), channel(c.blueF()), c.alphaF());
}

void paintThinMaterial(QPainter& painter, const QPainterPath& area, GuideColorScheme scheme) {
    // Light: a milky white veil; dark: a smoky grey one. Both leave the
    // backdrop's colours visible underneath.
    const QColor veil = scheme == GuideColorScheme::Dark ? srgb(0.14, 0.14, 0.15, 0.62) : srgb(1, 1, 1, 0.58);
    painter.fillPath(area, veil);
}

// ---- Text ----------------------------------------------------------------------

QFont guideFont(double size, QFont::Weight weight, FontDesign design) {
    QFont font;
    font.setPixelSize(std::max(1, static_cast<int>(std::lround(size))));
    font.setWeight(weight);
    if (design == FontDesign::Rounded) font.setStyleHint(QFont::SansSerif, QFont::PreferAntialias);
    font.setKerning(true);
    return font;
}

namespace {

// Scenes lay their texts out again on every frame: measuring is remembered per
// text, font and width.
using TextKey = std::tuple<QString, QString, double, double>;

OneLineText measureOneLine(const QString& text, const QFont& font, double maxWidth, double minimumScale) {
    OneLineText out{text, font, 0, 0};
    const int size = font.pixelSize() > 0 ? font.pixelSize() : 13;
    const int smallest = std::max(1, static_cast<int>(std::ceil(size * minimumScale - 1e-9)));
    for (int px = size; px >= smallest; --px) {
        QFont candidate = font;
        candidate.setPixelSize(px);
        const QFontMetricsF metrics(candidate);
        const double width = metrics.horizontalAdvance(text);
        out.font = candidate;
        out.height = metrics.height();
        if (width <= maxWidth + 0.01) {
            out.width = width;
            return out;
        }
    }
    const QFontMetricsF metrics(out.font);
    out.text = metrics.elidedText(text, Qt::ElideRight, maxWidth);
    out.width = metrics.horizontalAdvance(out.text);
    return out;
}

}  // namespace

OneLineText fitOneLine(const QString& text, const QFont& font, double maxWidth, double minimumScale) {
    static std::map<TextKey, OneLineText> cache;
    return remembered(cache, TextKey{text, font.key(), maxWidth, minimumScale},
                      [&] { return measureOneLine(text, font, maxWidth, minimumScale); });
}

namespace {
QTextOption wrapping(Qt::Alignment alignment) {
    QTextOption option(alignment);
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    return option;
}
}  // namespace

// Measured by the same layout that drawWrappedText paints with (breaks at word
// boundaries, inside a word only when it alone is too wide), so the painted
// text never runs past the height measured for it.
double wrappedTextHeight(const QString& text, const QFont& font, double width) {
    if (text.isEmpty()) return 0;
    static std::map<TextKey, double> cache;
    return remembered(cache, TextKey{text, font.key(), width, 0}, [&] {
        QImage scratch(1, 1, QImage::Format_ARGB32_Premultiplied);
        QPainter painter(&scratch);
        painter.setFont(font);
        return painter
            .boundingRect(QRectF(0, 0, std::max(width, 1.0), 1e6), text, wrapping(Qt::AlignLeft | Qt::AlignTop))
            .height();
    });
}

double naturalTextWidth(const QString& text, const QFont& font) {
    static std::map<TextKey, double> cache;
    return remembered(cache, TextKey{text, font.key(), 0, 0},
                      [&] { return QFontMetricsF(font).horizontalAdvance(text); });
}

void drawWrappedText(QPainter& painter, const QRectF& rect, const QString& text, const QFont& font, const QColor& color,
                     Qt::Alignment alignment) {
    painter.save();
    painter.setFont(font);
    painter.setPen(color);
    painter.drawText(QRectF(rect.left(), rect.top(), rect.width(), std::max(rect.height(), 1e6)), text,
                     wrapping(alignment | Qt::AlignTop));
    painter.restore();
}

void drawOneLine(QPainter& painter, const QRectF& rect, const OneLineText& line, const QColor& color,
                 Qt::Alignment alignment) {
    painter.save();
    painter.setFont(line.font);
    painter.setPen(color);
    painter.drawText(rect, static_cast<int>(alignment) | Qt::TextSingleLine, line.text);
    painter.restore();
}

// ---- Symbols --------------------------------------------------------------------

void drawSymbol(QPainter& painter, std::string_view symbol, QPointF center, double fontSize, const QColor& color) {
    static std::map<std::tuple<std::string, int, QRgb, int>, QPixmap> cache;
    const double side = fontSize * kSymbolScale;
    const qreal ratio = cacheRatioOf(painter);
    const int px = std::max(1, static_cast<int>(std::lround(side * ratio)));
    const auto key = std::make_tuple(std::string(symbol), px, color.rgba(), static_cast<int>(ratio * 100));
    const QPixmap& pixmap = remembered(cache, key, [&] { return symbolPixmap(symbol, px, color, 1.0); });
    drawPixmapInto(painter, QRectF(center.x() - side / 2, center.y() - side / 2, side, side), pixmap);
}

QPixmap appIconPixmap(int side, qreal devicePixelRatio) {
    static std::map<std::pair<int, int>, QPixmap> cache;
    const auto key = std::make_pair(side, static_cast<int>(devicePixelRatio * 100));
    auto it = cache.find(key);
    if (it == cache.end()) it = cache.emplace(key, applicationIcon().pixmap(QSize(side, side), devicePixelRatio)).first;
    return it->second;
}

void drawAppIcon(QPainter& painter, const QRectF& rect) {
    const QPixmap icon = appIconPixmap(static_cast<int>(std::ceil(rect.width())), cacheRatioOf(painter));
    drawPixmapInto(painter, rect, icon);
}

// ---- Transitions -------------------------------------------------------------------

void scaleAbout(QPainter& painter, const QRectF& rect, double scale, QPointF anchor) {
    if (scale == 1) return;
    const QPointF pivot(rect.left() + anchor.x() * rect.width(), rect.top() + anchor.y() * rect.height());
    painter.translate(pivot);
    painter.scale(scale, scale);
    painter.translate(-pivot);
}

QRectF scaledAbout(const QRectF& area, const QRectF& rect, double scale) {
    const QPointF pivot = rect.center();
    return QRectF(pivot + (area.topLeft() - pivot) * scale, pivot + (area.bottomRight() - pivot) * scale);
}

void applyTransitionEffect(QPainter& painter, const TransitionEffect& effect, const QRectF& itemRect) {
    painter.translate(effect.offsetFor(itemRect.size()));
    scaleAbout(painter, itemRect, effect.scale, effect.scaleAnchor);
    painter.setOpacity(painter.opacity() * effect.opacity);
}

}  // namespace vt
