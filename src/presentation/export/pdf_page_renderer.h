#pragma once

#include <memory>

namespace vt {

// Draws the pages of one PDF document, one after another, into a bitmap it
// keeps from page to page: pages of one size (nearly every deck) reuse the
// same memory, so a long deck of big pages neither allocates, clears nor
// copies a picture per page. One per thread: a poppler document must not be
// shared between threads.
class PDFPageRenderer {
public:
    // The page last drawn: 3 bytes a pixel in the order red, green, blue
    // (TurboJPEG's TJPF_RGB, which it takes as it is); rows `stride` bytes
    // apart, top row first. Valid until the next render or the renderer's end.
    struct Bitmap {
        const unsigned char* pixels = nullptr;
        int width = 0;
        int height = 0;
        int stride = 0;
    };
    enum class Outcome { noPage, failed, drawn };

    // A renderer for the PDF file open at `fd` (a regular file), which it
    // reads through a duplicate of its own, by position, so renderers on
    // other threads may share the descriptor; nullptr when poppler cannot
    // open the document. The PDF is read page by page as it is drawn, never
    // held in memory whole.
    static std::unique_ptr<PDFPageRenderer> open(int fd);
    ~PDFPageRenderer();
    PDFPageRenderer(const PDFPageRenderer&) = delete;
    PDFPageRenderer& operator=(const PDFPageRenderer&) = delete;

    int pageCount() const;

    // Draws the page at `index` (from 0): its whole media box, turned by the
    // page's rotation, on white, with content outside the crop box left
    // white, scaled so that its longer side is `longestSide` pixels.
    // noPage: the document has no page there; failed: the page cannot be
    // drawn (no usable size, or no memory for the bitmap).
    Outcome render(int index, int longestSide, Bitmap& bitmap);

private:
    struct State;
    explicit PDFPageRenderer(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace vt
