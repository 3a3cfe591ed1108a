#pragma once

#include <cstddef>
#include <memory>

namespace vt {

// Draws the pages of one PDF document, one after another, into a bitmap it
// keeps from page to page: pages of one size (nearly every deck) reuse the
// same memory, so a long deck of big pages neither allocates nor copies a
// picture per page. One per thread: a poppler document must not be
// shared between threads.
class PDFPageRenderer {
public:
    // The page last drawn, not yet laid on the paper: 3 bytes a pixel in the
    // order red, green, blue, rows `stride` bytes apart, top row first, and
    // beside them how much each pixel covers the paper (`alpha`, one byte a
    // pixel, rows `alphaStride` apart; 0 where nothing was drawn). The page on
    // white is each colour over white by its alpha (rowsOnWhite). Left like
    // this, the page costs one pass less: poppler would otherwise lay the whole
    // bitmap on white in a pass of its own before the encoder reads it again.
    // Valid until the next render or the renderer's end.
    struct Bitmap {
        const unsigned char* pixels = nullptr;
        const unsigned char* alpha = nullptr;
        int width = 0;
        int height = 0;
        int stride = 0;
        int alphaStride = 0;

        // Rows [first, first + count) of the page on white, 3 bytes a pixel,
        // into `out` (rows `outStride` bytes apart).
        void rowsOnWhite(int first, int count, unsigned char* out, int outStride) const;
    };
    enum class Outcome { noPage, failed, drawn };

    // A renderer for the PDF file open at `fd` (a regular file), which it
    // reads through a duplicate of its own, by position, so renderers on
    // other threads may share the descriptor; nullptr when poppler cannot
    // open the document. The PDF is read page by page as it is drawn, never
    // held in memory whole.
    //
    // poppler and the libraries only it needs live in a module of their own
    // (kModuleName), loaded with the first document: an application that
    // never exports does not carry them. nullptr, logged once, when the
    // module cannot be loaded.
    static std::unique_ptr<PDFPageRenderer> open(int fd);
    virtual ~PDFPageRenderer() = default;
    PDFPageRenderer(const PDFPageRenderer&) = delete;
    PDFPageRenderer& operator=(const PDFPageRenderer&) = delete;

    virtual int pageCount() const = 0;

    // A rough measure of the work of drawing a page, without drawing it: the
    // stored bytes of its content streams (its drawing operators) and of the
    // images and forms its resources name.
    struct DrawingWeight {
        std::size_t contentBytes = 0;
        std::size_t resourceBytes = 0;
        std::size_t total() const { return contentBytes + resourceBytes; }
    };
    // The weight of the page at `index`; zeros when there is no such page.
    virtual DrawingWeight drawingWeight(int index) = 0;

    // Draws the page at `index` (from 0): its whole media box, turned by the
    // page's rotation, with content outside the crop box left bare (white once
    // laid on the paper), scaled so that its longer side is `longestSide`
    // pixels.
    // noPage: the document has no page there; failed: the page cannot be
    // drawn (no usable size, or no memory for the bitmap).
    virtual Outcome render(int index, int longestSide, Bitmap& bitmap) = 0;

    // The module's file name, found through the executable's run path (the
    // build tree's module folder, or lib/vantorelle-desktop beside an
    // installed executable), and the function it exports: the renderer
    // for `fd` as open() describes it, or nullptr.
    static constexpr char kModuleName[] = "libvt_pdf_renderer.so";
    static constexpr char kOpenFunctionName[] = "vt_open_pdf_page_renderer";
    using OpenFunction = PDFPageRenderer* (*)(int fd);

protected:
    PDFPageRenderer() = default;
};

}  // namespace vt
