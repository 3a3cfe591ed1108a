// Slide export figures. PDFManager against as many parallel `pdftoppm -jpeg
// -jpegopt quality=85` processes as it has render threads, which split the
// pages among them (-f/-l), at the same pixel size, on four decks: generated
// 16:9 and 4:3 slide decks, a generated image-heavy A4 manual and a text-heavy
// manual from Debian's documentation. Each side runs as processes of its own,
// so wall time, CPU time and peak memory are those of the conversion alone; the
// runs alternate. The images of both are decoded and compared (RMSE on 0..1).
// With --reference, another build's converter (an earlier version of this
// program) runs in turn as well, and our images are compared with its images.
// Then a cache restore of the slides against a fresh conversion.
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
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "core/heap_settings.h"
#include "core/log.h"
#include "presentation/export/pdf_manager.h"
#include "presentation/export/slide_image_cache.h"
#include "presentation/export/slides_data_directory.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kRuns = 5;
constexpr double kGoalRatio = 0.8;
// pdftoppm draws with the same library but encodes through libjpeg's defaults.
constexpr double kGoalRmseToppm = 0.01;
// A faster DCT may change the images a little; a visible change is too much.
constexpr double kGoalRmseReference = 0.005;
// A text-heavy manual of Type 1 fonts that Debian ships as documentation.
constexpr const char* kTextManual = "/usr/share/doc/libtasn1-doc/libtasn1.pdf";

struct Deck {
    const char* title;
    const char* size;
    fs::path file;
    int pages;
};

// --- Decks -----------------------------------------------------------------

constexpr int kWideDeckPages = 60;
constexpr int kImageDeckPages = 32;
constexpr int kVectorDeckPages = 64;

constexpr double kBeamerWidth = 363, kBeamerHeight = 272;  // a 4:3 beamer slide in points
constexpr double kA4Width = 595.276, kA4Height = 841.89;

