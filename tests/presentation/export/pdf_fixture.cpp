/*
 * Makes PDF inputs for tests and reads JPEG files back for colour checks. PDFs come either from
 * cairo, drawn and written straight to disk, or from rawPdf, which assembles the bytes by hand so
 * that a page can have arbitrary or dangling entries. On the way back, decodeJpeg loads a file
 * through readFile, and pixel returns a packed colour that near can compare. Failed writes throw,
 * while failed reads and decodes only show in the returned value.
 */
#include "presentation/export/pdf_fixture.h"

#include <cairo-pdf.h>
#include <cairo.h>
#include <turbojpeg.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace vt::test {

// The surface needs a size at creation, before any page is handled, so the first page's size is
// used, or 100 by 100 points for an empty list.
void writeCairoPdf(const std::filesystem::path& file, const std::vector<FixturePage>& pages) {
    const double w0 = pages.empty() ? 100 : pages.front().widthPoints;
    const double h0 = pages.empty() ? 100 : pages.front().heightPoints;
    cairo_surface_t* surface = cairo_pdf_surface_create(file.c_str(), w0, h0);
    cairo_t* cr = cairo_create(surface);
    for (const auto& page : pages) {
        // Must come before any drawing on the page, as cairo applies the size to the current page.
        cairo_pdf_surface_set_size(surface, page.widthPoints, page.heightPoints);
        // A blank page skips the drawing but is still shown below, so it keeps its place in the
        // page order.
        if (!page.blank) {
            cairo_set_source_rgb(cr, page.red / 255.0, page.green / 255.0, page.blue / 255.0);
            cairo_rectangle(cr, 0, 0, page.widthPoints, page.heightPoints);
            cairo_fill(cr);
            cairo_set_source_rgb(cr, 1, 1, 1);
            cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
            cairo_set_font_size(cr, 10);
            cairo_move_to(cr, 4, 12);
            cairo_show_text(cr, "Slide");
        }
        cairo_show_page(cr);
    }
    cairo_destroy(cr);
    // Finishing writes out the rest of the PDF, so the status is read after it, and before destroy
    // gives up the surface.
    cairo_surface_finish(surface);
    const auto status = cairo_surface_status(surface);
    cairo_surface_destroy(surface);
    if (status != CAIRO_STATUS_SUCCESS) throw std::runtime_error("cairo could not write the PDF fixture");
}

std::string rawPdf(const std::vector<RawPage>& pages) {
    // Objects: 1 catalog, 2 page tree, then per page its object and (maybe) its content.
    std::vector<std::string> objects(2);
    std::string kids;
    int next = 3;
    for (const auto& page : pages) {
        // The marker adds a reference to object 999, which is not written in a small fixture, yet
        // the page still counts in /Count.
        if (page.dictionary == "missing") {
            kids += "999 0 R ";
            continue;
        }
        const int pageId = next++;
        std::string dict = "<< /Type /Page /Parent 2 0 R " + page.dictionary;
        // By now next is the number of the content object pushed just below. Two pages, the first
        // with content, give objects 3 and 4, then 5.
        if (!page.content.empty()) dict += " /Contents " + std::to_string(next) + " 0 R";
        dict += " >>";
        objects.push_back(dict);
        if (!page.content.empty()) {
            objects.push_back("<< /Length " + std::to_string(page.content.size()) + " >>\nstream\n" + page.content +
                              "\nendstream");
            ++next;
        }
        kids += std::to_string(pageId) + " 0 R ";
    }
    objects[0] = "<< /Type /Catalog /Pages 2 0 R >>";
    objects[1] = "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages.size()) + " >>";

    std::string pdf = "%PDF-1.4\n";
    std::vector<std::size_t> offsets;
    for (std::size_t i = 0; i < objects.size(); ++i) {
        // Taken before the object is appended, so it points at its first byte; object 1 is at 9,
        // the length of the header line.
        offsets.push_back(pdf.size());
        pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const std::size_t xref = pdf.size();
    // One more than the object count, because entry 0 heads the free list.
    pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (auto offset : offsets) {
        // An entry must be exactly 20 bytes; with the terminating null it fits in 24.
        char line[24];
        std::snprintf(line, sizeof line, "%010zu 00000 n \n", offset);
        pdf += line;
    }
    pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
           std::to_string(xref) + "\n%%EOF\n";
    return pdf;
}

void writeFile(const std::filesystem::path& file, const std::string& bytes) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << bytes;
    // A failed open is caught here too, since the stream stays in its failed state.
    if (!out) throw std::runtime_error("cannot write " + file.string());
}

// A file that can't be opened gives an empty string, not an exception.
std::string readFile(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Returns 0xRRGGBB. Coordinates are not range-checked. With width 10, pixel(2, 1) starts at byte
// (10 + 2) * 3 = 36.
unsigned DecodedJpeg::pixel(int x, int y) const {
    const std::size_t at =
        (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)) * 3;
    return (unsigned(rgb[at]) << 16) | (unsigned(rgb[at + 1]) << 8) | unsigned(rgb[at + 2]);
}

DecodedJpeg decodeJpeg(const std::filesystem::path& file) {
    DecodedJpeg decoded;
    const auto bytes = readFile(file);
    tjhandle handle = tjInitDecompress();
    int width = 0, height = 0, subsampling = 0, colorspace = 0;
    auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    if (tjDecompressHeader3(handle, data, bytes.size(), &width, &height, &subsampling, &colorspace) == 0) {
        std::vector<unsigned char> rgb(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3);
        // A pitch of 0 means rows without padding, which the index arithmetic in pixel depends on.
        if (tjDecompress2(handle, data, bytes.size(), rgb.data(), width, 0, height, TJPF_RGB, 0) == 0) {
            decoded.width = width;
            decoded.height = height;
            decoded.rgb = std::move(rgb);
        }
    }
    tjDestroy(handle);
    return decoded;
}

// Compares channel by channel, limit included: 0xC80000 and 0xC30204 differ by 5, 2 and 4, so they
// match at tolerance 5 but not at 4.
bool near(unsigned rgb, unsigned expected, int tolerance) {
    for (int shift : {16, 8, 0}) {
        const int a = static_cast<int>((rgb >> shift) & 0xff);
        const int b = static_cast<int>((expected >> shift) & 0xff);
        if (std::abs(a - b) > tolerance) return false;
    }
    return true;
}

}  // namespace vt::test
