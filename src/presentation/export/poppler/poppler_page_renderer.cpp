// The PDF renderer module (libvt_pdf_renderer.so): the only code that uses
// poppler, loaded by PDFPageRenderer::open with the first document.
#include "presentation/export/pdf_page_renderer.h"

#include <Error.h>
#include <GfxState.h>
#include <GlobalParams.h>
#include <Object.h>
#include <PDFDoc.h>
#include <Page.h>
#include <SplashOutputDev.h>
#include <Stream.h>
#include <fcntl.h>
#include <goo/gfile.h>
#include <splash/Splash.h>
#include <splash/SplashBitmap.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <mutex>
#include <utility>
#include <vector>

namespace vt {

namespace {

// poppler keeps its settings (font look-up, character maps) in one object for
// the whole process; it is made on first use and kept, so later exports do not
// set it up again. poppler reports syntax trouble of damaged files on stderr;
// the outcome of each page is what the caller logs.
//
// The first graphics state of the process also makes poppler's shared colour
// profiles, without a lock: two threads starting their first pages at once
// could free a profile twice. Making one state here, before any thread draws,
// leaves only reads for them, and costs no drawing.
void setUpPoppler() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (!globalParams) globalParams = std::make_unique<GlobalParams>();
        setErrorCallback([](ErrorCategory, Goffset, const char*) {});
        const PDFRectangle page(0, 0, 1, 1);
        const GfxState profilesMade(72, 72, &page, 0, true);
    });
}

// poppler's FileStream, reading ahead: a stream read straight on reads
// twice as much each time, up to kMaxRead, instead of poppler's 256 bytes a
// system call, which cost a 50 MB document of photographs 200,000 calls and a
// tenth of its conversion time. After a jump it starts small again, so the
// many small objects of a document still cost one small read each. Positions,
// limits, reset and close behave as in FileStream.
class ReadAheadFileStream final : public BaseStream {
public:
    ReadAheadFileStream(GooFile* file, Goffset start, bool limited, Goffset length, Object&& dict)
        : BaseStream(std::move(dict), length),
          file_(file),
          start_(start),
          limited_(limited),
          offset_(start),
          position_(start) {}
    ~ReadAheadFileStream() override { close(); }

    BaseStream* copy() override { return new ReadAheadFileStream(file_, start_, limited_, length, dict.copy()); }
    Stream* makeSubStream(Goffset start, bool limited, Goffset length, Object&& dict) override {
        return new ReadAheadFileStream(file_, start, limited, length, std::move(dict));
    }
    StreamKind getKind() const override { return strWeird; }
    void reset() override {
        savedOffset_ = offset_;
        saved_ = true;
        offset_ = start_;
        restartAt(start_);
    }
    void close() override {
        if (!saved_) return;
        offset_ = savedOffset_;
        saved_ = false;
    }
    int getChar() override { return (next_ >= end_ && !fill()) ? EOF : (*next_++ & 0xff); }
    int lookChar() override { return (next_ >= end_ && !fill()) ? EOF : (*next_ & 0xff); }
    Goffset getPos() override { return position_ + (next_ - buffer_.data()); }
    void setPos(Goffset pos, int dir) override {
        if (dir >= 0) {
            offset_ = pos;
        } else {
            const Goffset size = file_->size();
            offset_ = size - std::min(pos, size);
        }
        restartAt(offset_);
    }
    Goffset getStart() override { return start_; }
    void moveStart(Goffset delta) override {
        start_ += delta;
        restartAt(start_);
    }
    int getUnfilteredChar() override { return getChar(); }
    void unfilteredReset() override { reset(); }

private:
    static constexpr int kFirstRead = 256;
    static constexpr int kMaxRead = 64 * 1024;

    bool hasGetChars() override { return true; }
    int getChars(int nChars, unsigned char* out) override {
        int n = 0;
        while (n < nChars) {
            if (next_ >= end_ && !fill()) break;
            const int m = static_cast<int>(std::min<std::ptrdiff_t>(end_ - next_, nChars - n));
            std::memcpy(out + n, next_, static_cast<std::size_t>(m));
            next_ += m;
            n += m;
        }
        return n;
    }

    // The buffer is empty and the next read starts at `position`, small.
    void restartAt(Goffset position) {
        position_ = position;
        readSize_ = kFirstRead;
        next_ = end_ = buffer_.data();
    }

    bool fill() {
        const bool straightOn = end_ != buffer_.data();
        position_ += end_ - buffer_.data();
        next_ = end_ = buffer_.data();
        if (straightOn) readSize_ = std::min(readSize_ * 2, kMaxRead);
        if (limited_ && position_ >= start_ + length) return false;
        int n = readSize_;
        if (limited_ && position_ + n > start_ + length) n = static_cast<int>(start_ + length - position_);
        if (buffer_.size() < static_cast<std::size_t>(n)) {
            buffer_.resize(static_cast<std::size_t>(n));
            next_ = end_ = buffer_.data();
        }
        n = file_->read(buffer_.data(), n, offset_);
        if (n <= 0) return false;
        offset_ += n;
        end_ = buffer_.data() + n;
        return true;
    }