// Slides drawn only with paths and text: a title bar, bullets, small print, a
// bar chart, a curve and translucent shapes.
void drawVectorDeck(const fs::path& file, int pages) {
    cairo_surface_t* pdf = cairo_pdf_surface_create(file.c_str(), kBeamerWidth, kBeamerHeight);
    cairo_t* cr = cairo_create(pdf);
    for (int page = 0; page < pages; ++page) {
        cairo_set_source_rgb(cr, 0.97, 0.97, 0.99);
        cairo_paint(cr);
        // A shaded title bar, as slide themes have; a shading over the whole
        // page would make the figures those of poppler's shading code alone.
        cairo_pattern_t* gradient = cairo_pattern_create_linear(0, 0, kBeamerWidth, 0);
        cairo_pattern_add_color_stop_rgb(gradient, 0, 0.1, 0.15, 0.3);
        cairo_pattern_add_color_stop_rgb(gradient, 1, 0.2, 0.3, 0.55 - 0.01 * (page % 10));
        cairo_set_source(cr, gradient);
        cairo_rectangle(cr, 0, 0, kBeamerWidth, 34);
        cairo_fill(cr);
        cairo_pattern_destroy(gradient);
        cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
        cairo_set_font_size(cr, 16);
        cairo_set_source_rgb(cr, 1, 1, 1);
        cairo_move_to(cr, 12, 23);
        cairo_show_text(cr, ("Quarterly review, part " + std::to_string(page + 1)).c_str());
        cairo_select_font_face(cr, "serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
        cairo_set_font_size(cr, 9);
        cairo_set_source_rgb(cr, 0.1, 0.1, 0.1);
        for (int line = 0; line < 9; ++line) {
            cairo_move_to(cr, 16, 56 + line * 14);
            cairo_show_text(cr, "\xE2\x80\xA2 Revenue grew in every region; margins held.");
        }
        cairo_set_font_size(cr, 6);
        for (int line = 0; line < 8; ++line) {
            cairo_move_to(cr, 16, 192 + line * 8);
            cairo_show_text(cr, "Source: internal figures, unaudited; see the appendix for the method used.");
        }
        for (int bar = 0; bar < 12; ++bar) {
            cairo_set_source_rgb(cr, 0.2 + 0.05 * bar, 0.4, 0.7 - 0.04 * bar);
            const double h = 20 + 7 * ((bar * 7 + page) % 11);
            cairo_rectangle(cr, 220 + bar * 11, 150 - h, 8, h);
            cairo_fill(cr);
        }
        cairo_set_line_width(cr, 1.2);
        cairo_set_source_rgb(cr, 0.8, 0.2, 0.1);
        cairo_move_to(cr, 220, 240);
        for (int x = 0; x <= 130; x += 2)
            cairo_line_to(cr, 220 + x, 240 - 30 * (1 + std::sin((x + page * 9) / 14.0)) * x / 130.0);
        cairo_stroke(cr);
        for (int c = 0; c < 3; ++c) {
            cairo_arc(cr, 300 + c * 18, 200 - c * 9, 16, 0, 2 * M_PI);
            cairo_set_source_rgba(cr, 0.9 - c * 0.3, 0.3, 0.2 + c * 0.3, 0.5);
            cairo_fill(cr);
        }
        cairo_show_page(cr);
    }
    cairo_destroy(cr);
    cairo_surface_finish(pdf);
    cairo_surface_destroy(pdf);
}

constexpr double kWideWidth = 480, kWideHeight = 270;  // a 16:9 slide in points

// A 16:9 deck whose pages cost unevenly, as real decks do: most are a title and
// bullets, every fifth (the first among them) a dense chart of many
// translucent shapes that takes several times as long to draw.
void drawWideDeck(const fs::path& file, int pages) {
    cairo_surface_t* pdf = cairo_pdf_surface_create(file.c_str(), kWideWidth, kWideHeight);
    cairo_t* cr = cairo_create(pdf);
    for (int page = 0; page < pages; ++page) {
        cairo_set_source_rgb(cr, 1, 1, 1);
        cairo_paint(cr);
        cairo_set_source_rgb(cr, 0.12, 0.2, 0.4);
        cairo_rectangle(cr, 0, 0, kWideWidth, 40);
        cairo_fill(cr);
        cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
        cairo_set_font_size(cr, 18);
        cairo_set_source_rgb(cr, 1, 1, 1);
        cairo_move_to(cr, 16, 27);
        cairo_show_text(cr, ("Roadmap " + std::to_string(page + 1)).c_str());
        cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
        cairo_set_source_rgb(cr, 0.15, 0.15, 0.15);
        if (page % 5 != 0) {
            cairo_set_font_size(cr, 12);
            for (int line = 0; line < 6; ++line) {
                cairo_move_to(cr, 24, 70 + line * 30);
                cairo_show_text(cr, "\xE2\x80\xA2 Ship the new pairing flow before the spring release");
            }
        } else {
            unsigned seed = static_cast<unsigned>(page) * 2654435761u + 7;
            auto next = [&] {
                seed = seed * 1664525u + 1013904223u;
                return (seed >> 8) / double(1u << 24);
            };
            for (int dot = 0; dot < 6000; ++dot) {
                cairo_arc(cr, 20 + next() * 440, 50 + next() * 210, 1 + next() * 5, 0, 2 * M_PI);
                cairo_set_source_rgba(cr, next(), next() * 0.6, 0.4 + next() * 0.6, 0.35);
                cairo_fill(cr);
            }
            cairo_set_line_width(cr, 0.6);
            cairo_set_source_rgb(cr, 0.1, 0.1, 0.1);
            cairo_move_to(cr, 20, 160);
            for (int x = 0; x <= 4000; ++x) cairo_line_to(cr, 20 + x * 0.11, 160 + 80 * std::sin(x * 0.05) * next());
            cairo_stroke(cr);
        }
        cairo_show_page(cr);
    }
    cairo_destroy(cr);
    cairo_surface_finish(pdf);
    cairo_surface_destroy(pdf);
}

// A photograph-like picture: soft light, shapes with smooth edges, fine grain.
cairo_surface_t* makePhoto(int width, int height, unsigned seed) {
    cairo_surface_t* photo = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
    unsigned char* data = cairo_image_surface_get_data(photo);
    const int stride = cairo_image_surface_get_stride(photo);
    const double fx = 1 + seed % 5, fy = 1 + seed % 3, phase = seed * 0.7;
    unsigned noise = seed * 2654435761u + 1;
    for (int y = 0; y < height; ++y) {
        auto* row = reinterpret_cast<std::uint32_t*>(data + static_cast<std::ptrdiff_t>(y) * stride);
        const double v = double(y) / height;
        for (int x = 0; x < width; ++x) {
            const double u = double(x) / width;
            noise = noise * 1664525u + 1013904223u;
            const double grain = ((noise >> 24) & 0x1f) - 16.0;
            const double light = 0.5 + 0.5 * std::sin(fx * 3.1 * u + phase) * std::cos(fy * 2.3 * v - phase);
            const double dx = u - 0.6, dy = v - 0.45;
            const double blob = std::exp(-(dx * dx + dy * dy) * 18);
            auto channel = [&](double base) { return static_cast<unsigned>(std::clamp(base + grain, 0.0, 255.0)); };
            const unsigned r = channel(40 + 150 * light + 60 * blob);
            const unsigned g = channel(70 + 110 * v + 50 * blob * light);
            const unsigned b = channel(150 - 100 * v + 80 * (1 - light) * u);
            row[x] = (r << 16) | (g << 8) | b;
        }
    }
    cairo_surface_mark_dirty(photo);
    return photo;
}

// Attaches the picture's JPEG form, so the PDF carries it as a JPEG like a
// real photograph (cairo would otherwise store it deflated).
void attachJpeg(cairo_surface_t* photo) {
    tjhandle encoder = tjInitCompress();
    unsigned char* jpeg = nullptr;
    unsigned long size = 0;
    if (tjCompress2(encoder, cairo_image_surface_get_data(photo), cairo_image_surface_get_width(photo),
                    cairo_image_surface_get_stride(photo), cairo_image_surface_get_height(photo), TJPF_BGRX, &jpeg,
                    &size, TJSAMP_420, 90, 0) == 0) {
        cairo_surface_set_mime_data(
            photo, CAIRO_MIME_TYPE_JPEG, jpeg, size, [](void* data) { tjFree(static_cast<unsigned char*>(data)); },
            jpeg);
    } else if (jpeg) {
        tjFree(jpeg);
    }
    tjDestroy(encoder);
}

// A screenshot-like picture with flat areas, stored deflated.
cairo_surface_t* makeDiagram(int width, int height, unsigned seed) {
    cairo_surface_t* image = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
    cairo_t* cr = cairo_create(image);
    cairo_set_source_rgb(cr, 0.97, 0.97, 0.97);
    cairo_paint(cr);
    for (int i = 0; i < 14; ++i) {
        cairo_set_source_rgb(cr, 0.2 + 0.05 * ((i + seed) % 10), 0.5, 0.8 - 0.05 * (i % 7));
        cairo_rectangle(cr, 20 + (i % 4) * width / 4.0, 20 + (i / 4) * height / 4.0, width / 5.0, height / 6.0);
        cairo_fill(cr);
    }
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_set_font_size(cr, 18);
    for (int line = 0; line < 8; ++line) {
        cairo_move_to(cr, 30, 40 + line * height / 9.0);
        cairo_show_text(cr, "Settings  >  Display  >  Resolution  1920 x 1080");
    }
    cairo_destroy(cr);
    return image;
}

// A manual: per A4 page a heading, paragraphs, two photographs and a screenshot.
void drawImageDeck(const fs::path& file, int pages) {
    cairo_surface_t* pdf = cairo_pdf_surface_create(file.c_str(), kA4Width, kA4Height);
    cairo_t* cr = cairo_create(pdf);
    for (int page = 0; page < pages; ++page) {
        cairo_set_source_rgb(cr, 1, 1, 1);
        cairo_paint(cr);
        cairo_set_source_rgb(cr, 0.1, 0.1, 0.1);
        cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
        cairo_set_font_size(cr, 20);
        cairo_move_to(cr, 50, 60);
        cairo_show_text(cr, ("Chapter " + std::to_string(page + 1) + ": Getting started").c_str());
        cairo_select_font_face(cr, "serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
        cairo_set_font_size(cr, 9);
        for (int line = 0; line < 6; ++line) {
            cairo_move_to(cr, 50, 82 + line * 12);
            cairo_show_text(cr, "Unpack the device, connect it to power and wait until the light turns green.");
        }

        const auto seed = static_cast<unsigned>(page + 1);
        auto place = [&](cairo_surface_t* image, double x, double y, double width) {
            const double scale = width / cairo_image_surface_get_width(image);
            cairo_save(cr);
            cairo_translate(cr, x, y);
            cairo_scale(cr, scale, scale);
            cairo_set_source_surface(cr, image, 0, 0);
            cairo_paint(cr);
            cairo_restore(cr);
            cairo_surface_destroy(image);
        };
        cairo_surface_t* big = makePhoto(2000, 1400, seed);
        attachJpeg(big);
        place(big, 50, 160, 495);
        cairo_surface_t* small = makePhoto(1400, 1050, seed + 1000);
        attachJpeg(small);
        place(small, 50, 520, 240);
        place(makeDiagram(900, 600, seed), 305, 520, 240);

        cairo_set_source_rgb(cr, 0.1, 0.1, 0.1);
        for (int line = 0; line < 10; ++line) {
            cairo_move_to(cr, 50, 720 + line * 10);
            cairo_show_text(cr, "Hold the button for three seconds to pair; the light blinks blue meanwhile.");
        }
        cairo_show_page(cr);
    }
    cairo_destroy(cr);
    cairo_surface_finish(pdf);
    cairo_surface_destroy(pdf);
}

// --- Runs ------------------------------------------------------------------

struct RunResult {
    double wall = 0;  // seconds
    double cpu = 0;   // seconds, user + system
    long peakKiB = 0;
    bool ok = false;
};

double cpuSeconds(const struct rusage& usage) {
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Starts a program at the niceness of the export's render threads, so that on a
// busy machine both sides compete for the processors on equal terms.
pid_t spawnNiced(const std::vector<std::string>& argv) {
    const pid_t pid = ::fork();
    if (pid != 0) return pid;
    ::setpriority(PRIO_PROCESS, 0, std::min(19, ::getpriority(PRIO_PROCESS, 0) + vt::PDFManager::kRenderNiceness));
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
}

// Waits for every process; the wall time ends with the last one, CPU time and
// peak memory add up (the processes run at the same time).
RunResult waitAll(const std::vector<pid_t>& pids, Clock::time_point start) {
    RunResult r;
    r.ok = !pids.empty();
    for (pid_t pid : pids) {
        if (pid < 0) {
            r.ok = false;
            continue;
        }
        int status = 0;
        struct rusage usage {};
        ::wait4(pid, &status, 0, &usage);
        r.cpu += cpuSeconds(usage);
        r.peakKiB += usage.ru_maxrss;
        r.ok = r.ok && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    r.wall = std::chrono::duration<double>(Clock::now() - start).count();
    return r;
}

void freshFolder(const fs::path& folder) {
    std::error_code ignored;
    fs::remove_all(folder, ignored);
    fs::create_directories(folder);
}

RunResult runOurs(const fs::path& deck, const fs::path& work, const fs::path& out) {
    freshFolder(out);
    fs::copy_file(deck, work / "deck.pdf", fs::copy_options::overwrite_existing);
    const auto start = Clock::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
        vt::PDFManager::convertPDFToImages(work / "deck.pdf", out);
        ::_exit(0);
    }
    return waitAll({pid}, start);
}

// Another build's converter (`<program> --convert <pdf> <folder>`), e.g. the
// previous version of this benchmark, to compare against.
RunResult runReference(const std::string& program, const fs::path& deck, const fs::path& work, const fs::path& out) {
    freshFolder(out);
    fs::copy_file(deck, work / "reference.pdf", fs::copy_options::overwrite_existing);
    const auto start = Clock::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::execl(program.c_str(), program.c_str(), "--convert", (work / "reference.pdf").c_str(), out.c_str(),
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    return waitAll({pid}, start);
}

RunResult runToppm(const fs::path& deck, int pages, int processes, int longestSide, const fs::path& out) {
    freshFolder(out);
    const auto start = Clock::now();
    std::vector<pid_t> pids;
    for (int p = 0; p < processes; ++p) {
        const int first = p * pages / processes + 1;
        const int last = (p + 1) * pages / processes;
        if (first > last) continue;
        pids.push_back(spawnNiced({"pdftoppm", "-f", std::to_string(first), "-l", std::to_string(last), "-scale-to",
                                   std::to_string(longestSide), "-jpeg", "-jpegopt", "quality=85", deck.string(),
                                   (out / "p").string()}));
    }
    return waitAll(pids, start);
}

// Median wall and CPU time of the runs; the highest peak.
struct Runs {
    std::vector<RunResult> all;
    RunResult summary() const {
        RunResult r;
        if (all.empty()) return r;
        std::vector<double> walls, cpus;
        r.ok = true;
        for (const auto& run : all) {
            walls.push_back(run.wall);
            cpus.push_back(run.cpu);
            r.peakKiB = std::max(r.peakKiB, run.peakKiB);
            r.ok = r.ok && run.ok;
        }
        auto median = [](std::vector<double> v) {
            std::sort(v.begin(), v.end());
            return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
        };
        r.wall = median(walls);
        r.cpu = median(cpus);
        return r;
    }
};

// --- Images ----------------------------------------------------------------

struct Picture {
    int width = 0, height = 0;
    std::vector<unsigned char> rgb;
};

Picture decode(const fs::path& file) {
    Picture picture;
    std::ifstream in(file, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), {});
    tjhandle h = tjInitDecompress();
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    int w = 0, hgt = 0, sub = 0, cs = 0;
    if (!bytes.empty() && tjDecompressHeader3(h, data, bytes.size(), &w, &hgt, &sub, &cs) == 0) {
        picture.rgb.resize(std::size_t(w) * std::size_t(hgt) * 3);
        if (tjDecompress2(h, data, bytes.size(), picture.rgb.data(), w, 0, hgt, TJPF_RGB, 0) == 0) {
            picture.width = w;
            picture.height = hgt;
        }
    }
    tjDestroy(h);
    return picture;
}

// Image files by page number: pdftoppm's ("p-07.jpg" is page 7) or the
// converter's ("7.jpeg").
std::map<int, fs::path> pageFiles(const fs::path& folder) {
    std::map<int, fs::path> files;
    for (const auto& e : fs::directory_iterator(folder)) {
        const auto name = e.path().filename().string();
        if (name.rfind("p-", 0) == 0)
            files[std::atoi(name.c_str() + 2)] = e.path();
        else if (e.path().extension() == ".jpeg")
            files[std::atoi(name.c_str())] = e.path();
    }
    return files;
}

struct Comparison {
    int compared = 0;
    int mismatched = 0;  // missing or of another size
    double maxRmse = 0, meanRmse = 0;
    int width = 0, height = 0;  // of page 1
};

Comparison compare(const fs::path& ours, const fs::path& other, int pages) {
    Comparison c;
    const auto mine = pageFiles(ours);
    const auto theirs = pageFiles(other);
    double sum = 0;
    for (int page = 1; page <= pages; ++page) {
        const auto a = mine.count(page) ? decode(mine.at(page)) : Picture{};
        const auto b = theirs.count(page) ? decode(theirs.at(page)) : Picture{};
        if (page == 1) c.width = a.width, c.height = a.height;
        if (a.width == 0 || a.width != b.width || a.height != b.height) {
            ++c.mismatched;
            continue;
        }
        double squares = 0;
        for (std::size_t i = 0; i < a.rgb.size(); ++i) {
            const double d = (int(a.rgb[i]) - int(b.rgb[i])) / 255.0;
            squares += d * d;
        }
        const double rmse = std::sqrt(squares / double(a.rgb.size()));
        c.maxRmse = std::max(c.maxRmse, rmse);
        sum += rmse;
        ++c.compared;
    }
    if (c.compared > 0) c.meanRmse = sum / c.compared;
    return c;
}

// From the JPEG header alone, to keep this process small (see runInChild).
int longestSideOf(const fs::path& jpeg) {
    std::ifstream in(jpeg, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), {});
    tjhandle h = tjInitDecompress();
    int w = 0, hgt = 0, sub = 0, cs = 0;
    tjDecompressHeader3(h, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), &w, &hgt, &sub, &cs);
    tjDestroy(h);
    return std::max(w, hgt);
}

// A process's peak memory counts from the memory of the process it was forked
// or spawned from, so this process stays small: anything that needs much
// memory (drawing the decks, decoding the images) runs in a child of its own.
void runInChild(const std::function<void()>& work) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        work();
        std::fflush(stdout);
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
}

