#include "presentation/clients/presenter_scripts.h"

#include <initializer_list>
#include <utility>
#include <vector>

#include "presentation/clients/power_point_client.h"

namespace vt::scripts {
namespace {

using Lines = std::vector<std::string_view>;
using Substitution = std::pair<std::string_view, std::string_view>;

// Joins the lines and fills each placeholder of the template in one pass, so a
// filled-in value is never searched for placeholders itself.
std::string render(const Lines& lines, std::initializer_list<Substitution> substitutions = {}) {
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) out += '\n';
        std::string_view line = lines[i];
        std::size_t pos = 0;
        while (pos < line.size()) {
            bool replaced = false;
            if (line[pos] == '<') {
                for (const auto& [placeholder, value] : substitutions) {
                    if (line.substr(pos, placeholder.size()) == placeholder) {
                        out += value;
                        pos += placeholder.size();
                        replaced = true;
                        break;
                    }
                }
            }
            if (!replaced) out += line[pos++];
        }
    }
    return out;
}

const Lines kPowerPointName = {
    "    tell application \"Microsoft PowerPoint\"",
    "        return name of active presentation",
    "    end tell",
};

const Lines kPowerPointSlideshow = {
    "    tell application \"Microsoft PowerPoint\"",
    "        try",
    "            set selectedPresentation to active presentation",
    "            set selectedSlideShowWindow to slide show window of selectedPresentation",
    "            return selectedSlideShowWindow is not missing value",
    "        on error",
    "            if (count of slide show windows) > 0 then",
    "                return true",
    "            end if",
    "            return false",
    "        end try",
    "    end tell",
};

const Lines kPowerPointPosition = {
    "    tell application \"Microsoft PowerPoint\"",
    "        try",
    "            set selectedPresentation to active presentation",
    "            set selectedSlideShowWindow to slide show window of selectedPresentation",
    "            if selectedSlideShowWindow is missing value then",
    "                return 0",
    "            end if",
    "            set ssView to slide show view of selectedSlideShowWindow",
    "            set currentSlideIndex to current show position of ssView",
    "            return currentSlideIndex",
    "        on error",
    "            if (count of slide show windows) > 0 then",
    "                set ssView to slide show view of slide show window 1",
    "                set currentSlideIndex to current show position of ssView",
    "                return currentSlideIndex",
    "            else",
    "                return 0",
    "            end if",
    "        end try",
    "    end tell",
};

const Lines kPowerPointCount = {
    "    tell application \"Microsoft PowerPoint\"",
    "        tell active presentation",
    "            set slideCount to count slides",
    "            return slideCount",
    "        end tell",
    "    end tell",
};

const Lines kPowerPointNotes = {
    "    tell application \"Microsoft PowerPoint\"",
    "        set targetSlide to slide <n> of active presentation",
    "        set slideIndexStr to (slide index of targetSlide) as string",
    "        set notes to \"\"",
    "        ",
    "        -- 1. Versuch: Offiziellen Notizen-Platzhalter finden",
    "        repeat with t_shape in (get shapes of notes page of targetSlide)",
    "            tell t_shape",
    "                try",
    "                    -- Prüfen ob es sich um einen Body-Platzhalter handelt",
    "                    if (placeholder type) is placeholder type body placeholder then",
    "                        if has text frame then",
    "                            tell its text frame",
    "                                if has text then",
    "                                    set txt to (content of its text range) as string",
    "                                    if txt is not equal to \"\" then",
    "                                        set notes to txt",
    "                                        exit repeat -- Platzhalter gefunden, Suche beenden",
    "                                    end if",
    "                                end if",
    "                            end tell",
    "                        end if",
    "                        exit repeat -- Platzhalter gefunden (auch wenn leer), Suche beenden",
    "                    end if",
    "                on error",
    "                    -- Kein Platzhalter oder Fehler beim Zugriff, weiter zum nächsten Shape",
    "                end try",
    "            end tell",
    "        end repeat",
    "        ",
    "        -- 2. Versuch: Fallback für z.B. Canva (Platzhalter leer oder existiert nicht)",
    "        if notes is equal to \"\" then",
    "            repeat with t_shape in (get shapes of notes page of targetSlide)",
    "                tell t_shape",
    "                    try",
    "                        -- Prüfen ob es KEIN Platzhalter ist (die haben wir ja schon versucht)",
    "                        set isPlaceholder to false",
    "                        try",
    "                            -- Prüfen ob es ein Platzhalter ist",
    "                            if (placeholder type) is not placeholder type unset then",
    "                                set isPlaceholder to true",
    "                            end if",
    "                        on error",
    "                            -- Kein Platzhalter",
    "                            set isPlaceholder to false",
    "                        end try",
    "                        ",
    "                        -- Nur Non-Platzhalter mit Text verarbeiten",
    "                        if not isPlaceholder and has text frame then",
    "                            tell its text frame",
    "                                if has text then",
    "                                    set txt to (content of its text range) as string",
    "                                    -- Nur übernehmen, wenn txt nicht gleich dem Folienindex ist und nicht leer",
    "                                    if txt is not equal to slideIndexStr and txt is not equal to \"\" then",
    "                                        set notes to txt",
    "                                        exit repeat -- Text gefunden, Suche beenden",
    "                                    end if",
    "                                end if",
    "                            end tell",
    "                        end if",
    "                    on error",
    "                        -- Fehler beim Zugriff auf dieses Shape, weiter zum nächsten",
    "                    end try",
    "                end tell",
    "            end repeat",
    "        end if",
    "        ",
    "        return notes",
    "    end tell",
};

