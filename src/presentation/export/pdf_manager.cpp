#include "presentation/export/pdf_manager.h"

#include <malloc.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <condition_variable>
#include <cstddef>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

// libjpeg's header needs <cstdio> before it.
#include <jpeglib.h>

#include "core/desktop/file_url.h"
#include "core/log.h"
#include "core/posix_file.h"
#include "presentation/export/pdf_page_renderer.h"

namespace vt {

namespace {

constexpr int kJpegQuality = 85;
// Encoded pages finished ahead of the page being written are held until their
// turn; render threads take no new page while they add up to this much. A
// slide image is 0.1 to 1 MB, so this lets the threads run dozens of pages
// past one slow page, while a long deck never piles up in memory.
constexpr std::size_t kMaxWaitingBytes = std::size_t{16} << 20;

const LogChannel& log() { return LogChannel::presentation(); }

// The PDF file, opened for reading without following a link; none when it is
// not a regular file with content.
UniqueFd openPdfFile(const std::filesystem::path& path) {
    std::error_code error;
    auto file = openRegularFile(path, error);
    if (error || file.size == 0) return {};
    return std::move(file.fd);
}

struct PageResult {
    enum class Kind { fetchFailed, renderFailed, encodeFailed, encoded };
    Kind kind = Kind::fetchFailed;
    std::vector<unsigned char> jpeg;
};

// A render thread's JPEG encoder, kept from page to page with its output
// buffer. It lays the page on white a band of rows at a time, just before
// libjpeg takes those rows, so the bitmap is read once while the band is still
// in the cache; poppler's own pass over the whole page and a second read by the
// encoder would each cost a trip through memory per page. Quality 85, 4:2:0
// chroma and the fast integer DCT, the settings the images always had (at 85
// its error is far below what the eye sees on a slide).
class PageEncoder {
public:
    PageEncoder() {
        compress_.err = jpeg_std_error(&errors_.manager);
        errors_.manager.error_exit = &PageEncoder::fail;
        errors_.manager.output_message = [](j_common_ptr) {};
        if (setjmp(errors_.jump) != 0) {
            jpeg_destroy_compress(&compress_);  // what was made of it, if anything
            return;
        }
        jpeg_create_compress(&compress_);
        compress_.dest = &destination_.manager;
        destination_.manager.init_destination = &PageEncoder::start;
        destination_.manager.empty_output_buffer = &PageEncoder::grow;
        destination_.manager.term_destination = [](j_compress_ptr) {};
        created_ = true;
    }
    ~PageEncoder() {
        if (created_) jpeg_destroy_compress(&compress_);
    }
    PageEncoder(const PageEncoder&) = delete;
    PageEncoder& operator=(const PageEncoder&) = delete;

    bool usable() const { return created_; }

