#include "presentation/export/pdf_manager.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "presentation/export/pdf_fixture.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace vt {
namespace {

namespace fs = std::filesystem;
using test::FixturePage;
using test::RawPage;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

std::vector<std::string> filesIn(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Lines of the converter, in the order logged.
std::vector<std::string> converterLines(const test::LogCapture& capture) {
    std::vector<std::string> lines;
    for (const auto& entry : capture.entries())
        if (entry.text.rfind("PDFManager: ", 0) == 0) lines.push_back(entry.text);
    return lines;
}

// Every behaviour must hold alike on one render thread and on several.
class PDFManagerTest : public ::testing::TestWithParam<unsigned> {
protected:
    void convert() { PDFManager::convertPDFToImages(pdf, out, GetParam()); }

    test::TempDir dir;
    fs::path pdf = dir / "slides.pdf";
    fs::path out = dir / "out";
    test::LogCapture capture;

    void SetUp() override { fs::create_directories(out); }
};

TEST_P(PDFManagerTest, WritesOneJpegPerPageWithItsLongerSideAtTheImageSizeOnWhiteAndDeletesThePdf) {
    test::writeCairoPdf(pdf, {{200, 100, 255, 0, 0},
                              {100, 150, 0, 0, 255},
                              {960, 540, 0, 160, 0},
                              {120, 80, 0, 0, 0, /*blank=*/true},
                              {363, 272, 255, 255, 0},
                              {1920, 1080, 0, 160, 160}});
    convert();

    EXPECT_THAT(filesIn(out), ElementsAre("1.jpeg", "2.jpeg", "3.jpeg", "4.jpeg", "5.jpeg", "6.jpeg"));
    EXPECT_FALSE(fs::exists(pdf));
    EXPECT_THAT(converterLines(capture),
                ElementsAre("PDFManager: Converting pdf to images; pages=6",
                            "PDFManager: Finished converting PDF to images; deleting original PDF file"));
    for (const auto& e : capture.matching("PDFManager: ")) {
        EXPECT_EQ(e.category, "presentation");
        EXPECT_EQ(e.type, SystemLogSink::EntryType::info);
    }

    struct Expected {
        const char* name;
        int width, height;
        unsigned colour;
    };
    // The longer side is always 1920 pixels; the shorter one follows the
    // page's proportions, rounded up (272 / 363 * 1920 = 1438.7).
    for (const Expected& e : {Expected{"1.jpeg", 1920, 960, 0xff0000}, Expected{"2.jpeg", 1280, 1920, 0x0000ff},
                              Expected{"3.jpeg", 1920, 1080, 0x00a000}, Expected{"4.jpeg", 1920, 1280, 0xffffff},
                              Expected{"5.jpeg", 1920, 1439, 0xffff00}, Expected{"6.jpeg", 1920, 1080, 0x00a0a0}}) {
        SCOPED_TRACE(e.name);
        const auto image = test::decodeJpeg(out / e.name);
        ASSERT_EQ(image.width, e.width);
        ASSERT_EQ(image.height, e.height);
        // The middle and a corner away from the text show the page's colour.
        EXPECT_TRUE(test::near(image.pixel(e.width / 2, e.height / 2), e.colour))
            << std::hex << image.pixel(e.width / 2, e.height / 2);
        EXPECT_TRUE(test::near(image.pixel(e.width - 3, e.height - 3), e.colour));
    }
}

// A render thread draws every page of one size into the same bitmap: nothing
// of a page may show through on the next, whatever sizes come between.
TEST_P(PDFManagerTest, EveryPageStartsOnWhiteWhateverCameBefore) {
    const FixturePage red{200, 100, 255, 0, 0};
    const FixturePage blank{200, 100, 0, 0, 0, /*blank=*/true};
    const FixturePage tallBlue{100, 200, 0, 0, 255};
    test::writeCairoPdf(pdf, {red, blank, red, red, tallBlue, blank, red, blank, blank, red, blank});
    convert();

    for (int page : {2, 6, 8, 9, 11}) {
        SCOPED_TRACE(page);
        const auto image = test::decodeJpeg(out / (std::to_string(page) + ".jpeg"));
        ASSERT_EQ(image.width, 1920);
        ASSERT_EQ(image.height, 960);
        for (auto [x, y] : {std::pair{2, 2}, {960, 480}, {1917, 957}, {40, 20}})
            EXPECT_TRUE(test::near(image.pixel(x, y), 0xffffff, 2))
                << x << "," << y << ": " << std::hex << image.pixel(x, y);
    }
    EXPECT_TRUE(test::near(test::decodeJpeg(out / "10.jpeg").pixel(960, 480), 0xff0000));
}

// The render threads run at a lower priority; the caller (the script queue's
// thread, which the next export and every script reuse) keeps its own.
TEST_P(PDFManagerTest, TheCallingThreadKeepsItsPriority) {
    test::writeCairoPdf(pdf, {{200, 100, 255, 0, 0}, {200, 100, 0, 0, 255}, {200, 100, 0, 160, 0}});
    const auto thread = static_cast<id_t>(::syscall(SYS_gettid));
    const int niceness = ::getpriority(PRIO_PROCESS, thread);
    const int policy = ::sched_getscheduler(0);
    convert();

    EXPECT_EQ(filesIn(out).size(), 3u);
    EXPECT_EQ(::getpriority(PRIO_PROCESS, thread), niceness);
    EXPECT_EQ(::sched_getscheduler(0), policy);
}

TEST_P(PDFManagerTest, PagesThatCannotBeFetchedAreSkippedWithAWarning) {
    const RawPage red{"/MediaBox [0 0 60 40]", "1 0 0 rg 0 0 60 40 re f"};
    // The page tree counts five pages, but one of its kids is a dangling
    // reference, which poppler drops: it has pages for four indexes only.
    test::writeFile(pdf, test::rawPdf({red, red, {"missing", ""}, red, red}));
    convert();

    EXPECT_THAT(filesIn(out), ElementsAre("1.jpeg", "2.jpeg", "3.jpeg", "4.jpeg"));
    EXPECT_THAT(
        converterLines(capture),
        ElementsAre("PDFManager: Converting pdf to images; pages=5", "PDFManager: Failed to fetch PDF page at index 4",
                    "PDFManager: Finished converting PDF to images; deleting original PDF file"));
    EXPECT_EQ(capture.matching("Failed to fetch")[0].type, SystemLogSink::EntryType::error);  // warning level
    EXPECT_FALSE(fs::exists(pdf));
}

TEST_P(PDFManagerTest, PagesThatCannotBeWrittenLeaveGapsLoggedInPageOrderAndLinksAreNeverFollowed) {
    test::writeCairoPdf(pdf, std::vector<FixturePage>(9, FixturePage{}));
    // 1.jpeg and 7.jpeg: folders, which cannot be written; 2.jpeg: an old image
    // to overwrite; 5.jpeg: a link to a file outside, which must stay untouched.
    fs::create_directory(out / "1.jpeg");
    test::writeFile(out / "2.jpeg", "old");
    fs::create_directory(out / "7.jpeg");
    test::writeFile(dir / "outside.txt", "keep me");
    fs::create_symlink(dir / "outside.txt", out / "5.jpeg");

    convert();

    EXPECT_EQ(test::readFile(dir / "outside.txt"), "keep me");
    EXPECT_TRUE(fs::is_symlink(out / "5.jpeg"));
    for (const char* written : {"2.jpeg", "3.jpeg", "4.jpeg", "6.jpeg", "8.jpeg", "9.jpeg"})
        EXPECT_EQ(test::decodeJpeg(out / written).width, 1920) << written;

    const auto url = "file://" + fs::absolute(out).string();
    const auto lines = converterLines(capture);
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[1], "PDFManager: Failed to save PDF page image 0 to jpg file " + url + "/1.jpeg: Is a directory");
    EXPECT_THAT(lines[2], HasSubstr("Failed to save PDF page image 4 to jpg file " + url + "/5.jpeg: "));
    EXPECT_EQ(lines[3], "PDFManager: Failed to save PDF page image 6 to jpg file " + url + "/7.jpeg: Is a directory");
    EXPECT_EQ(capture.matching("Failed to save")[0].type, SystemLogSink::EntryType::error);
    EXPECT_FALSE(fs::exists(pdf));
}

TEST_P(PDFManagerTest, MediaBoxLargerThanCropBoxIsRenderedWholeWithWhiteOutsideTheCropBox) {
    // Red over the whole media box; only the left half is inside the crop box.
    test::writeFile(
        pdf, test::rawPdf({{"/MediaBox [0 0 100 50] /CropBox [0 0 50 50]", "1 0 0 rg 0 0 100 50 re f"},
                           {"/MediaBox [0 0 100 50] /CropBox [0 0 50 50] /Rotate 90", "1 0 0 rg 0 0 100 50 re f"}}));
    convert();

    const auto flat = test::decodeJpeg(out / "1.jpeg");
    ASSERT_EQ(flat.width, 1920);
    ASSERT_EQ(flat.height, 960);
    EXPECT_TRUE(test::near(flat.pixel(400, 480), 0xff0000));
    EXPECT_TRUE(test::near(flat.pixel(940, 480), 0xff0000));
    EXPECT_TRUE(test::near(flat.pixel(980, 480), 0xffffff));
    EXPECT_TRUE(test::near(flat.pixel(1600, 480), 0xffffff));

    // Turned a quarter clockwise, the crop box's left half becomes the top half.
    const auto turned = test::decodeJpeg(out / "2.jpeg");
    ASSERT_EQ(turned.width, 960);
    ASSERT_EQ(turned.height, 1920);
    EXPECT_TRUE(test::near(turned.pixel(480, 400), 0xff0000));
    EXPECT_TRUE(test::near(turned.pixel(480, 1600), 0xffffff));
}

// The renderer leaves each pixel's coverage and the converter lays the page on
// white: translucent paint must show the paper or the paint beneath it, as
// must a blend mode, in the middle of an area and on the bitmap's last pixels.
TEST_P(PDFManagerTest, TranslucentPaintAndBlendModesAreLaidOnWhitePaper) {
    const std::string resources =
        "/MediaBox [0 0 99 50] /Resources << /ExtGState << /Half << /ca 0.5 >> "
        "/Multiply << /BM /Multiply >> >> >>";
    test::writeFile(pdf, test::rawPdf({{resources,
                                        "q /Half gs 1 0 0 rg 0 0 33 50 re f Q "
                                        "q 0 0 1 rg 33 0 33 50 re f /Half gs 1 0 0 rg 33 0 33 50 re f Q "
                                        "q 1 1 0 rg 66 25 33 25 re f /Multiply gs 0 1 1 rg 66 0 33 50 re f Q"}}));
    convert();

    const auto image = test::decodeJpeg(out / "1.jpeg");
    ASSERT_EQ(image.width, 1920);
    ASSERT_EQ(image.height, 970);
    struct Expected {
        int x, y;
        unsigned colour;
    };
    for (const Expected& e : {Expected{320, 485, 0xff8080},   // half red on paper
                              Expected{960, 485, 0x800080},   // half red on blue
                              Expected{1600, 200, 0x00ff00},  // cyan multiplied with yellow
                              Expected{1600, 800, 0x00ffff},  // cyan multiplied with the paper
                              Expected{1919, 969, 0x00ffff}, Expected{0, 969, 0xff8080}}) {
        EXPECT_TRUE(test::near(image.pixel(e.x, e.y), e.colour, 6))
            << e.x << "," << e.y << ": " << std::hex << image.pixel(e.x, e.y);
    }
}

// A path whose scan would take much memory is drawn a band of rows at a time.
// Half-transparent paint shows a row drawn twice (darker) or left out (white)
// where two bands meet: a long zigzag stroke whose lines overlap into one
// area, and a fill of many abutting strips, each path one area of even tone.
TEST_P(PDFManagerTest, DensePathsAreDrawnOnceOnEveryRow) {
    std::string zigzag = "q /Half gs 0 0 1 RG 2 w 5 10 m";
    std::string strips = "q /Half gs 0 0 1 rg";
    for (int i = 0; i <= 80; ++i) {
        zigzag += " " + std::to_string(5 + i * 0.5) + (i % 2 ? " 90 l" : " 10 l");
        strips += " " + std::to_string(55 + i * 0.5) + " 10 0.5 80 re";
    }
    zigzag += " S Q ";
    strips += " f Q";
    test::writeFile(pdf, test::rawPdf({{"/MediaBox [0 0 100 100] /Resources << /ExtGState << /Half << /CA 0.5 /ca "
                                        "0.5 >> >> >>",
                                        zigzag + strips}}));
    convert();

    const auto image = test::decodeJpeg(out / "1.jpeg");
    ASSERT_EQ(image.width, 1920);
    ASSERT_EQ(image.height, 1920);
    // Rows 15 to 85 points from the top, well inside both areas.
    int wrong = 0;
    for (int y = 288; y <= 1632; ++y) {
        for (int x : {250, 400, 1250, 1400}) {
            if (test::near(image.pixel(x, y), 0x8080ff, 12)) continue;
            if (wrong++ == 0) ADD_FAILURE() << x << "," << y << ": " << std::hex << image.pixel(x, y);
        }
    }
    EXPECT_EQ(wrong, 0);
}

// The few heavy pages of a deck are drawn first, and their images wait for the
// writer, which writes in page order. When they fill the bound on waiting
// images, the light page the writer waits for must still be drawn, or the
// export stalls.
TEST_P(PDFManagerTest, ImagesWaitingForTheWriterNeverKeepItsNextPageFromBeingDrawn) {
    constexpr int kLightPages = 13, kHeavyPages = 12;
    std::vector<RawPage> pages(kLightPages, RawPage{"/MediaBox [0 0 100 100]", "0 0 1 rg 0 0 10 10 re f"});
    // Noise compresses badly: each of these pages makes a JPEG of about 1.6 MB.
    constexpr int kSide = 640;
    unsigned seed = 1;
    for (int page = 0; page < kHeavyPages; ++page) {
        std::string noise(static_cast<std::size_t>(kSide * kSide * 3), '\0');
        for (char& byte : noise) {
            seed = seed * 1664525u + 1013904223u;
            byte = static_cast<char>(seed >> 24);
        }
        const auto side = std::to_string(kSide);
        pages.push_back({"/MediaBox [0 0 100 100]", "q 100 0 0 100 0 0 cm BI /W " + side + " /H " + side +
                                                        " /BPC 8 /CS /RGB ID " + noise + " EI Q"});
    }
    test::writeFile(pdf, test::rawPdf(pages));
    convert();

    EXPECT_EQ(filesIn(out).size(), pages.size());
    EXPECT_EQ(converterLines(capture).back(),
              "PDFManager: Finished converting PDF to images; deleting original PDF file");
    std::uintmax_t bytes = 0;
    for (std::size_t page = kLightPages + 1; page <= pages.size(); ++page)
        bytes += fs::file_size(out / (std::to_string(page) + ".jpeg"));
    EXPECT_GT(bytes, std::uintmax_t{17} << 20) << "the noise no longer fills the bound on waiting images";
}

TEST_P(PDFManagerTest, PagesOfExtremeProportionsKeepThemWithAtLeastOnePixel) {
    test::writeCairoPdf(pdf, {{5000, 500, 0, 0, 255}, {2, 9000, 0, 0, 255}, {14400, 3, 0, 0, 255}});
    convert();
    const auto wide = test::decodeJpeg(out / "1.jpeg");
    EXPECT_EQ(wide.width, PDFManager::kLongestSide);
    EXPECT_EQ(wide.height, PDFManager::kLongestSide / 10);
    const auto tall = test::decodeJpeg(out / "2.jpeg");
    EXPECT_EQ(tall.width, 1);  // 0.43 pixels, rounded up
    EXPECT_EQ(tall.height, PDFManager::kLongestSide);
    const auto thin = test::decodeJpeg(out / "3.jpeg");
    EXPECT_EQ(thin.width, PDFManager::kLongestSide);
    EXPECT_EQ(thin.height, 1);
}

TEST_P(PDFManagerTest, PdfWithoutPagesLogsBothLinesWritesNothingAndIsRemoved) {
    test::writeFile(pdf, test::rawPdf({}));
    convert();
    EXPECT_TRUE(filesIn(out).empty());
    EXPECT_THAT(converterLines(capture),
                ElementsAre("PDFManager: Converting pdf to images; pages=0",
                            "PDFManager: Finished converting PDF to images; deleting original PDF file"));
    EXPECT_FALSE(fs::exists(pdf));
}

struct Unopenable {
    const char* name;
    void (*make)(const fs::path& pdf, const fs::path& dir);
};

TEST_P(PDFManagerTest, PdfThatCannotBeOpenedLogsOneErrorAndStays) {
    const Unopenable cases[] = {
        {"not a PDF", [](const fs::path& pdf, const fs::path&) { test::writeFile(pdf, "hello, not a pdf at all"); }},
        {"empty file", [](const fs::path& pdf, const fs::path&) { test::writeFile(pdf, ""); }},
        {"missing", [](const fs::path&, const fs::path&) {}},
        {"a link to a real PDF",
         [](const fs::path& pdf, const fs::path& dir) {
             test::writeCairoPdf(dir / "real.pdf", {FixturePage{}});
             fs::create_symlink(dir / "real.pdf", pdf);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::error_code ignored;
        fs::remove(pdf, ignored);
        capture.clear();
        c.make(pdf, dir.path());
        const bool existed = fs::exists(fs::symlink_status(pdf));

        convert();

        EXPECT_THAT(converterLines(capture),
                    ElementsAre("PDFManager: Failed to load PDF document from " + pdf.string()));
        EXPECT_EQ(capture.matching("Failed to load")[0].type, SystemLogSink::EntryType::error);
        EXPECT_TRUE(filesIn(out).empty());
        EXPECT_EQ(fs::exists(fs::symlink_status(pdf)), existed);
    }
}

INSTANTIATE_TEST_SUITE_P(RenderThreads, PDFManagerTest, ::testing::Values(1u, 4u, 8u),
                         [](const auto& info) { return std::to_string(info.param) + "Threads"; });

// One render thread per processor the process may use, but never more than the
// cap: each thread holds a page bitmap and its own copy of the document.
TEST(PDFManagerThreadsTest, OnePerAllowedProcessorUpToTheCap) {
    cpu_set_t original;
    ASSERT_EQ(::sched_getaffinity(0, sizeof original, &original), 0);
    const int allowed = CPU_COUNT(&original);
    EXPECT_EQ(PDFManager::defaultRenderThreads(),
              std::min<unsigned>(static_cast<unsigned>(allowed), PDFManager::kMaxRenderThreads));

    // Down to one processor (taskset, a container's quota): one thread.
    cpu_set_t one;
    CPU_ZERO(&one);
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (CPU_ISSET(cpu, &original)) {
            CPU_SET(cpu, &one);
            break;
        }
    }
    ASSERT_EQ(::sched_setaffinity(0, sizeof one, &one), 0);
    const unsigned onOne = PDFManager::defaultRenderThreads();
    ASSERT_EQ(::sched_setaffinity(0, sizeof original, &original), 0);
    EXPECT_EQ(onOne, 1u);
}

}  // namespace
}  // namespace vt