const Lines kPowerPointStart = {
    "    tell application \"Microsoft PowerPoint\"",
    "        activate",
    "        try",
    "            set settingsRef to slide show settings of active presentation",
    "            set show with presenter of settingsRef to <presenter view>",
    "            run slide show settingsRef",
    "        on error",
    "            run slide show slide show settings of active presentation",
    "            return true",
    "        end try",
    "    end tell",
};

const Lines kPowerPointActivate = {
    "    tell application \"Microsoft PowerPoint\"",
    "        activate",
    "    end tell",
};

const Lines kPowerPointExport = {
    "    tell application \"Microsoft PowerPoint\"",
    "        save active presentation in (POSIX file \"<pdf path>\") as save as PDF",
    "    end tell",
};

const Lines kPowerPointIdentity = {
    "    set docInfo to missing value",
    "    tell application \"Microsoft PowerPoint\"",
    "        try",
    "            set p to active presentation",
    "            set rawPath to \"\"",
    "            try",
    "                set rawPath to (full name of p) as string",
    "            end try",
    "            set docInfo to {rawPath, saved of p, count of slides of p}",
    "        on error",
    "            return missing value",
    "        end try",
    "    end tell",
    "    set rawPath to item 1 of docInfo",
    "    if rawPath is not \"\" and rawPath does not start with \"/\" then",
    "        try",
    "            set item 1 of docInfo to POSIX path of rawPath",
    "        on error",
    "            set item 1 of docInfo to \"\"",
    "        end try",
    "    end if",
    "    return docInfo",
};

const Lines kKeynoteName = {
    "    tell application <app>",
    "        if (count of documents) > 0 then",
    "            return name of front document",
    "        end if",
    "        return missing value",
    "    end tell",
};

const Lines kKeynotePlaying = {
    "    tell application <app>",
    "        return playing",
    "    end tell",
};

const Lines kKeynoteCurrentSlide = {
    "    tell application <app>",
    "        try",
    "            return slide number of (current slide of front document)",
    "        on error number -1728",
    "            return 0",
    "        end try",
    "    end tell",
};

const Lines kKeynoteCount = {
    "    tell application <app>",
    "        return count of slides of front document",
    "    end tell",
};

const Lines kKeynoteNotes = {
    "    tell application <app>",
    "        return presenter notes of slide <n> of front document",
    "    end tell",
};

const Lines kKeynoteStart = {
    "    tell application <app>",
    "        activate",
    "        set doc to front document",
    "        start doc from the first slide of doc",
    "    end tell",
};

const Lines kKeynoteStartFromCurrent = {
    "    tell application <app>",
    "        activate",
    "        start front document",
    "    end tell",
};

const Lines kKeynoteExport = {
    "    tell application <app>",
    "        set doc to front document",
    "        export doc to (POSIX file \"<folder path>\") as slide images with properties {image format:JPEG, "
    "compression factor:0.85}",
    "    end tell",
};

const Lines kKeynoteIdentity = {
    "    tell application <app>",
    "        if (count of documents) is 0 then return missing value",
    "        set d to front document",
    "        set docPath to \"\"",
    "        try",
    "            set docPath to POSIX path of (file of d as alias)",
    "        end try",
    "        return {docPath, modified of d, count of slides of d}",
    "    end tell",
};

// The setup guide's automation probes and PowerPoint's slide-export preflight.
const Lines kPowerPointAutomationProbe = {
    "    tell application id \"<bundle id>\"",
    "        return count of presentations",
    "    end tell",
};

