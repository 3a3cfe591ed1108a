// Slide export figures: PDFManager against `pdftoppm -jpeg -jpegopt quality=85`
// at the same pixel size, each run as a process of its own so that the peak
// memory is that of the conversion alone; then a cache restore of the same
// slides against a fresh conversion. Prints one figure per line.
#include <cairo-pdf.h>
#include <cairo.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <turbojpeg.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "core/log.h"
#include "presentation/export/pdf_manager.h"
#include "presentation/export/slide_image_cache.h"
#include "presentation/export/slides_data_directory.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kPages = 50;
constexpr int kRuns = 3;
constexpr double kSlideWidth = 960, kSlideHeight = 540;  // a 16:9 slide in points

// Slide-like pages: a gradient, a title, bullet lines, shapes and a photo-like raster.
void drawDeck(const fs::path& file) {
    cairo_surface_t* pdf = cairo_pdf_surface_create(file.c_str(), kSlideWidth, kSlideHeight);
    cairo_t* cr = cairo_create(pdf);
    cairo_surface_t* photo = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 320, 200);
    {
        unsigned char* data = cairo_image_surface_get_data(photo);
        const int stride = cairo_image_surface_get_stride(photo);
        unsigned seed = 7;
        for (int y = 0; y < 200; ++y)
            for (int x = 0; x < 320; ++x) {
                seed = seed * 1103515245 + 12345;
                auto* px = reinterpret_cast<std::uint32_t*>(data + y * stride) + x;
                const unsigned r = (x * 255 / 320 + (seed >> 28)) & 0xff, g = (y * 255 / 200) & 0xff,
                               b = ((x + y) * 2 + (seed >> 26)) & 0xff;
                *px = (r << 16) | (g << 8) | b;
            }
        cairo_surface_mark_dirty(photo);
    }
    for (int page = 0; page < kPages; ++page) {
        cairo_pattern_t* gradient = cairo_pattern_create_linear(0, 0, kSlideWidth, kSlideHeight);
        cairo_pattern_add_color_stop_rgb(gradient, 0, 0.95, 0.96, 1.0);
        cairo_pattern_add_color_stop_rgb(gradient, 1, 0.80, 0.86, 0.95 - 0.01 * (page % 10));
        cairo_set_source(cr, gradient);
        cairo_paint(cr);
        cairo_pattern_destroy(gradient);

        cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
        cairo_set_font_size(cr, 40);
        cairo_set_source_rgb(cr, 0.1, 0.15, 0.3);
        cairo_move_to(cr, 60, 90);
        cairo_show_text(cr, ("Quarterly review, part " + std::to_string(page + 1)).c_str());
        cairo_select_font_face(cr, "serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
        cairo_set_font_size(cr, 22);
        for (int line = 0; line < 6; ++line) {
            cairo_move_to(cr, 80, 160 + line * 42);
            cairo_show_text(cr, "\xE2\x80\xA2 Revenue grew in every region; margins held while costs fell.");
        }
        for (int bar = 0; bar < 8; ++bar) {
            cairo_set_source_rgb(cr, 0.2 + 0.08 * bar, 0.4, 0.7 - 0.05 * bar);
            const double h = 40 + 17 * ((bar * 7 + page) % 9);
            cairo_rectangle(cr, 560 + bar * 22, 500 - h, 16, h);
            cairo_fill(cr);
        }
        if (page % 2 == 0) {
            cairo_set_source_surface(cr, photo, 600, 60);
            cairo_paint(cr);
        }
        cairo_arc(cr, 880, 470, 40, 0, 2 * M_PI);
        cairo_set_source_rgba(cr, 0.9, 0.3, 0.2, 0.6);
        cairo_fill(cr);
        cairo_show_page(cr);
    }
    cairo_surface_destroy(photo);
    cairo_destroy(cr);
    cairo_surface_finish(pdf);
    cairo_surface_destroy(pdf);
}

struct RunResult {
    double seconds = 0;
    long peakKiB = 0;
    bool ok = false;
};

// Runs `child` in a forked process (or exec'd argv) and measures wall time and peak RSS.
RunResult runProcess(const std::function<void()>& child, const std::vector<std::string>& argv = {}) {
    const auto start = Clock::now();
    pid_t pid;
    if (argv.empty()) {
        pid = ::fork();
        if (pid == 0) {
            child();
            ::_exit(0);
        }
    } else {
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        if (::posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return {};
    }
    int status = 0;
    struct rusage usage {};
    ::wait4(pid, &status, 0, &usage);
    RunResult r;
    r.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    r.peakKiB = usage.ru_maxrss;
    r.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return r;
}

RunResult best(const std::vector<RunResult>& runs) {
    RunResult b = runs.front();
    for (const auto& r : runs) {
        if (r.seconds < b.seconds) b.seconds = r.seconds;
        b.peakKiB = std::max(b.peakKiB, r.peakKiB);
        b.ok = b.ok && r.ok;
    }
    return b;
}

std::pair<int, int> jpegSize(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), {});
    tjhandle h = tjInitDecompress();
    int w = 0, hgt = 0, sub = 0, cs = 0;
    tjDecompressHeader3(h, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), &w, &hgt, &sub,
                        &cs);
    tjDestroy(h);
    return {w, hgt};
}

