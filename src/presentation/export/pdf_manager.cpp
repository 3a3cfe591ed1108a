#include "presentation/export/pdf_manager.h"

#include <fcntl.h>
#include <poppler-document.h>
#include <poppler-global.h>
#include <poppler-image.h>
#include <poppler-page-renderer.h>
#include <poppler-page.h>
#include <sys/stat.h>
#include <turbojpeg.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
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

namespace vt {

namespace {

constexpr int kJpegQuality = 85;
// Each render thread may run this many pages ahead of the page being written,
// which bounds the encoded pages held in memory on long decks.
constexpr int kPagesAheadPerThread = 2;

const LogChannel& log() {
    return LogChannel::presentation();
}

// poppler reports syntax trouble of damaged files on stderr; the outcome of
// each page is what we log.
void silencePoppler() {
    static std::once_flag once;
    std::call_once(once,
                   [] { poppler::set_debug_error_function([](const std::string&, void*) {}, nullptr); });
}

// The whole file, read without following a link.
std::optional<std::vector<char>> readPdf(const std::filesystem::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    struct stat st {};
    std::optional<std::vector<char>> data;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 && st.st_size <= INT_MAX) {
        std::vector<char> bytes(static_cast<std::size_t>(st.st_size));
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            done += static_cast<std::size_t>(n);
        }
        if (done == bytes.size()) data = std::move(bytes);
    }
    ::close(fd);
    return data;
}

std::unique_ptr<poppler::document> openDocument(const std::vector<char>& data) {
    std::unique_ptr<poppler::document> doc(
        poppler::document::load_from_raw_data(data.data(), static_cast<int>(data.size())));
    return doc;
}

struct PageResult {
    enum class Kind { fetchFailed, renderFailed, encodeFailed, encoded };
    Kind kind = Kind::fetchFailed;
    std::vector<unsigned char> jpeg;
};

struct TjDeleter {
    void operator()(void* handle) const {
        if (handle) tjDestroy(handle);
    }
};
using TjHandle = std::unique_ptr<void, TjDeleter>;

// An RGB picture, rows `stride` bytes apart.
struct Rgb {
    const unsigned char* pixels = nullptr;
    int width = 0;
    int height = 0;
    int stride = 0;
};

// Renders one page and encodes it. poppler draws the crop box (which it keeps
// inside the media box); when the two differ the rendering is placed at its
// spot on a white picture of the whole media box.
PageResult renderPageUnguarded(const poppler::document& doc, int index, tjhandle encoder) {
    PageResult result;
    std::unique_ptr<poppler::page> page(doc.create_page(index));
    if (!page) return result;

    result.kind = PageResult::Kind::renderFailed;
    const poppler::rectf media = page->page_rect(poppler::media_box);
    const poppler::rectf crop = page->page_rect(poppler::crop_box);
    if (!(media.width() > 0) || !(media.height() > 0) || !(crop.width() > 0) || !(crop.height() > 0))
        return result;
    const auto orientation = page->orientation();
    const bool quarterTurn =
        orientation == poppler::page::landscape || orientation == poppler::page::seascape;

    double scale = PDFManager::kPixelsPerPoint;
    const double longest = std::max(media.width(), media.height());
    if (longest * scale > PDFManager::kMaxImageSide) scale = PDFManager::kMaxImageSide / longest;
    const double dpi = 72.0 * scale;

    poppler::page_renderer renderer;
    renderer.set_image_format(poppler::image::format_rgb24);
    renderer.set_paper_color(0xffffffff);
    renderer.set_render_hints(poppler::page_renderer::antialiasing |
                              poppler::page_renderer::text_antialiasing);
    const poppler::image image = renderer.render_page(page.get(), dpi, dpi);
    if (!image.is_valid() || image.width() <= 0 || image.height() <= 0) return result;

    Rgb picture{reinterpret_cast<const unsigned char*>(image.const_data()), image.width(), image.height(),
                image.bytes_per_row()};

    std::vector<unsigned char> canvas;
    constexpr double kSameBox = 0.01;  // points, far below one pixel at any density we use
    const bool cropIsMedia = std::abs(media.x() - crop.x()) < kSameBox &&
                             std::abs(media.y() - crop.y()) < kSameBox &&
                             std::abs(media.width() - crop.width()) < kSameBox &&
                             std::abs(media.height() - crop.height()) < kSameBox;
    if (!cropIsMedia) {
        // Distances of the crop box from the media box's left and top edges as
        // shown, after the page's clockwise rotation.
        const double mx1 = media.x(), my1 = media.y(), mx2 = mx1 + media.width(), my2 = my1 + media.height();
        const double cx1 = crop.x(), cy1 = crop.y(), cx2 = cx1 + crop.width(), cy2 = cy1 + crop.height();
        double left = cx1 - mx1, top = my2 - cy2;
        switch (orientation) {
            case poppler::page::landscape:
                left = cy1 - my1, top = cx1 - mx1;
                break;
            case poppler::page::upside_down:
                left = mx2 - cx2, top = cy1 - my1;
                break;
            case poppler::page::seascape:
                left = my2 - cy2, top = mx2 - cx2;
                break;
            default:
                break;
        }
        const int width = std::max(
            1, static_cast<int>(std::lround((quarterTurn ? media.height() : media.width()) * scale)));
        const int height = std::max(
            1, static_cast<int>(std::lround((quarterTurn ? media.width() : media.height()) * scale)));
        const int stride = width * 3;
        canvas.assign(static_cast<std::size_t>(stride) * static_cast<std::size_t>(height), 0xff);
        // The crop box lies inside the media box, so both offsets are at least 0.
        const int x0 = std::max(0, static_cast<int>(std::lround(left * scale)));
        const int y0 = std::max(0, static_cast<int>(std::lround(top * scale)));
        const int copyWidth = std::min(picture.width, width - x0);
        for (int y = 0; y < picture.height && y0 + y < height && copyWidth > 0; ++y) {
            std::memcpy(
                canvas.data() + static_cast<std::size_t>(y0 + y) * stride + static_cast<std::size_t>(x0) * 3,
                picture.pixels + static_cast<std::size_t>(y) * picture.stride,
                static_cast<std::size_t>(copyWidth) * 3);
        }
        picture = Rgb{canvas.data(), width, height, stride};
    }

    result.kind = PageResult::Kind::encodeFailed;
    unsigned char* jpeg = nullptr;
    unsigned long jpegSize = 0;
    const int rc = tjCompress2(encoder, picture.pixels, picture.width, picture.stride, picture.height,
                               TJPF_RGB, &jpeg, &jpegSize, TJSAMP_420, kJpegQuality, 0);
    if (rc == 0 && jpeg && jpegSize > 0) {
        result.jpeg.assign(jpeg, jpeg + jpegSize);
        result.kind = PageResult::Kind::encoded;
    }
    if (jpeg) tjFree(jpeg);
    return result;
}

