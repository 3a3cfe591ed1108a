#pragma once

#include <filesystem>

namespace vt {

// Turns a PDF, one page per slide, into one JPEG file per page: "<n>.jpeg" with
// n the page number counted from 1, the page's media box on white, quality 85.
class PDFManager {
  public:
    // Rendering pixels per PDF point: a 16:9 slide (960 x 540 pt) becomes
    // 1920 x 1080, about the long side of a phone screen, so the phone shows
    // it full-screen without upscaling and small text stays sharp; a higher
    // density would only cost time and bytes on the way to the phone.
    static constexpr double kPixelsPerPoint = 2.0;
    // Longest image side in pixels. An unusually large page is scaled down to
    // this so one page cannot take gigabytes of memory (and stays inside
    // JPEG's 65,535-pixel limit); 4096 is twice a phone screen's long side.
    static constexpr int kMaxImageSide = 4096;
    // Pages are rendered on at most this many threads, one document each. The
    // export runs while a presenter waits for the phone; beyond four threads
    // the per-thread parsing of the document eats the gain on slide decks.
    static constexpr unsigned kMaxRenderThreads = 4;

    // Writes the images into `outputDirectory` (which must exist) and then
    // deletes the PDF. Never fails to its caller: every problem is logged on
    // the presentation channel, a page that fails is skipped (leaving a gap
    // in the numbers), and a PDF that cannot be opened is left in place.
    // Files are written and lines logged in page order whatever the threads.
    static void convertPDFToImages(const std::filesystem::path& pdfURL,
                                   const std::filesystem::path& outputDirectory);
    // The same with a chosen number of render threads (at least one).
    static void convertPDFToImages(const std::filesystem::path& pdfURL,
                                   const std::filesystem::path& outputDirectory, unsigned renderThreads);

    // min(hardware threads, kMaxRenderThreads), at least one.
    static unsigned defaultRenderThreads();
};

}  // namespace vt