std::uintmax_t folderBytes(const fs::path& folder) {
    std::uintmax_t total = 0;
    for (const auto& e : fs::directory_iterator(folder))
        if (e.is_regular_file()) total += e.file_size();
    return total;
}

RunResult convertWith(const fs::path& deck, const fs::path& work, unsigned threads) {
    std::vector<RunResult> runs;
    for (int i = 0; i < kRuns; ++i) {
        const auto out = vt::prepareSlidesDataDirectory(work);
        fs::copy_file(deck, work / "deck.pdf", fs::copy_options::overwrite_existing);
        runs.push_back(
            runProcess([&] { vt::PDFManager::convertPDFToImages(work / "deck.pdf", out, threads); }));
    }
    return best(runs);
}

}  // namespace

int main() {
    char pattern[] = "/tmp/vt-bench-pdf-XXXXXX";
    if (!::mkdtemp(pattern)) return 1;
    const fs::path root = pattern;
    // The conversion logs; keep its lines out of the user's log folder and off the terminal.
    for (const char* variable : {"XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME"})
        ::setenv(variable, (root / "home").c_str(), 1);
    vt::Log::setSystemSink(nullptr);
    const auto deck = root / "deck50.pdf";
    drawDeck(deck);
    const auto work = root / "ours";
    fs::create_directories(work);

    const unsigned threads = vt::PDFManager::defaultRenderThreads();
    std::printf("PDF export of %d slides (%g x %g pt), %g pixels per point, JPEG quality 85\n", kPages,
                kSlideWidth, kSlideHeight, vt::PDFManager::kPixelsPerPoint);
    std::printf("  (best of %d runs; wall time of a process doing only the conversion)\n", kRuns);

    const auto ours = convertWith(deck, work, threads);
    const auto slides = work / "SlidesData";
    const auto [ow, oh] = jpegSize(slides / "1.jpeg");
    const auto oursBytes = folderBytes(slides);
    const auto ours1 = convertWith(deck, work, 1);

    const auto popplerOut = root / "pdftoppm";
    fs::create_directories(popplerOut);
    const std::string dpi =
        std::to_string(static_cast<int>(std::lround(72 * vt::PDFManager::kPixelsPerPoint)));
    std::vector<RunResult> toppmRuns;
    for (int i = 0; i < kRuns; ++i)
        toppmRuns.push_back(runProcess({}, {"pdftoppm", "-r", dpi, "-jpeg", "-jpegopt", "quality=85",
                                            deck.string(), (popplerOut / "p").string()}));
    const auto toppm = best(toppmRuns);
    const auto [pw, ph] = jpegSize(popplerOut / "p-01.jpg");

    std::printf(
        "  PDFManager, %u threads:  %.3f s  %.1f pages/s  peak RSS %ld KiB  (%dx%d, %.1f MiB of JPEG)\n",
        threads, ours.seconds, kPages / ours.seconds, ours.peakKiB, ow, oh, oursBytes / 1048576.0);
    std::printf("  PDFManager, 1 thread:    %.3f s  %.1f pages/s  peak RSS %ld KiB\n", ours1.seconds,
                kPages / ours1.seconds, ours1.peakKiB);
    if (toppm.ok) {
        std::printf("  pdftoppm -r %s:         %.3f s  %.1f pages/s  peak RSS %ld KiB  (%dx%d)\n",
                    dpi.c_str(), toppm.seconds, kPages / toppm.seconds, toppm.peakKiB, pw, ph);
        std::printf(
            "  time ratio PDFManager/pdftoppm: %.2f with %u threads (goal <= 0.5), %.2f with 1 thread\n",
            ours.seconds / toppm.seconds, threads, ours1.seconds / toppm.seconds);
    } else {
        std::printf("  pdftoppm: not available\n");
    }

    // Cache: store the slides once, then restore them into an emptied export folder.
    const auto deckFile = root / "Deck.pptx";
    std::ofstream(deckFile) << "deck";
    vt::SlideImageCache cache(vt::SlideImageCache::kDefaultMaxEntryCount,
                              vt::SlideImageCache::kDefaultMaxTotalBytes, root / "cache");
    const auto key = *cache.cacheKey(deckFile.string(), false, kPages, vt::PresenterAppType::powerPoint);
    cache.store(key, slides);
    std::vector<double> restores;
    for (int i = 0; i < 5; ++i) {
        const auto target = vt::prepareSlidesDataDirectory(work);
        const auto start = Clock::now();
        const bool hit = cache.restore(key, target);
        restores.push_back(std::chrono::duration<double>(Clock::now() - start).count());
        if (!hit) std::printf("  cache restore missed!\n");
    }
    const double restore = *std::min_element(restores.begin(), restores.end());
    std::printf("Cache restore of %d slides: %.4f s (%.0f slides/s), %.3f of a fresh %u-thread conversion\n",
                kPages, restore, kPages / restore, restore / ours.seconds, threads);

    std::error_code ignored;
    fs::remove_all(root, ignored);
    return 0;
}
