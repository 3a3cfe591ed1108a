#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace vt::test {

// A page drawn through cairo's PDF surface: filled with one colour, with a
// line of text, so the renderer has real content to draw.
struct FixturePage {
    double widthPoints = 200;
    double heightPoints = 100;
    unsigned char red = 255, green = 0, blue = 0;
    bool blank = false;  // nothing drawn at all
};

void writeCairoPdf(const std::filesystem::path& file, const std::vector<FixturePage>& pages);

// Hand-written PDFs for shapes cairo does not make. Each page object is the
// text inside "<< >>" after "/Type /Page /Parent 2 0 R"; its content stream
// (when not empty) is attached as /Contents. A page text of "missing" puts a
// reference to an object that does not exist into the page tree.
struct RawPage {
    std::string dictionary;  // e.g. "/MediaBox [0 0 100 50] /CropBox [0 0 50 50]"
    std::string content;     // e.g. "1 0 0 rg 0 0 100 50 re f"
};
std::string rawPdf(const std::vector<RawPage>& pages);
void writeFile(const std::filesystem::path& file, const std::string& bytes);
std::string readFile(const std::filesystem::path& file);

// Width, height and the RGB pixels of a JPEG file; width 0 when it cannot be decoded.
struct DecodedJpeg {
    int width = 0;
    int height = 0;
    std::vector<unsigned char> rgb;
    // The pixel at (x, y) as 0xRRGGBB.
    unsigned pixel(int x, int y) const;
};
DecodedJpeg decodeJpeg(const std::filesystem::path& file);

// True when each channel of `rgb` is within `tolerance` of the expected one.
bool near(unsigned rgb, unsigned expected, int tolerance = 24);

}  // namespace vt::test