    bool encode(const PDFPageRenderer::Bitmap& bitmap, std::vector<unsigned char>& jpeg) {
        // Everything that allocates happens before libjpeg may jump back here.
        const int bandStride = bitmap.width * 3;
        band_.resize(static_cast<std::size_t>(bandStride) * kBandRows);
        if (destination_.buffer.size() < kFirstOutputBytes) destination_.buffer.resize(kFirstOutputBytes);
        std::array<JSAMPROW, kBandRows> rows{};
        for (int r = 0; r < kBandRows; ++r) rows[static_cast<std::size_t>(r)] = band_.data() + r * bandStride;

        if (setjmp(errors_.jump) != 0) {
            jpeg_abort_compress(&compress_);
            return false;
        }
        compress_.image_width = static_cast<JDIMENSION>(bitmap.width);
        compress_.image_height = static_cast<JDIMENSION>(bitmap.height);
        compress_.input_components = 3;
        compress_.in_color_space = JCS_RGB;
        jpeg_set_defaults(&compress_);
        jpeg_set_quality(&compress_, kJpegQuality, TRUE);
        compress_.dct_method = JDCT_IFAST;
        jpeg_set_colorspace(&compress_, JCS_YCbCr);
        compress_.comp_info[0].h_samp_factor = compress_.comp_info[0].v_samp_factor = 2;
        for (int c = 1; c < 3; ++c) compress_.comp_info[c].h_samp_factor = compress_.comp_info[c].v_samp_factor = 1;
        jpeg_start_compress(&compress_, TRUE);
        for (int first = 0; first < bitmap.height; first += kBandRows) {
            const int count = std::min(kBandRows, bitmap.height - first);
            bitmap.rowsOnWhite(first, count, band_.data(), bandStride);
            jpeg_write_scanlines(&compress_, rows.data(), static_cast<JDIMENSION>(count));
        }
        jpeg_finish_compress(&compress_);

        const std::size_t size = destination_.buffer.size() - destination_.manager.free_in_buffer;
        if (size == 0) return false;
        jpeg.assign(destination_.buffer.data(), destination_.buffer.data() + size);
        return true;
    }

private:
    // Two rows of 4:2:0 blocks: what libjpeg encodes at a time.
    static constexpr int kBandRows = 16;
    // A slide image is 0.1 to 1 MB; the buffer doubles when a page needs more.
    static constexpr std::size_t kFirstOutputBytes = std::size_t{256} << 10;

    struct Errors {
        jpeg_error_mgr manager{};  // first, so libjpeg's pointer to it is one to Errors
        std::jmp_buf jump{};
    };
    struct Destination {
        jpeg_destination_mgr manager{};  // first, as above
        std::vector<unsigned char> buffer;
    };

    [[noreturn]] static void fail(j_common_ptr compress) {
        std::longjmp(reinterpret_cast<Errors*>(compress->err)->jump, 1);
    }
    static void start(j_compress_ptr compress) {
        auto& d = *reinterpret_cast<Destination*>(compress->dest);
        d.manager.next_output_byte = d.buffer.data();
        d.manager.free_in_buffer = d.buffer.size();
    }
    // libjpeg filled the buffer: double it and go on behind what it wrote.
    static boolean grow(j_compress_ptr compress) {
        auto& d = *reinterpret_cast<Destination*>(compress->dest);
        const std::size_t written = d.buffer.size();
        bool grown = false;
        try {
            d.buffer.resize(written * 2);
            grown = true;
        } catch (const std::bad_alloc&) {
        }
        if (!grown) fail(reinterpret_cast<j_common_ptr>(compress));
        d.manager.next_output_byte = d.buffer.data() + written;
        d.manager.free_in_buffer = d.buffer.size() - written;
        return TRUE;
    }