// A page that runs out of memory is a page that failed, not the end of the process.
PageResult renderPage(const poppler::document& doc, int index, tjhandle encoder) {
    try {
        return renderPageUnguarded(doc, index, encoder);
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

void convertSequentially(const poppler::document& doc, int pageCount,
                         const std::filesystem::path& outputDirectory) {
    TjHandle encoder(tjInitCompress());
    for (int i = 0; i < pageCount; ++i) {
        PageResult result;
        if (!encoder) {
            result.kind = PageResult::Kind::encodeFailed;
        } else {
            result = renderPage(doc, i, encoder.get());
        }
        finishPage(i, result, outputDirectory);
    }
}

// Render threads take pages in order and render them with a document of their
// own (a poppler document must not be shared between threads); the calling
// thread writes the files and the log lines strictly in page order.
void convertInParallel(const std::vector<char>& data, int pageCount, unsigned threads,
                       const std::filesystem::path& outputDirectory) {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::optional<PageResult>> results(static_cast<std::size_t>(pageCount));
    int nextPage = 0;
    int finished = 0;
    const int window = static_cast<int>(threads) * kPagesAheadPerThread;

    auto worker = [&] {
        auto doc = openDocument(data);
        TjHandle encoder(tjInitCompress());
        for (;;) {
            int index;
            {
                std::unique_lock lock(mutex);
                changed.wait(lock, [&] { return nextPage >= pageCount || nextPage < finished + window; });
                if (nextPage >= pageCount) return;
                index = nextPage++;
            }
            PageResult result;
            if (!doc) {
                result.kind = PageResult::Kind::fetchFailed;
            } else if (!encoder) {
                result.kind = PageResult::Kind::encodeFailed;
            } else {
                result = renderPage(*doc, index, encoder.get());
            }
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
        if (auto doc = openDocument(data)) {
            convertSequentially(*doc, pageCount, outputDirectory);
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
void warmUpRenderer(const poppler::document& doc, int pageCount) {
    static std::mutex mutex;
    static bool warm = false;
    std::lock_guard lock(mutex);
    if (warm) return;
    for (int i = 0; i < pageCount && !warm; ++i) {
        std::unique_ptr<poppler::page> page(doc.create_page(i));
        if (!page) continue;
        try {
            poppler::page_renderer renderer;
            renderer.render_page(page.get(), 1.0, 1.0);
            warm = true;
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
    silencePoppler();
    // poppler reads from this buffer for as long as a document lives.
    const auto data = readPdf(pdfURL);
    std::unique_ptr<poppler::document> doc;
    if (data) doc = openDocument(*data);
    if (!doc) {
        log().log(AppLogLevel::error, "PDFManager: Failed to load PDF document from " + pdfURL.string());
        return;
    }
    const int pageCount = std::max(0, doc->pages());
    log().log(AppLogLevel::information,
              "PDFManager: Converting pdf to images; pages=" + std::to_string(pageCount));

    const unsigned threads =
        std::min<unsigned>(std::max(1u, renderThreads), static_cast<unsigned>(pageCount));
    if (threads <= 1) {
        convertSequentially(*doc, pageCount, outputDirectory);
    } else {
        warmUpRenderer(*doc, pageCount);
        doc.reset();
        convertInParallel(*data, pageCount, threads, outputDirectory);
    }

    log().log(AppLogLevel::information,
              "PDFManager: Finished converting PDF to images; deleting original PDF file");
    std::error_code ignored;
    std::filesystem::remove(pdfURL, ignored);
}

}  // namespace vt