long peakKiBOfThisProcess() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
    return 0;
}

void printRmse(const char* against, const fs::path& ours, const fs::path& other, int pages, double goal) {
    runInChild([&] {
        const auto c = compare(ours, other, pages);
        std::printf("  images %d x %d px; RMSE against %s: max %.4f, mean %.4f over %d pages (goal <= %.3f) %s\n",
                    c.width, c.height, against, c.maxRmse, c.meanRmse, c.compared, goal,
                    c.mismatched == 0 && c.maxRmse <= goal ? "met" : "MISSED");
        if (c.mismatched > 0) std::printf("  %d pages missing or of another size!\n", c.mismatched);
    });
}

void printRun(const char* who, const RunResult& r) {
    std::printf("  %-34s wall %6.3f s  CPU %6.3f s  peak RSS %7ld KiB\n", who, r.wall, r.cpu, r.peakKiB);
}

struct Options {
    int runs = kRuns;
    std::string reference;  // another build's bench_pdf_export
};

// Both sides on one deck, run after run in turn; returns our median wall time.
double measure(const Deck& deck, const fs::path& root, const Options& options) {
    const auto work = root / "work";
    const auto ours = work / "ours";
    const auto theirs = work / "pdftoppm";
    const auto previous = work / "reference";
    fs::create_directories(work);
    const unsigned threads = vt::PDFManager::defaultRenderThreads();

    // Our longest side sets pdftoppm's, so both make the same pixels.
    runOurs(deck.file, work, ours);
    const int longest = longestSideOf(ours / "1.jpeg");

    Runs mine, toppm, reference;
    for (int run = 0; run < options.runs; ++run) {
        mine.all.push_back(runOurs(deck.file, work, ours));
        toppm.all.push_back(runToppm(deck.file, deck.pages, static_cast<int>(threads), longest, theirs));
        if (!options.reference.empty())
            reference.all.push_back(runReference(options.reference, deck.file, work, previous));
    }
    const auto me = mine.summary();
    const auto them = toppm.summary();
    std::printf("%s: %d pages, %s\n", deck.title, deck.pages, deck.size);
    char label[96];
    std::snprintf(label, sizeof label, "PDFManager, %u threads:", threads);
    printRun(label, me);
    if (!them.ok) {
        std::printf("  pdftoppm: not available\n");
    } else {
        std::snprintf(label, sizeof label, "%u x pdftoppm -scale-to %d (sum):", threads, longest);
        printRun(label, them);
        const double ratio = me.wall / them.wall;
        std::printf("  time ratio %.2f (goal <= %.1f) %s; CPU ratio %.2f; memory ratio %.2f\n", ratio, kGoalRatio,
                    ratio <= kGoalRatio ? "met" : "MISSED", me.cpu / them.cpu,
                    double(me.peakKiB) / double(them.peakKiB));
        printRmse("pdftoppm", ours, theirs, deck.pages, kGoalRmseToppm);
    }
    if (!options.reference.empty()) {
        const auto before = reference.summary();
        printRun("reference build:", before);
        if (before.ok) {
            std::printf("  against the reference: time ratio %.2f, CPU ratio %.2f, memory ratio %.2f\n",
                        me.wall / before.wall, me.cpu / before.cpu, double(me.peakKiB) / double(before.peakKiB));
            printRmse("the reference build", ours, previous, deck.pages, kGoalRmseReference);
        }
    }
    return me.wall;
}