    GooFile* file_;
    Goffset start_;
    bool limited_;
    Goffset offset_;    // where the next read starts in the file
    Goffset position_;  // the stream position of the buffer's first byte
    Goffset savedOffset_ = 0;
    bool saved_ = false;
    int readSize_ = kFirstRead;
    std::vector<char> buffer_;
    const char* next_ = nullptr;
    const char* end_ = nullptr;
};

// poppler fills a path, and the outline of a stroked one, through a list of
// crossings for every row of samples it covers (splashAASize rows to a row of
// pixels when anti-aliased), all made before the first pixel is drawn. A dense
// path, a chart's long jagged line say, makes tens of MB of them, and every
// render thread drawing such a page at the same time holds its own. A path
// whose crossings would take more than kPathBandBytes is therefore drawn in
// bands of rows, one after another, each clipped to its rows, so that a band's
// scan makes only the crossings of its own rows. Every pixel is still drawn
// once, in place and from the same samples, so the page comes out the same to
// the byte. poppler makes the path's outline anew for each band; there are
// never more bands than crossings per segment, so that work stays below the
// scan's own.
constexpr double kPathBandBytes = 8 << 20;
// poppler's crossing (SplashIntersect): four ints.
constexpr double kCrossingBytes = 4 * sizeof(int);

class BandingOutputDev final : public SplashOutputDev {
public:
    using SplashOutputDev::SplashOutputDev;

    void stroke(GfxState* state) override {
        drawInBands(state, true, [&] { SplashOutputDev::stroke(state); });
    }
    void fill(GfxState* state) override {
        drawInBands(state, false, [&] { SplashOutputDev::fill(state); });
    }
    void eoFill(GfxState* state) override {
        drawInBands(state, false, [&] { SplashOutputDev::eoFill(state); });
    }

private:
    template <typename Draw>
    void drawInBands(GfxState* state, bool stroked, const Draw& draw) {
        Splash* splash = getSplash();
        SplashBitmap* bitmap = getBitmap();
        const GfxPath* path = state->getPath();
        if (!splash || !bitmap || !path) return draw();

        // The rows the path's segments cross, from its points in device space
        // (a curve's control points bound the rows of the curve).
        const double* ctm = state->getCTM();
        double rows = 0;
        double segments = 0;
        double top = std::numeric_limits<double>::infinity();
        double bottom = -top;
        for (int i = 0; i < path->getNumSubpaths(); ++i) {
            const GfxSubpath* subpath = path->getSubpath(i);
            double previous = 0;
            for (int j = 0; j < subpath->getNumPoints(); ++j) {
                const double y = ctm[1] * subpath->getX(j) + ctm[3] * subpath->getY(j) + ctm[5];
                if (j > 0) rows += std::fabs(y - previous);
                previous = y;
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
            segments += std::max(0, subpath->getNumPoints() - 1);
        }
        // A stroke's outline has an edge on either side of each segment.
        const double crossings = rows * (getVectorAntialias() ? splashAASize : 1) * (stroked ? 2 : 1);
        const int height = bitmap->getHeight();
        top = std::max(top, 0.0);
        bottom = std::min(bottom, static_cast<double>(height));
        const double bands = std::min({std::ceil(crossings * kCrossingBytes / kPathBandBytes),
                                       std::floor(crossings / std::max(1.0, segments)), std::floor(bottom - top)});
        if (!(bands >= 2)) return draw();

        // The bands split the rows of the path's points evenly; the first and
        // last reach the bitmap's edges, so that together they cover every row
        // whatever the outline adds around the points.
        const int count = static_cast<int>(bands);
        int from = 0;
        for (int band = 1; band <= count; ++band) {
            const int to = band == count ? height : static_cast<int>(top + (bottom - top) * band / count);
            if (to <= from) continue;
            splash->saveState();
            splash->clipToRect(0, from, bitmap->getWidth(), to);
            draw();
            splash->restoreState();
            from = to;
        }
    }
};

}  // namespace

// A renderer of the module: the document, its file and poppler's drawing
// surface, kept from page to page.
class PopplerPageRenderer final : public PDFPageRenderer {
public:
    static std::unique_ptr<PopplerPageRenderer> open(int fd);

    int pageCount() const override;
    DrawingWeight drawingWeight(int index) override;
    Outcome render(int index, int longestSide, Bitmap& bitmap) override;

private:
    std::unique_ptr<GooFile> file_;  // outlives the document, which reads it
    std::unique_ptr<PDFDoc> doc_;
    std::unique_ptr<BandingOutputDev> output_;
};

