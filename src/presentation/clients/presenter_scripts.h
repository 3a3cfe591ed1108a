#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vt::scripts {

// Every script text sent to a presenter application, in one place. Lines are
// joined by single line feeds with none after the last. Inserted texts are
// escaped as script string literals; numbers go in as decimal integers only.

// The body of a script string literal for `text`: backslash, then double quote escaped.
std::string stringLiteralBody(std::string_view text);

// PowerPoint, addressed by application name.
std::string powerPointName();
std::string powerPointSlideshow();
std::string powerPointPosition();
std::string powerPointCount();
std::string powerPointNotes(std::int64_t slideNumber);
std::string powerPointStart(bool withPresenterView);
std::string powerPointActivate();
std::string powerPointExport(std::string_view pdfPath);
std::string powerPointIdentity();

// Keynote, addressed through an application specifier: id "<bundle identifier>".
std::string keynoteApplicationSpecifier(std::string_view bundleIdentifier);
std::string keynoteName(std::string_view specifier);
std::string keynotePlaying(std::string_view specifier);
std::string keynoteCurrentSlide(std::string_view specifier);
std::string keynoteCount(std::string_view specifier);
std::string keynoteNotes(std::string_view specifier, std::int64_t slideNumber);
std::string keynoteStart(std::string_view specifier);
std::string keynoteStartFromCurrent(std::string_view specifier);
std::string keynoteExport(std::string_view specifier, std::string_view folderPath);
std::string keynoteIdentity(std::string_view specifier);

// The setup guide's scripts. PowerPoint is addressed by its bundle identifier here.
std::string powerPointAutomationProbe();
std::string keynoteAutomationProbe(std::string_view specifier);
// Makes a presentation of `slideCount` blank slides and saves it as PDF at `pdfPath`.
std::string powerPointPreflight(std::string_view pdfPath, std::int64_t slideCount);

}  // namespace vt::scripts
