#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/types.h"

namespace vt {

// What identifies the open document for the slide image cache.
struct DocumentIdentity {
    std::optional<std::string> path;  // POSIX path of the document; none when unsaved or unreadable
    bool isModified = false;          // unsaved changes
    std::int64_t slideCount = 0;
    friend bool operator==(const DocumentIdentity&, const DocumentIdentity&) = default;
};

// Reads and drives one presenter application. Every operation blocks and is
// called on the script queue only (inside perform()); script failures reach the
// caller unchanged as AppleScriptError.
class PresentationClient {
public:
    virtual ~PresentationClient() = default;

    // Absent is read by the poll as status `none` with empty fields.
    virtual std::optional<PresentationStateInfo> fetchPresentationState() = 0;
    // False when the start was not carried out (the caller then posts the start key).
    virtual bool startSlideshow() = 0;
    virtual bool startSlideshowFromCurrentSlide() = 0;
    // Leaves one JPEG file per slide in `folder`.
    virtual void exportSlideImages(const std::filesystem::path& folder) = 0;
    virtual std::optional<DocumentIdentity> documentIdentity() = 0;
};

// Turns a PDF file into one JPEG file per page inside the output folder and
// removes the PDF; never fails to its caller.
using PdfToImagesConverter = std::function<void(const std::filesystem::path& pdf, const std::filesystem::path& folder)>;

// The converter of the slide export: PDFManager.
PdfToImagesConverter pdfManagerConverter();

// Slide counts and positions go out as unsigned 16-bit numbers.
std::uint16_t clampToSlideRange(std::int64_t value);

}  // namespace vt