std::unique_ptr<PopplerPageRenderer> PopplerPageRenderer::open(int fd) {
    setUpPoppler();
    auto renderer = std::make_unique<PopplerPageRenderer>();
    const int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (own < 0) return nullptr;
    try {
        renderer->file_ = GooFile::open(own);  // closes `own` when it goes
    } catch (...) {
        ::close(own);
        throw;
    }
    if (!renderer->file_) {
        ::close(own);
        return nullptr;
    }
    const Goffset size = renderer->file_->size();
    if (size <= 0) return nullptr;
    // The document owns the stream; the stream reads the file with pread.
    renderer->doc_ =
        std::make_unique<PDFDoc>(new ReadAheadFileStream(renderer->file_.get(), 0, false, size, Object(objNull)));
    if (!renderer->doc_->isOk()) return nullptr;

    // No paper colour: poppler then keeps each pixel's coverage instead of
    // laying the page on paper itself (see Bitmap). Anti-aliased shapes and
    // text, as poppler's own page renderer and pdftoppm draw them.
    renderer->output_ = std::make_unique<BandingOutputDev>(splashModeRGB8, 4, false, nullptr);
    renderer->output_->setFontAntialias(true);
    renderer->output_->setVectorAntialias(true);
    renderer->output_->startDoc(renderer->doc_.get());
    return renderer;
}

int PopplerPageRenderer::pageCount() const { return std::max(0, doc_->getNumPages()); }

namespace {

// The stored (usually compressed) length of a stream; 0 for anything else.
std::size_t streamBytes(const Object& stream) {
    if (!stream.isStream()) return 0;
    const Object length = stream.streamGetDict()->lookup("Length");
    if (length.isInt() && length.getInt() > 0) return static_cast<std::size_t>(length.getInt());
    if (length.isInt64() && length.getInt64() > 0) return static_cast<std::size_t>(length.getInt64());
    return 0;
}

}  // namespace

PDFPageRenderer::DrawingWeight PopplerPageRenderer::drawingWeight(int index) {
    DrawingWeight weight;
    if (index < 0 || index >= pageCount()) return weight;
    Page* page = doc_->getPage(index + 1);
    if (!page) return weight;
    const Object contents = page->getContents();
    if (contents.isArray()) {
        for (int i = 0; i < contents.arrayGetLength(); ++i) weight.contentBytes += streamBytes(contents.arrayGet(i));
    } else {
        weight.contentBytes = streamBytes(contents);
    }
    if (Dict* resources = page->getResourceDict()) {
        const Object xobjects = resources->lookup("XObject");
        if (xobjects.isDict())
            for (int i = 0; i < xobjects.dictGetLength(); ++i)
                weight.resourceBytes += streamBytes(xobjects.dictGetVal(i));
    }
    return weight;
}

PDFPageRenderer::Outcome PopplerPageRenderer::render(int index, int longestSide, Bitmap& bitmap) {
    if (index < 0 || index >= pageCount()) return Outcome::noPage;
    const int number = index + 1;
    Page* page = doc_->getPage(number);
    if (!page) return Outcome::noPage;

    double width = page->getMediaWidth();
    double height = page->getMediaHeight();
    if (!std::isfinite(width) || !std::isfinite(height) || !(width > 0) || !(height > 0) || longestSide < 1)
        return Outcome::failed;
    const int rotation = page->getRotate();
    if (rotation == 90 || rotation == 270) std::swap(width, height);

    // The longer side gets exactly `longestSide` pixels and the shorter one is
    // rounded up, the way pdftoppm's -scale-to sizes a page (but without
    // letting a rounding error in the last bit add a row).
    const double longer = std::max(width, height);
    const double dpi = 72.0 * longestSide / longer;
    const auto shorter = [&](double points) {
        const double pixels = points * longestSide / longer;
        return std::clamp(static_cast<int>(std::ceil(pixels - 1e-9 * longestSide)), 1, longestSide);
    };
    const int pixelsWide = width >= height ? longestSide : shorter(width);
    const int pixelsHigh = width >= height ? shorter(height) : longestSide;

    // The whole media box is drawn; only when the crop box is smaller is the
    // content clipped to it, which leaves the rest of the media box white.
    const bool clipToCropBox = !(*page->getCropBox() == *page->getMediaBox());
    doc_->displayPageSlice(output_.get(), number, dpi, dpi, 0, /*useMediaBox=*/true, clipToCropBox,
                           /*printing=*/false, 0, 0, pixelsWide, pixelsHigh);

    // poppler falls back to a 1 x 1 bitmap when it gets no memory for the page.
    SplashBitmap* drawn = output_->getBitmap();
    if (!drawn || !drawn->getDataPtr() || !drawn->getAlphaPtr() || drawn->getWidth() != pixelsWide ||
        drawn->getHeight() != pixelsHigh || drawn->getMode() != splashModeRGB8)
        return Outcome::failed;
    bitmap = Bitmap{drawn->getDataPtr(), drawn->getAlphaPtr(), pixelsWide,
                    pixelsHigh,          drawn->getRowSize(),  drawn->getAlphaRowSize()};
    return Outcome::drawn;
}

}  // namespace vt

// The module's one export (PDFPageRenderer::kOpenFunctionName). A failure to
// allocate reaches the caller as the exception it is.
extern "C" __attribute__((visibility("default"))) vt::PDFPageRenderer* vt_open_pdf_page_renderer(int fd) {
    return vt::PopplerPageRenderer::open(fd).release();
}
