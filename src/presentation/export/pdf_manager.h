#pragma once

#include <filesystem>

namespace vt {

// Turns a PDF, one page per slide, into one JPEG file per page: "<n>.jpeg" with
// n the page number counted from 1, the page's media box on white, quality 85,
// kLongestSide pixels on its longer side.
class PDFManager {
public:
    // Pixels on a page image's longer side, whatever the page measures in
    // points (the shorter side follows the page's proportions, rounded up).
    // The phone shows the slides, and 1920 is a phone screen's long side: a
    // slide fills the screen without being scaled up, so small text stays
    // sharp, and more pixels would only cost time and bytes on the way to the
    // phone. Sizing by points instead would make a 4:3 beamer slide
    // (363 x 272 pt) too small for the screen and a slide drawn at
    // 1920 x 1080 pt four times too big; now they become 1920 x 1439 and
    // 1920 x 1080.
    static constexpr int kLongestSide = 1920;
    // The render threads run this much nicer than the process (and as batch
    // work), so the presentation on screen never waits for an export.
    static constexpr int kRenderNiceness = 10;

    // Writes the images into `outputDirectory` (which must exist) and then
    // deletes the PDF. Never fails to its caller: every problem is logged on
    // the presentation channel, a page that fails is skipped (leaving a gap
    // in the numbers), and a PDF that cannot be opened is left in place.
    // Files are written and lines logged in page order whatever the threads.
    static void convertPDFToImages(const std::filesystem::path& pdfURL, const std::filesystem::path& outputDirectory);
    // The same with a chosen number of render threads (at least one).
    static void convertPDFToImages(const std::filesystem::path& pdfURL, const std::filesystem::path& outputDirectory,
                                   unsigned renderThreads);

    // One render thread per processor this process may use, up to
    // kMaxRenderThreads: the presenter waits for the previews on the phone,
    // and the threads' low priority keeps the presentation itself from
    // stuttering. Each thread holds a page bitmap, its alpha plane and its own
    // copy of the document (about 13 MB at 1920 px), so the cap keeps the
    // export's peak memory where it was with four threads.
    static constexpr unsigned kMaxRenderThreads = 4;
    static unsigned defaultRenderThreads();
};

}  // namespace vt
