#include "presentation/export/pdf_manager.h"

#include <fcntl.h>
#include <sys/stat.h>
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

#include "core/log.h"
#include "presentation/export/pdf_page_renderer.h"

namespace vt {

namespace {

constexpr int kJpegQuality = 85;
// Each render thread may run this many pages ahead of the page being written,
// which bounds the encoded pages held in memory on long decks.
constexpr int kPagesAheadPerThread = 2;

const LogChannel& log() {
    return LogChannel::presentation();
}

// The PDF file, opened for reading without following a link; -1 when it is
// not a regular file with content.
class PdfFile {
  public:
    explicit PdfFile(const std::filesystem::path& path)
        : fd_(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC)) {
        struct stat st {};
        if (fd_ >= 0 && (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0)) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    ~PdfFile() {
        if (fd_ >= 0) ::close(fd_);
    }
    PdfFile(const PdfFile&) = delete;
    PdfFile& operator=(const PdfFile&) = delete;

    int fd() const { return fd_; }

  private:
    int fd_;
};

struct PageResult {
    enum class Kind { fetchFailed, renderFailed, encodeFailed, encoded };
    Kind kind = Kind::fetchFailed;
    std::vector<unsigned char> jpeg;
};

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
        if (tjCompress2(handle_, bitmap.pixels, bitmap.width, bitmap.stride, bitmap.height, TJPF_RGB, &out,
                        &size, TJSAMP_420, kJpegQuality, TJFLAG_NOREALLOC) != 0 ||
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
        case PDFPageRenderer::Outcome::noPage:
            return result;
        case PDFPageRenderer::Outcome::failed:
            result.kind = PageResult::Kind::renderFailed;
            return result;
        case PDFPageRenderer::Outcome::drawn:
            break;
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

// "file://" and the absolute path, with bytes that may not stand in a URL path percent-encoded.
std::string fileUrl(const std::filesystem::path& file) {
    std::error_code ec;
    auto absolute = std::filesystem::absolute(file, ec);
    if (ec) absolute = file;
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string url = "file://";
    for (unsigned char c : absolute.string()) {
        if (std::isalnum(c) || std::strchr("-._~/!$&'()*+,;=:@", c)) {
            url += static_cast<char>(c);
        } else {
            url += '%';
            url += kHex[c >> 4];
            url += kHex[c & 0xf];
        }
    }
    return url;
}

// Writes (or overwrites) `file`; a link in its place is not followed.
std::error_code writeFile(const std::filesystem::path& file, const std::vector<unsigned char>& bytes) {
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return {errno, std::generic_category()};
    std::size_t done = 0;
    std::error_code error;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            error = {errno, std::generic_category()};
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    if (::close(fd) != 0 && !error) error = {errno, std::generic_category()};
    return error;
}

// Writes one page's file, or logs why there is none. Runs in page order.
void finishPage(int index, const PageResult& result, const std::filesystem::path& outputDirectory) {
    const std::string i = std::to_string(index);
    switch (result.kind) {
        case PageResult::Kind::fetchFailed:
            log().log(AppLogLevel::warning, "PDFManager: Failed to fetch PDF page at index " + i);
            return;
        case PageResult::Kind::renderFailed:
            log().log(AppLogLevel::warning,
                      "PDFManager: Failed to convert PDF page to TIFF data; index: " + i);
            return;
        case PageResult::Kind::encodeFailed:
            log().log(AppLogLevel::warning,
                      "PDFManager: Failed to convert PDF page NSBitmapImageRep to JPEG data; index: " + i);
            return;
        case PageResult::Kind::encoded:
            break;
    }
    const auto file = outputDirectory / (std::to_string(index + 1) + ".jpeg");
    if (auto error = writeFile(file, result.jpeg)) {
        log().log(AppLogLevel::error, "PDFManager: Failed to save PDF page image " + i + " to jpg file " +
                                          fileUrl(file) + ": " + error.message());
    }
}

void convertSequentially(PDFPageRenderer& renderer, int pageCount,
                         const std::filesystem::path& outputDirectory) {
    PageEncoder encoder;
    for (int i = 0; i < pageCount; ++i) finishPage(i, renderPage(renderer, i, encoder), outputDirectory);
}

// Render threads take pages in order and render them with a document and a
// bitmap of their own (a poppler document must not be shared between threads);
// the calling thread writes the files and the log lines strictly in page order.
void convertInParallel(int pdf, int pageCount, unsigned threads,
                       const std::filesystem::path& outputDirectory) {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::optional<PageResult>> results(static_cast<std::size_t>(pageCount));
    int nextPage = 0;
    int finished = 0;
    const int window = static_cast<int>(threads) * kPagesAheadPerThread;

    auto worker = [&] {
        std::unique_ptr<PDFPageRenderer> renderer;
        try {
            renderer = PDFPageRenderer::open(pdf);
        } catch (const std::exception&) {
            // No memory for the document: every page this thread takes fails.
        }
        PageEncoder encoder;
        for (;;) {
            int index;
            {
                std::unique_lock lock(mutex);
                changed.wait(lock, [&] { return nextPage >= pageCount || nextPage < finished + window; });
                if (nextPage >= pageCount) return;
                index = nextPage++;
            }
            PageResult result;
            if (renderer) result = renderPage(*renderer, index, encoder);
            {
                std::lock_guard lock(mutex);
                results[static_cast<std::size_t>(index)] = std::move(result);
            }
            changed.notify_all();
        }
    };

    std::vector<std::thread> workers;
    workers.reserve(threads);
    try {
        for (unsigned t = 0; t < threads; ++t) workers.emplace_back(worker);
    } catch (const std::system_error&) {
        // Fewer threads than asked for still convert every page.
    }
    if (workers.empty()) {
        if (auto renderer = PDFPageRenderer::open(pdf)) {
            convertSequentially(*renderer, pageCount, outputDirectory);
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
            finished = i + 1;
        }
        changed.notify_all();
    }
    for (auto& w : workers) w.join();
}

// poppler sets up its shared colour profiles when the first page of the process
// is drawn, without a lock: two threads drawing their first pages at once can
// free a profile twice. Drawing one page tiny, once, on this thread first
// leaves only reads for the render threads.
void warmUpRenderer(PDFPageRenderer& renderer, int pageCount) {
    static std::mutex mutex;
    static bool warm = false;
    std::lock_guard lock(mutex);
    if (warm) return;
    for (int i = 0; i < pageCount && !warm; ++i) {
        try {
            PDFPageRenderer::Bitmap ignored;
            warm = renderer.render(i, 8, ignored) == PDFPageRenderer::Outcome::drawn;
        } catch (const std::exception&) {
            return;  // out of memory: the conversion itself will report its pages
        }
    }
}

}  // namespace

unsigned PDFManager::defaultRenderThreads() {
    const unsigned hardware = std::thread::hardware_concurrency();
    return std::clamp(hardware, 1u, kMaxRenderThreads);
}

void PDFManager::convertPDFToImages(const std::filesystem::path& pdfURL,
                                    const std::filesystem::path& outputDirectory) {
    convertPDFToImages(pdfURL, outputDirectory, defaultRenderThreads());
}

void PDFManager::convertPDFToImages(const std::filesystem::path& pdfURL,
                                    const std::filesystem::path& outputDirectory, unsigned renderThreads) {
    const PdfFile pdf(pdfURL);
    std::unique_ptr<PDFPageRenderer> renderer;
    if (pdf.fd() >= 0) {
        try {
            renderer = PDFPageRenderer::open(pdf.fd());
        } catch (const std::exception&) {
            // No memory to open it: reported like any PDF that cannot be opened.
        }
    }
    if (!renderer) {
        log().log(AppLogLevel::error, "PDFManager: Failed to load PDF document from " + pdfURL.string());
        return;
    }
    const int pageCount = renderer->pageCount();
    log().log(AppLogLevel::information,
              "PDFManager: Converting pdf to images; pages=" + std::to_string(pageCount));

    const unsigned threads =
        std::min<unsigned>(std::max(1u, renderThreads), static_cast<unsigned>(pageCount));
    if (threads <= 1) {
        convertSequentially(*renderer, pageCount, outputDirectory);
    } else {
        warmUpRenderer(*renderer, pageCount);
        renderer.reset();
        convertInParallel(pdf.fd(), pageCount, threads, outputDirectory);
    }

    log().log(AppLogLevel::information,
              "PDFManager: Finished converting PDF to images; deleting original PDF file");
    std::error_code ignored;
    std::filesystem::remove(pdfURL, ignored);
}

}  // namespace vt