const Lines kKeynoteAutomationProbe = {
    "    tell application <app>",
    "        return count of documents",
    "    end tell",
};

const Lines kPowerPointPreflight = {
    "    tell application id \"<bundle id>\"",
    "        activate",
    "        set preflightPresentation to missing value",
    "        try",
    "            set preflightPresentation to make new presentation",
    "            tell preflightPresentation",
    "                repeat while (count of slides) > <count>",
    "                    delete last slide",
    "                end repeat",
    "                repeat while (count of slides) < 1",
    "                    make new slide at end with properties {layout:slide layout blank}",
    "                end repeat",
    "            end tell",
    "            save preflightPresentation in (POSIX file \"<escaped pdf path>\") as save as PDF",
    "            close preflightPresentation saving no",
    "        on error errorMessage number errorNumber",
    "            if preflightPresentation is not missing value then",
    "                try",
    "                    close preflightPresentation saving no",
    "                end try",
    "            end if",
    "            error errorMessage number errorNumber",
    "        end try",
    "    end tell",
};
}  // namespace

std::string stringLiteralBody(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c == '\\' || c == '"') out += '\\';
        out += c;
    }
    return out;
}

std::string powerPointName() { return render(kPowerPointName); }
std::string powerPointSlideshow() { return render(kPowerPointSlideshow); }
std::string powerPointPosition() { return render(kPowerPointPosition); }
std::string powerPointCount() { return render(kPowerPointCount); }

std::string powerPointNotes(std::int64_t slideNumber) {
    const std::string n = std::to_string(slideNumber);
    return render(kPowerPointNotes, {{"<n>", n}});
}

std::string powerPointStart(bool withPresenterView) {
    return render(kPowerPointStart, {{"<presenter view>", withPresenterView ? "true" : "false"}});
}

std::string powerPointActivate() { return render(kPowerPointActivate); }

std::string powerPointExport(std::string_view pdfPath) {
    const std::string path = stringLiteralBody(pdfPath);
    return render(kPowerPointExport, {{"<pdf path>", path}});
}

std::string powerPointIdentity() { return render(kPowerPointIdentity); }

std::string keynoteApplicationSpecifier(std::string_view bundleIdentifier) {
    return "id \"" + stringLiteralBody(bundleIdentifier) + "\"";
}

std::string keynoteName(std::string_view specifier) { return render(kKeynoteName, {{"<app>", specifier}}); }
std::string keynotePlaying(std::string_view specifier) { return render(kKeynotePlaying, {{"<app>", specifier}}); }
std::string keynoteCurrentSlide(std::string_view specifier) {
    return render(kKeynoteCurrentSlide, {{"<app>", specifier}});
}
std::string keynoteCount(std::string_view specifier) { return render(kKeynoteCount, {{"<app>", specifier}}); }

std::string keynoteNotes(std::string_view specifier, std::int64_t slideNumber) {
    const std::string n = std::to_string(slideNumber);
    return render(kKeynoteNotes, {{"<app>", specifier}, {"<n>", n}});
}

std::string keynoteStart(std::string_view specifier) { return render(kKeynoteStart, {{"<app>", specifier}}); }
std::string keynoteStartFromCurrent(std::string_view specifier) {
    return render(kKeynoteStartFromCurrent, {{"<app>", specifier}});
}

std::string keynoteExport(std::string_view specifier, std::string_view folderPath) {
    const std::string path = stringLiteralBody(folderPath);
    return render(kKeynoteExport, {{"<app>", specifier}, {"<folder path>", path}});
}

std::string keynoteIdentity(std::string_view specifier) { return render(kKeynoteIdentity, {{"<app>", specifier}}); }

std::string powerPointAutomationProbe() {
    const std::string bundleIdentifier = stringLiteralBody(PowerPointClient::kBundleIdentifier);
    return render(kPowerPointAutomationProbe, {{"<bundle id>", bundleIdentifier}});
}

std::string keynoteAutomationProbe(std::string_view specifier) {
    return render(kKeynoteAutomationProbe, {{"<app>", specifier}});
}

std::string powerPointPreflight(std::string_view pdfPath, std::int64_t slideCount) {
    const std::string bundleIdentifier = stringLiteralBody(PowerPointClient::kBundleIdentifier);
    const std::string count = std::to_string(slideCount);
    const std::string path = stringLiteralBody(pdfPath);
    return render(kPowerPointPreflight,
                  {{"<bundle id>", bundleIdentifier}, {"<count>", count}, {"<escaped pdf path>", path}});
}

}  // namespace vt::scripts
