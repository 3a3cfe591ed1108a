#include "presentation/export/pdf_manager.h"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <turbojpeg.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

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

// The fast integer DCT: a third less encoding time, and at quality 85 its
// error is far below what the eye sees on a slide.
constexpr int kJpegFlags = TJFLAG_NOREALLOC | TJFLAG_FASTDCT;

// A render thread's JPEG encoder with an output buffer it keeps from page to
// page, big enough for any page of the size last encoded.
class PageEncoder {
public:
    PageEncoder() : handle_(tjInitCompress()) {}
    ~PageEncoder() {
        if (buffer_) tjFree(buffer_);
        if (handle_) tjDestroy(handle_);
    }
    PageEncoder(const PageEncoder&) = delete;
    PageEncoder& operator=(const PageEncoder&) = delete;

    bool usable() const { return handle_ != nullptr; }

    // TurboJPEG reads the renderer's pixels where they are.
    bool encode(const PDFPageRenderer::Bitmap& bitmap, std::vector<unsigned char>& jpeg) {
        const unsigned long needed = tjBufSize(bitmap.width, bitmap.height, TJSAMP_420);
        if (needed == static_cast<unsigned long>(-1) || needed > INT_MAX) return false;
        if (needed > capacity_) {
            if (buffer_) tjFree(buffer_);
            buffer_ = tjAlloc(static_cast<int>(needed));
            capacity_ = buffer_ ? needed : 0;
            if (!buffer_) return false;
        }
        unsigned long size = capacity_;
        unsigned char* out = buffer_;
        if (tjCompress2(handle_, bitmap.pixels, bitmap.width, bitmap.stride, bitmap.height, TJPF_RGB, &out, &size,
                        TJSAMP_420, kJpegQuality, kJpegFlags) != 0 ||
            out != buffer_ || size == 0)
            return false;
        jpeg.assign(buffer_, buffer_ + size);
        return true;
    }

private:
    tjhandle handle_;
    unsigned char* buffer_ = nullptr;
    unsigned long capacity_ = 0;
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

// Render threads take pages in order and render them with a document and a
// bitmap of their own (a poppler document must not be shared between threads);
// the calling thread writes the files and the log lines strictly in page order.
// `first` is the document the caller opened, handed to the first thread.
void convertInParallel(int pdf, std::unique_ptr<PDFPageRenderer> first, int pageCount, unsigned threads,
                       const std::filesystem::path& outputDirectory) {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::optional<PageResult>> results(static_cast<std::size_t>(pageCount));
    int nextPage = 0;
    std::size_t waitingBytes = 0;  // of pages rendered but not yet written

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
        for (;;) {
            int index;
            {
                // The page the writer waits for has always been taken, so
                // waiting here never holds it up.
                std::unique_lock lock(mutex);
                changed.wait(lock, [&] { return nextPage >= pageCount || waitingBytes < kMaxWaitingBytes; });
                if (nextPage >= pageCount) return;
                index = nextPage++;
            }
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

    const unsigned threads = std::min<unsigned>(std::max(1u, renderThreads), static_cast<unsigned>(pageCount));
    if (threads <= 1) {
        convertSequentially(*renderer, pageCount, outputDirectory);
    } else {
        convertInParallel(pdf.get(), std::move(renderer), pageCount, threads, outputDirectory);
    }

    log().log(AppLogLevel::information, "PDFManager: Finished converting PDF to images; deleting original PDF file");
    std::error_code ignored;
    std::filesystem::remove(pdfURL, ignored);
}

}  // namespace vt