    jpeg_compress_struct compress_{};
    bool created_ = false;
    Errors errors_;
    Destination destination_;
    std::vector<unsigned char> band_;
};

PageResult renderPageUnguarded(PDFPageRenderer& renderer, int index, PageEncoder& encoder) {
    PageResult result;
    PDFPageRenderer::Bitmap bitmap;
    switch (renderer.render(index, PDFManager::kLongestSide, bitmap)) {
        case PDFPageRenderer::Outcome::noPage: return result;
        case PDFPageRenderer::Outcome::failed: result.kind = PageResult::Kind::renderFailed; return result;
        case PDFPageRenderer::Outcome::drawn: break;
    }
    result.kind = PageResult::Kind::encodeFailed;
    if (encoder.usable() && encoder.encode(bitmap, result.jpeg)) result.kind = PageResult::Kind::encoded;
    return result;
}

// A page that runs out of memory is a page that failed, not the end of the process.
PageResult renderPage(PDFPageRenderer& renderer, int index, PageEncoder& encoder) {
    try {
        return renderPageUnguarded(renderer, index, encoder);
    } catch (const std::exception&) {
        PageResult failed;
        failed.kind = PageResult::Kind::renderFailed;
        return failed;
    }
}

// Writes one page's file, or logs why there is none. Runs in page order.
void finishPage(int index, const PageResult& result, const std::filesystem::path& outputDirectory) {
    const std::string i = std::to_string(index);
    switch (result.kind) {
        case PageResult::Kind::fetchFailed:
            log().log(AppLogLevel::warning, "PDFManager: Failed to fetch PDF page at index " + i);
            return;
        case PageResult::Kind::renderFailed:
            log().log(AppLogLevel::warning, "PDFManager: Failed to convert PDF page to TIFF data; index: " + i);
            return;
        case PageResult::Kind::encodeFailed:
            log().log(AppLogLevel::warning,
                      "PDFManager: Failed to convert PDF page NSBitmapImageRep to JPEG data; index: " + i);
            return;
        case PageResult::Kind::encoded: break;
    }
    const auto file = outputDirectory / (std::to_string(index + 1) + ".jpeg");
    // Written over an earlier export's file; a link in its place is not followed.
    const std::string_view jpeg(reinterpret_cast<const char*>(result.jpeg.data()), result.jpeg.size());
    if (auto error = writeFile(file, jpeg, 0644)) {
        log().log(AppLogLevel::error, "PDFManager: Failed to save PDF page image " + i + " to jpg file " +
                                          fileUrl(file) + ": " + error.message());
    }
}

void convertSequentially(PDFPageRenderer& renderer, int pageCount, const std::filesystem::path& outputDirectory) {
    PageEncoder encoder;
    for (int i = 0; i < pageCount; ++i) finishPage(i, renderPage(renderer, i, encoder), outputDirectory);
}

// Lowers the calling thread (on Linux, niceness and policy are per thread) so
// that an export never takes processor time from the presentation on screen.
// Failing leaves it as it was.
void lowerThisThreadsPriority() {
    sched_param param{};
    ::pthread_setschedparam(::pthread_self(), SCHED_BATCH, &param);
    const auto thread = static_cast<id_t>(::syscall(SYS_gettid));
    errno = 0;
    const int current = ::getpriority(PRIO_PROCESS, thread);
    if (errno == 0) ::setpriority(PRIO_PROCESS, thread, std::min(19, current + PDFManager::kRenderNiceness));
}

// poppler fills a dense path (a chart's long jagged line, say) through a list
// of crossings for every row it covers, grown as the path is scanned: MBs for
// one path, up to 8 MB for each band of rows of the densest ones (which the
// renderer module draws a band at a time), in pieces allocated and freed again
// while it is drawn. glibc gives the top of a heap back to the system whenever
// a free leaves more than its trim threshold there; that starts at 128 KB and
// rises only with the largest mapped block freed so far (to twice its size,
// and that size becomes the mapping threshold). So in a young process each
// such path or band faulted its memory in again and again: a sixth of the
// processor time of a deck with a chart every few slides, page faults being
// dear in a virtual machine. Before a deck with pages this dense is drawn, a
// kRaisedThresholdBlock mapped and freed raises both thresholds as glibc would
// itself after freeing a block that large, so up to twice as much freed memory
// stays with a heap for the next band or path. Only such decks: for pictures
// and text, glibc's own thresholds keep less memory at no cost in time.
// Thresholds already higher stay.
constexpr std::size_t kDensePathBytes = std::size_t{128} << 10;  // of content streams on one page
constexpr std::size_t kRaisedThresholdBlock = std::size_t{16} << 20;

void keepFreedMemoryForDensePaths(const std::vector<PDFPageRenderer::DrawingWeight>& weights) {
    const bool dense = std::any_of(weights.begin(), weights.end(),
                                   [](const auto& weight) { return weight.contentBytes >= kDensePathBytes; });
    if (!dense) return;
    // Through a volatile pointer, so that the compiler keeps the pair.
    void* volatile block = std::malloc(kRaisedThresholdBlock);
    std::free(block);
}

std::vector<PDFPageRenderer::DrawingWeight> weighPages(PDFPageRenderer& renderer, int pageCount) {
    std::vector<PDFPageRenderer::DrawingWeight> weights;
    weights.reserve(static_cast<std::size_t>(pageCount));
    for (int i = 0; i < pageCount; ++i) weights.push_back(renderer.drawingWeight(i));
    return weights;
}

// A page at least this many times the median page's weight is drawn before
// the others. The figure is far above how much the pages of a deck of text
// and pictures differ, and well below the dense chart among bullet slides.
constexpr std::size_t kHeavyPageFactor = 8;

// The order in which the render threads take the pages: the deck's few heavy
// pages first, so that none starts last and keeps one thread drawing while the
// others have nothing left to do; then the rest in page order, so that their
// images wait little for the writer (drawing alike pages out of order would
// only keep more finished images in memory).
std::vector<int> drawingOrder(const std::vector<PDFPageRenderer::DrawingWeight>& pageWeights) {
    const int pageCount = static_cast<int>(pageWeights.size());
    std::vector<std::size_t> weights;
    weights.reserve(pageWeights.size());
    for (const auto& weight : pageWeights) weights.push_back(weight.total());
    auto sorted = weights;
    std::nth_element(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(sorted.size() / 2), sorted.end());
    const std::size_t heavy = kHeavyPageFactor * std::max<std::size_t>(1, sorted[sorted.size() / 2]);
    std::vector<int> order;
    order.reserve(weights.size());
    for (int i = 0; i < pageCount; ++i)
        if (weights[static_cast<std::size_t>(i)] >= heavy) order.push_back(i);
    for (int i = 0; i < pageCount; ++i)
        if (weights[static_cast<std::size_t>(i)] < heavy) order.push_back(i);
    return order;
}

// Render threads take the heavy pages first (drawingOrder) and render them with
// a document and a bitmap of their own (a poppler document must not be shared
// between threads); the calling thread writes the files and the log lines
// strictly in page order. `first` is the document the caller opened, handed to
// the first thread.
void convertInParallel(int pdf, std::unique_ptr<PDFPageRenderer> first, const std::vector<int>& order, unsigned threads,
                       const std::filesystem::path& outputDirectory) {
    const int pageCount = static_cast<int>(order.size());
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::optional<PageResult>> results(static_cast<std::size_t>(pageCount));
    std::vector<bool> taken(static_cast<std::size_t>(pageCount));
    std::size_t nextInOrder = 0;  // every page before it in `order` is taken
    int takenCount = 0;
    int writing = 0;               // the page the writer waits for
    std::size_t waitingBytes = 0;  // of pages rendered but not yet written

    // The next page for a render thread, or -1 when none is left. While the
    // finished pages waiting for the writer fill their bound, only the page
    // the writer waits for may still be taken, so the bound never holds the
    // writer up.
    auto takePage = [&]() -> int {
        std::unique_lock lock(mutex);
        const auto writersPageFree = [&] { return writing < pageCount && !taken[static_cast<std::size_t>(writing)]; };
        changed.wait(lock,
                     [&] { return takenCount == pageCount || waitingBytes < kMaxWaitingBytes || writersPageFree(); });
        if (takenCount == pageCount) return -1;
        int index = writing;
        if (waitingBytes < kMaxWaitingBytes) {
            while (taken[static_cast<std::size_t>(order[nextInOrder])]) ++nextInOrder;
            index = order[nextInOrder];
        }
        taken[static_cast<std::size_t>(index)] = true;
        ++takenCount;
        return index;
    };

    auto worker = [&](std::unique_ptr<PDFPageRenderer> renderer) {
        lowerThisThreadsPriority();
        if (!renderer) {
            try {
                renderer = PDFPageRenderer::open(pdf);
            } catch (const std::exception&) {
                // No memory for the document: every page this thread takes fails.
            }
        }
        PageEncoder encoder;
        for (int index = takePage(); index >= 0; index = takePage()) {
            PageResult result;
            if (renderer) result = renderPage(*renderer, index, encoder);
            {
                std::lock_guard lock(mutex);
                waitingBytes += result.jpeg.size();
                results[static_cast<std::size_t>(index)] = std::move(result);
            }
            changed.notify_all();
        }
    };

    std::vector<std::thread> workers;
    workers.reserve(threads);
    try {
        workers.emplace_back(worker, std::move(first));
        for (unsigned t = 1; t < threads; ++t) workers.emplace_back(worker, nullptr);
    } catch (const std::system_error&) {
        // Fewer threads than asked for still convert every page.
    }
    if (workers.empty()) {
        if (!first) first = PDFPageRenderer::open(pdf);
        if (first) {
            convertSequentially(*first, pageCount, outputDirectory);
        } else {
            for (int i = 0; i < pageCount; ++i) finishPage(i, PageResult{}, outputDirectory);
        }
        return;
    }

    for (int i = 0; i < pageCount; ++i) {
        PageResult result;
        {
            std::unique_lock lock(mutex);
            changed.wait(lock, [&] { return results[static_cast<std::size_t>(i)].has_value(); });
            result = std::move(*results[static_cast<std::size_t>(i)]);
            results[static_cast<std::size_t>(i)].reset();
        }
        finishPage(i, result, outputDirectory);
        {
            std::lock_guard lock(mutex);
            waitingBytes -= result.jpeg.size();
            writing = i + 1;
        }
        changed.notify_all();
    }
    for (auto& w : workers) w.join();
}

}  // namespace

unsigned PDFManager::defaultRenderThreads() {
    // The processors this process may run on, which a container or taskset
    // can make fewer than the machine has.
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    unsigned processors = std::max(1u, std::thread::hardware_concurrency());
    if (::sched_getaffinity(0, sizeof allowed, &allowed) == 0)
        processors = static_cast<unsigned>(std::max(1, CPU_COUNT(&allowed)));
    return std::min(processors, kMaxRenderThreads);
}

void PDFManager::convertPDFToImages(const std::filesystem::path& pdfURL, const std::filesystem::path& outputDirectory) {
    convertPDFToImages(pdfURL, outputDirectory, defaultRenderThreads());
}

void PDFManager::convertPDFToImages(const std::filesystem::path& pdfURL, const std::filesystem::path& outputDirectory,
                                    unsigned renderThreads) {
    const auto pdf = openPdfFile(pdfURL);
    std::unique_ptr<PDFPageRenderer> renderer;
    if (pdf.isOpen()) {
        try {
            renderer = PDFPageRenderer::open(pdf.get());
        } catch (const std::exception&) {
            // No memory to open it: reported like any PDF that cannot be opened.
        }
    }
    if (!renderer) {
        log().log(AppLogLevel::error, "PDFManager: Failed to load PDF document from " + pdfURL.string());
        return;
    }
    const int pageCount = renderer->pageCount();
    log().log(AppLogLevel::information, "PDFManager: Converting pdf to images; pages=" + std::to_string(pageCount));

    const auto weights = weighPages(*renderer, pageCount);
    keepFreedMemoryForDensePaths(weights);
    const unsigned threads = std::min<unsigned>(std::max(1u, renderThreads), static_cast<unsigned>(pageCount));
    if (threads <= 1) {
        convertSequentially(*renderer, pageCount, outputDirectory);
    } else {
        convertInParallel(pdf.get(), std::move(renderer), drawingOrder(weights), threads, outputDirectory);
    }
    // The render threads' heaps keep what their pages freed (all the more after
    // keepFreedMemoryForDensePaths); the application lives on long after its
    // export, so that memory goes back to the system now.
    ::malloc_trim(0);

    log().log(AppLogLevel::information, "PDFManager: Finished converting PDF to images; deleting original PDF file");
    std::error_code ignored;
    std::filesystem::remove(pdfURL, ignored);
}

}  // namespace vt