int pageCountOf(const fs::path& pdf) {
    int pages = 0;
    const std::string command = "pdfinfo '" + pdf.string() + "' 2>/dev/null";
    if (FILE* out = ::popen(command.c_str(), "r")) {
        char line[256];
        while (std::fgets(line, sizeof line, out))
            if (std::strncmp(line, "Pages:", 6) == 0) pages = std::atoi(line + 6);
        ::pclose(out);
    }
    return pages;
}

}  // namespace

// bench_pdf_export [--runs N] [--reference <other build's bench_pdf_export>]
// bench_pdf_export --convert <pdf> <folder>   (one conversion, for a newer build to compare with)
// bench_pdf_export --decks <folder>           (writes the generated decks there, e.g. to profile one)
int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    vt::Log::setSystemSink(nullptr);
    if (argc == 4 && std::strcmp(argv[1], "--convert") == 0) {
        // The heap as the application sets it up.
        vt::applyHeapSettings();
        vt::PDFManager::convertPDFToImages(argv[2], argv[3]);
        return 0;
    }
    if (argc == 3 && std::strcmp(argv[1], "--decks") == 0) {
        const fs::path folder = argv[2];
        fs::create_directories(folder);
        drawWideDeck(folder / "wide.pdf", kWideDeckPages);
        drawImageDeck(folder / "manual.pdf", kImageDeckPages);
        drawVectorDeck(folder / "beamer.pdf", kVectorDeckPages);
        return 0;
    }
    Options options;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--runs") == 0) options.runs = std::max(1, std::atoi(argv[i + 1]));
        if (std::strcmp(argv[i], "--reference") == 0) options.reference = fs::absolute(argv[i + 1]).string();
    }
    char pattern[] = "/tmp/vt-bench-pdf-XXXXXX";
    if (!::mkdtemp(pattern)) return 1;
    const fs::path root = pattern;
    // The conversion logs; keep its lines out of the user's log folder.
    for (const char* variable : {"XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME"})
        ::setenv(variable, (root / "home").c_str(), 1);

    const Deck wide{"Vector 16:9 deck, uneven pages", "16:9 (480 x 270 pt), every fifth page heavy", root / "wide.pdf",
                    kWideDeckPages};
    const Deck images{"Image-heavy A4 manual", "A4 (595 x 842 pt), 3 pictures a page", root / "manual.pdf",
                      kImageDeckPages};
    const Deck vector{"Vector 4:3 beamer deck", "363 x 272 pt, paths and text", root / "beamer.pdf", kVectorDeckPages};
    runInChild([&] {
        drawWideDeck(wide.file, wide.pages);
        drawImageDeck(images.file, images.pages);
        drawVectorDeck(vector.file, vector.pages);
    });
    std::printf(
        "PDF export against as many parallel pdftoppm processes as render threads, at equal pixels,\n"
        "JPEG quality 85, both at niceness +%d (median of %d alternating runs; peak RSS counts from\n"
        "the bench's own %ld KiB, the floor of every figure)\n",
        vt::PDFManager::kRenderNiceness, options.runs, peakKiBOfThisProcess());
    measure(wide, root, options);
    measure(images, root, options);
    const double fresh = measure(vector, root, options);
    if (fs::exists(kTextManual)) {
        const Deck text{"Text-heavy manual (Debian's libtasn1-doc)", "US letter, Type 1 fonts", kTextManual,
                        pageCountOf(kTextManual)};
        measure(text, root, options);
    } else {
        std::printf("Text-heavy manual: %s not installed (package libtasn1-doc)\n", kTextManual);
    }

    // Cache: store the vector deck's slides once, then restore them into an emptied export folder.
    runOurs(vector.file, root / "work", root / "work" / "ours");
    const auto slides = root / "work" / "ours";
    const auto deckFile = root / "Deck.pptx";
    fs::create_directories(root / "restore");
    std::ofstream(deckFile) << "deck";
    vt::SlideImageCache cache(vt::SlideImageCache::kDefaultMaxEntryCount, vt::SlideImageCache::kDefaultMaxTotalBytes,
                              root / "cache");
    const auto key = *cache.cacheKey(deckFile.string(), false, vector.pages, vt::PresenterAppType::powerPoint);
    cache.store(key, slides);
    std::vector<double> restores;
    for (int i = 0; i < 5; ++i) {
        const auto target = vt::prepareSlidesDataDirectory(root / "restore");
        const auto start = Clock::now();
        const bool hit = cache.restore(key, target);
        restores.push_back(std::chrono::duration<double>(Clock::now() - start).count());
        if (!hit) std::printf("  cache restore missed!\n");
    }
    const double restore = *std::min_element(restores.begin(), restores.end());
    std::printf("Cache restore of %d slides: %.4f s (%.0f slides/s), %.3f of a fresh conversion\n", vector.pages,
                restore, vector.pages / restore, restore / fresh);

    std::error_code ignored;
    fs::remove_all(root, ignored);
    return 0;
}
