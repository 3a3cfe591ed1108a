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
#include <splash/SplashBitmap.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <utility>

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

}  // namespace

struct PDFPageRenderer::State {
    std::unique_ptr<GooFile> file;  // outlives the document, which reads it
    std::unique_ptr<PDFDoc> doc;
    std::unique_ptr<SplashOutputDev> output;
};

PDFPageRenderer::PDFPageRenderer(std::unique_ptr<State> state) : state_(std::move(state)) {}

PDFPageRenderer::~PDFPageRenderer() = default;

std::unique_ptr<PDFPageRenderer> PDFPageRenderer::open(int fd) {
    setUpPoppler();
    auto state = std::make_unique<State>();
    const int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (own < 0) return nullptr;
    try {
        state->file = GooFile::open(own);  // closes `own` when it goes
    } catch (...) {
        ::close(own);
        throw;
    }
    if (!state->file) {
        ::close(own);
        return nullptr;
    }
    const Goffset size = state->file->size();
    if (size <= 0) return nullptr;
    // The document owns the stream; the stream reads the file with pread.
    state->doc = std::make_unique<PDFDoc>(new FileStream(state->file.get(), 0, false, size, Object(objNull)));
    if (!state->doc->isOk()) return nullptr;

    // White paper; anti-aliased shapes and text, as
    // poppler's own page renderer and pdftoppm draw them.
    SplashColor white;
    std::fill(std::begin(white), std::end(white), static_cast<unsigned char>(0xff));
    state->output = std::make_unique<SplashOutputDev>(splashModeRGB8, 4, false, white);
    state->output->setFontAntialias(true);
    state->output->setVectorAntialias(true);
    state->output->startDoc(state->doc.get());
    return std::unique_ptr<PDFPageRenderer>(new PDFPageRenderer(std::move(state)));
}

int PDFPageRenderer::pageCount() const { return std::max(0, state_->doc->getNumPages()); }

PDFPageRenderer::Outcome PDFPageRenderer::render(int index, int longestSide, Bitmap& bitmap) {
    if (index < 0 || index >= pageCount()) return Outcome::noPage;
    const int number = index + 1;
    Page* page = state_->doc->getPage(number);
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
    state_->doc->displayPageSlice(state_->output.get(), number, dpi, dpi, 0, /*useMediaBox=*/true, clipToCropBox,
                                  /*printing=*/false, 0, 0, pixelsWide, pixelsHigh);

    // poppler falls back to a 1 x 1 bitmap when it gets no memory for the page.
    SplashBitmap* drawn = state_->output->getBitmap();
    if (!drawn || !drawn->getDataPtr() || drawn->getWidth() != pixelsWide || drawn->getHeight() != pixelsHigh ||
        drawn->getMode() != splashModeRGB8)
        return Outcome::failed;
    bitmap = Bitmap{drawn->getDataPtr(), pixelsWide, pixelsHigh, drawn->getRowSize()};
    return Outcome::drawn;
}

}  // namespace vt
