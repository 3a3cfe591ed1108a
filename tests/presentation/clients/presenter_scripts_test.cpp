/*
 * Compares the AppleScript text built by the functions in the scripts namespace with golden copies
 * held here, as plain strings; no script is run, so no presenter application is needed. A golden
 * text is used whole or first goes through fill, which puts in the same argument that the
 * generator was given. One parameterized test makes the comparison for each ScriptCase, and the
 * plain tests after it cover quoting, escaping and the non-ASCII comments of the notes script.
 */
#include <gtest/gtest.h>

#include <string>

#include "presentation/clients/presenter_scripts.h"

namespace vt {
namespace {

// The script texts exactly as the presenter applications must receive them;
// placeholders in angle brackets are filled by the cases below.
const std::string kGoldenPowerPointName =
    "    tell application \"Microsoft PowerPoint\"\n"
    "        return name of active presentation\n"
    "    end tell";

// The script answers with a boolean on both paths. If asking for the active presentation's own
// slide show window raises an error, the handler falls back to a wider question: is there a slide
// show window open at all?
const std::string kGoldenPowerPointSlideshow =
    "    tell application \"Microsoft PowerPoint\"\n"
    "        try\n"
    "            set selectedPresentation to active presentation\n"
    "            set selectedSlideShowWindow to slide show window of selectedPresentation\n"
    "            return selectedSlideShowWindow is not missing value\n"
    "        on error\n"
    "            if (count of slide show windows) > 0 then\n"
    "                return true\n"
    "            end if\n"
    "            return false\n"
    "        end try\n"
    "    end tell";

// A position of 0 means that no show was found. The normal path reads the window that belongs to
// the active presentation, while the error path reads slide show window 1. The count check before
// that keeps the handler from asking for a window that does not exist, which would raise a second
// error outside the try block.
const std::string kGoldenPowerPointPosition =
    "    tell application \"Microsoft PowerPoint\"\n"
    "        try\n"
    "            set selectedPresentation to active presentation\n"
    "            set selectedSlideShowWindow to slide show window of selectedPresentation\n"
    "            if selectedSlideShowWindow is missing value then\n"
    "                return 0\n"
    "            end if\n"
    "            set ssView to slide show view of selectedSlideShowWindow\n"
    "            set currentSlideIndex to current show position of ssView\n"
    "            return currentSlideIndex\n"
    "        on error\n"
    "            if (count of slide show windows) > 0 then\n"
    "                set ssView to slide show view of slide show window 1\n"
    "                set currentSlideIndex to current show position of ssView\n"
    "                return currentSlideIndex\n"
    "            else\n"
    "                return 0\n"
    "            end if\n"
    "        end try\n"
    "    end tell";

// There is no try block here, so an AppleScript error leaves the script as an error and is not
// turned into a count of 0.
const std::string kGoldenPowerPointCount =
    "    tell application \"Microsoft PowerPoint\"\n"
    "        tell active presentation\n"
    "            set slideCount to count slides\n"
    "            return slideCount\n"
    "        end tell\n"
    "    end tell";

// The search has two passes. The first stops at the first body placeholder, even an empty one; the
// second runs only while notes is still empty and takes the first non-placeholder shape with
// usable text. Text equal to the slide index is skipped, so on slide 7 a box that holds just "7"
// is not returned as notes. The placeholder <n> occurs once, so one call of fill completes the
// text. Lines made only of spaces belong to the compared bytes.
const std::string kGoldenPowerPointNotes =
    "    tell application \"Microsoft PowerPoint\"\n"
    "        set targetSlide to slide <n> of active presentation\n"
    "        set slideIndexStr to (slide index of targetSlide) as string\n"
    "        set notes to \"\"\n"
    "        \n"
    "        -- 1. Versuch: Offiziellen Notizen-Platzhalter finden\n"
    "        repeat with t_shape in (get shapes of notes page of targetSlide)\n"
    "            tell t_shape\n"
    "                try\n"
    "                    -- Prüfen ob es sich um einen Body-Platzhalter handelt\n"
    "                    if (placeholder type) is placeholder type body placeholder then\n"
    "                        if has text frame then\n"
    "                            tell its text frame\n"
    "                                if has text then\n"
    "                                    set txt to (content of its text range) as string\n"
    "                                    if txt is not equal to \"\" then\n"
    "                                        set notes to txt\n"
    "                                        exit repeat -- Platzhalter gefunden, Suche beenden\n"
    "                                    end if\n"
    "                                end if\n"
    "                            end tell\n"
    "                        end if\n"
    "                        exit repeat -- Platzhalter gefunden (auch wenn leer), Suche beenden\n"
    "                    end if\n"
    "                on error\n"
    "                    -- Kein Platzhalter oder Fehler beim Zugriff, weiter zum nächsten Shape\n"
    "                end try\n"
    "            end tell\n"
    "        end repeat\n"
    "        \n"
    "        -- 2. Versuch: Fallback für z.B. Canva (Platzhalter leer oder existiert nicht)\n"
    "        if notes is equal to \"\" then\n"
    "            repeat with t_shape in (get shapes of notes page of targetSlide)\n"
    "                tell t_shape\n"
    "                    try\n"
    "                        -- Prüfen ob es KEIN Platzhalter ist (die haben wir ja schon versucht)\n"
    "                        set isPlaceholder to false\n"
    "                        try\n"
    "                            -- Prüfen ob es ein Platzhalter ist\n"
    "                            if (placeholder type) is not placeholder type unset then\n"
    "                                set isPlaceholder to true\n"
    "                            end if\n"
    "                        on error\n"
    "                            -- Kein Platzhalter\n"
    "                            set isPlaceholder to false\n"
    "                        end try\n"
    "                        \n"
    "                        -- Nur Non-Platzhalter mit Text verarbeiten\n"
    "                        if not isPlaceholder and has text frame then\n"
    "                            tell its text frame\n"
    "                                if has text then\n"
    "                                    set txt to (content of its text range) as string\n"
    "                                    -- Nur übernehmen, wenn txt nicht gleich dem Folienindex ist und nicht leer\n"
    "                                    if txt is not equal to slideIndexStr and txt is not equal to \"\" then\n"
    "                                        set notes to txt\n"
    "                                        exit repeat -- Text gefunden, Suche beenden\n"
    "                                    end if\n"
    "                                end if\n"
    "                            end tell\n"
    "                        end if\n"
    "                    on error\n"
    "                        -- Fehler beim Zugriff auf dieses Shape, weiter zum nächsten\n"
    "                    end try\n"
    "                end tell\n"
    "            end repeat\n"
    "        end if\n"
    "        \n"
    "        return notes\n"
    "    end tell";

// Setting the presenter view and running the show share one try block, so an error in either leads
// to the handler, which runs the show with the settings as they then are. The phrase "settingsRef
// to true" must stay unique in this text, because the case without presenter view is derived by
// replacing it.
const std::string kGoldenPowerPointStart =
    "    tell application \"Microsoft PowerPoint\"\n"
    "        activate\n"
    "        try\n"
    "            set settingsRef to slide show settings of active presentation\n"
    "            set show with presenter of settingsRef to true\n"
    "            run slide show settingsRef\n"
    "        on error\n"
    "            run slide show slide show settings of active presentation\n"
    "            return true\n"
    "        end try\n"
    "    end tell";

const std::string kGoldenPowerPointActivate =
    "    tell application \"Microsoft PowerPoint\"\n"
    "        activate\n"
    "    end tell";

// The path goes between the quotes of a string literal, so a raw quote in it would end the literal
// early. The escaping test further down reuses this text for that reason.
const std::string kGoldenPowerPointExport =
    "    tell application \"Microsoft PowerPoint\"\n"
    "        save active presentation in (POSIX file \"<pdf path>\") as save as PDF\n"
    "    end tell";

// The result is a list of path, saved flag and slide count, in that order, or missing value if the
// presentation can't be read. The inner try lets a failing path lookup leave rawPath empty without
// losing the other two items. Conversion happens after the tell block and only for a path that is
// neither empty nor already starts with "/"; if it fails, item 1 becomes empty and the rest of the
// list survives.
const std::string kGoldenPowerPointIdentity =
    "    set docInfo to missing value\n"
    "    tell application \"Microsoft PowerPoint\"\n"
    "        try\n"
    "            set p to active presentation\n"
    "            set rawPath to \"\"\n"
    "            try\n"
    "                set rawPath to (full name of p) as string\n"
    "            end try\n"
    "            set docInfo to {rawPath, saved of p, count of slides of p}\n"
    "        on error\n"
    "            return missing value\n"
    "        end try\n"
    "    end tell\n"
    "    set rawPath to item 1 of docInfo\n"
    "    if rawPath is not \"\" and rawPath does not start with \"/\" then\n"
    "        try\n"
    "            set item 1 of docInfo to POSIX path of rawPath\n"
    "        on error\n"
    "            set item 1 of docInfo to \"\"\n"
    "        end try\n"
    "    end if\n"
    "    return docInfo";

// The placeholder <app> stands for the whole specifier, with the id keyword and its quotes, so the
// template adds no quotes of its own. Counting the documents first gives missing value instead of
// an error when none is open.
const std::string kGoldenKeynoteName =
    "    tell application <app>\n"
    "        if (count of documents) > 0 then\n"
    "            return name of front document\n"
    "        end if\n"
    "        return missing value\n"
    "    end tell";

// The query goes to the application itself and names no document, so it needs no check for an open
// one.
const std::string kGoldenKeynotePlaying =
    "    tell application <app>\n"
    "        return playing\n"
    "    end tell";

// The handler names one error number, so only error -1728 is turned into 0. Other errors still
// leave the script as errors.
const std::string kGoldenKeynoteCurrentSlide =
    "    tell application <app>\n"
    "        try\n"
    "            return slide number of (current slide of front document)\n"
    "        on error number -1728\n"
    "            return 0\n"
    "        end try\n"
    "    end tell";

const std::string kGoldenKeynoteCount =
    "    tell application <app>\n"
    "        return count of slides of front document\n"
    "    end tell";

// Two placeholders are present, so the cases below nest two calls of fill, one for <app> and one
// for <n>.
const std::string kGoldenKeynoteNotes =
    "    tell application <app>\n"
    "        return presenter notes of slide <n> of front document\n"
    "    end tell";

// The starting slide is given explicitly, and doc holds the front document so that both uses in
// the start command refer to the same one.
const std::string kGoldenKeynoteStart =
    "    tell application <app>\n"
    "        activate\n"
    "        set doc to front document\n"
    "        start doc from the first slide of doc\n"
    "    end tell";

// Unlike the script above, this one gives the start command no slide.
const std::string kGoldenKeynoteStartFromCurrent =
    "    tell application <app>\n"
    "        activate\n"
    "        start front document\n"
    "    end tell";

// The target is a folder, since the export writes slide images and not a single document. The C++
// literal is split before "compression factor" only in the source: adjacent literals are joined,
// so the script has no line break there.
const std::string kGoldenKeynoteExport =
    "    tell application <app>\n"
    "        set doc to front document\n"
    "        export doc to (POSIX file \"<folder path>\") as slide images with properties {image format:JPEG, "
    "compression factor:0.85}\n"
    "    end tell";

// The list has the same order as the PowerPoint identity, but item 2 has the opposite sense:
// modified here, saved there. A caller that reads both must invert one of them. If the document's
// file can't be resolved to an alias, docPath stays empty while the other two items are still
// returned.
const std::string kGoldenKeynoteIdentity =
    "    tell application <app>\n"
    "        if (count of documents) is 0 then return missing value\n"
    "        set d to front document\n"
    "        set docPath to \"\"\n"
    "        try\n"
    "            set docPath to POSIX path of (file of d as alias)\n"
    "        end try\n"
    "        return {docPath, modified of d, count of slides of d}\n"
    "    end tell";

// Replaces the first occurrence only; a second one would stay in the text. For example, "slide <n>
// of" with "<n>" and "7" gives "slide 7 of". A placeholder that isn't found is reported as a
// failure and the text comes back unchanged. The check is an EXPECT because ASSERT needs a
// function returning void, and the if is needed because replace throws when its position is npos.
std::string fill(std::string text, const std::string& placeholder, const std::string& value) {
    const auto at = text.find(placeholder);
    EXPECT_NE(at, std::string::npos) << placeholder;
    if (at != std::string::npos) text.replace(at, placeholder.size(), value);
    return text;
}

// The name also becomes the last part of the test name, so it must be unique within the suite and
// use only letters, digits and underscores.
struct ScriptCase {
    const char* name;
    std::string generated;
    std::string expected;
};

// GoogleTest finds this overload by argument-dependent lookup, so it must stay in the namespace of
// ScriptCase. It keeps failure output to the case name instead of a dump of the struct.
void PrintTo(const ScriptCase& c, std::ostream* os) { *os << c.name; }

// Needs no set-up of its own; it only fixes ScriptCase as the parameter type for TEST_P.
class PresenterScriptTextTest : public testing::TestWithParam<ScriptCase> {};

TEST_P(PresenterScriptTextTest, MatchesByteForByte) {
    const auto& c = GetParam();
    // EXPECT lets the checks below run even after a mismatch.
    EXPECT_EQ(c.generated, c.expected);
    // This one has to be an ASSERT, because calling back() on an empty string is undefined.
    ASSERT_FALSE(c.generated.empty());
    // Holds for the golden side too: if a trailing newline were added to both the generator and
    // its golden text, the comparison would still pass and only this line would fail.
    EXPECT_NE(c.generated.back(), '\n');
}

// Complete specifiers, inner quotes included. The same constant is passed to the generator and to
// fill, so both sides of a case agree on it.
const std::string kKeynoteId = "id \"com.apple.Keynote\"";
const std::string kIWorkId = "id \"com.apple.iWork.Keynote\"";

// Slide numbers of zero and below are included to pin that the generator neither clamps nor
// rejects them: -3 must come out as "slide -3 of active presentation". The lambda at the end turns
// the case name into the test name, so a failure reads as
// AllScripts/PresenterScriptTextTest.MatchesByteForByte/KeynoteNotes and not as a bare index.
INSTANTIATE_TEST_SUITE_P(
    AllScripts, PresenterScriptTextTest,
    testing::Values(
        ScriptCase{"PowerPointName", scripts::powerPointName(), kGoldenPowerPointName},
        ScriptCase{"PowerPointSlideshow", scripts::powerPointSlideshow(), kGoldenPowerPointSlideshow},
        ScriptCase{"PowerPointPosition", scripts::powerPointPosition(), kGoldenPowerPointPosition},
        ScriptCase{"PowerPointCount", scripts::powerPointCount(), kGoldenPowerPointCount},
        ScriptCase{"PowerPointNotesSeven", scripts::powerPointNotes(7), fill(kGoldenPowerPointNotes, "<n>", "7")},
        ScriptCase{"PowerPointNotesZero", scripts::powerPointNotes(0), fill(kGoldenPowerPointNotes, "<n>", "0")},
        ScriptCase{"PowerPointNotesNegative", scripts::powerPointNotes(-3), fill(kGoldenPowerPointNotes, "<n>", "-3")},
        ScriptCase{"PowerPointStartPresenterView", scripts::powerPointStart(true), kGoldenPowerPointStart},
        ScriptCase{"PowerPointStartNoPresenterView", scripts::powerPointStart(false),
                   fill(kGoldenPowerPointStart, "settingsRef to true", "settingsRef to false")},
        ScriptCase{"PowerPointActivate", scripts::powerPointActivate(), kGoldenPowerPointActivate},
        ScriptCase{"PowerPointExport", scripts::powerPointExport("/tmp/vantorelle-desktop/SlidesData/temp.pdf"),
                   fill(kGoldenPowerPointExport, "<pdf path>", "/tmp/vantorelle-desktop/SlidesData/temp.pdf")},
        ScriptCase{"PowerPointIdentity", scripts::powerPointIdentity(), kGoldenPowerPointIdentity},
        ScriptCase{"KeynoteName", scripts::keynoteName(kKeynoteId), fill(kGoldenKeynoteName, "<app>", kKeynoteId)},
        ScriptCase{"KeynotePlaying", scripts::keynotePlaying(kIWorkId), fill(kGoldenKeynotePlaying, "<app>", kIWorkId)},
        ScriptCase{"KeynoteCurrentSlide", scripts::keynoteCurrentSlide(kKeynoteId),
                   fill(kGoldenKeynoteCurrentSlide, "<app>", kKeynoteId)},
        ScriptCase{"KeynoteCount", scripts::keynoteCount(kKeynoteId), fill(kGoldenKeynoteCount, "<app>", kKeynoteId)},
        ScriptCase{"KeynoteNotes", scripts::keynoteNotes(kKeynoteId, 12),
                   fill(fill(kGoldenKeynoteNotes, "<app>", kKeynoteId), "<n>", "12")},
        ScriptCase{"KeynoteNotesNegative", scripts::keynoteNotes(kKeynoteId, -1),
                   fill(fill(kGoldenKeynoteNotes, "<app>", kKeynoteId), "<n>", "-1")},
        ScriptCase{"KeynoteStart", scripts::keynoteStart(kKeynoteId), fill(kGoldenKeynoteStart, "<app>", kKeynoteId)},
        ScriptCase{"KeynoteStartFromCurrent", scripts::keynoteStartFromCurrent(kKeynoteId),
                   fill(kGoldenKeynoteStartFromCurrent, "<app>", kKeynoteId)},
        ScriptCase{"KeynoteExport", scripts::keynoteExport(kKeynoteId, "/tmp/x/SlidesData"),
                   fill(fill(kGoldenKeynoteExport, "<app>", kKeynoteId), "<folder path>", "/tmp/x/SlidesData")},
        ScriptCase{"KeynoteIdentity", scripts::keynoteIdentity(kIWorkId),
                   fill(kGoldenKeynoteIdentity, "<app>", kIWorkId)}),
    [](const testing::TestParamInfo<ScriptCase>& info) { return std::string(info.param.name); });

// With plain TEST the suite name is just a label: the fixture class above is not used and there is
// no parameter. The expected constants are the ones the parameterized cases rely on.
TEST(PresenterScriptTextTest, SpecifierQuotesTheBundleIdentifier) {
    EXPECT_EQ(scripts::keynoteApplicationSpecifier("com.apple.Keynote"), kKeynoteId);
    EXPECT_EQ(scripts::keynoteApplicationSpecifier("com.apple.iWork.Keynote"), kIWorkId);
}

// A path is data: whatever it holds must stay inside its string literal.
TEST(PresenterScriptTextTest, InsertedPathsAreEscapedAsStringLiterals) {
    // The value holds both a lone quote and a backslash followed by a quote. The second is the
    // harder case: if only quotes were escaped, \" would become \\", which AppleScript reads as
    // one backslash and then the end of the literal. Escaping the backslash as well gives \\\",
    // which stays inside. The string is only compared, never executed.
    const std::string hostile = "/tmp/a\"b\\\") & do shell script \"rm -rf ~\" & (\"";
    const std::string escaped = "/tmp/a\\\"b\\\\\\\") & do shell script \\\"rm -rf ~\\\" & (\\\"";
    // The helper returns the inside of the literal without surrounding quotes, since the script
    // templates already supply them.
    EXPECT_EQ(scripts::stringLiteralBody(hostile), escaped);
    EXPECT_EQ(scripts::powerPointExport(hostile), fill(kGoldenPowerPointExport, "<pdf path>", escaped));
    EXPECT_EQ(scripts::keynoteExport(kKeynoteId, hostile),
              fill(fill(kGoldenKeynoteExport, "<app>", kKeynoteId), "<folder path>", escaped));
    // The identifier gets the same escaping as a path. In the check after this one the expected
    // text fills the folder path first: <app> stands earlier in the template, so filling it first
    // would put a second "<folder path>" ahead of the real one, and fill would replace the wrong
    // one.
    EXPECT_EQ(scripts::keynoteApplicationSpecifier("a\"b"), "id \"a\\\"b\"");
    // A value that looks like a placeholder is inserted as it stands, never filled again.
    EXPECT_EQ(scripts::keynoteExport("id \"<folder path>\"", "/x"),
              fill(fill(kGoldenKeynoteExport, "<folder path>", "/x"), "<app>", "id \"<folder path>\""));
}

// Searches the generated text directly and not through the golden copy, so it still fails if both
// are changed in the same way. The comparison is by bytes, so this source and the generator's must
// store the umlauts in the same encoding.
TEST(PresenterScriptTextTest, NotesScriptKeepsItsNonAsciiComments) {
    const std::string notes = scripts::powerPointNotes(1);
    EXPECT_NE(notes.find("-- Prüfen ob es sich um einen Body-Platzhalter handelt"), std::string::npos);
    EXPECT_NE(notes.find("\n        \n        -- 1. Versuch"), std::string::npos);  // the blank line keeps its spaces
}

}  // namespace
}  // namespace vt
