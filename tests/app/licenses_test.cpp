// The licences sheet names every third-party library the executable and its modules link.
#include <gtest/gtest.h>

#include <QFile>
#include <QString>
#include <cstdio>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "qt_app.h"

namespace vt::test {
namespace {

// The shared libraries the executable names itself (readelf's NEEDED entries).
std::vector<std::string> neededLibraries(const std::string& executable) {
    std::vector<std::string> needed;
    const auto command = "readelf -d --wide '" + executable + "'";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return needed;
    const std::regex entry(R"(\(NEEDED\)\s+Shared library: \[([^\]]+)\])");
    char line[1024];
    while (std::fgets(line, sizeof line, pipe)) {
        std::cmatch match;
        if (std::regex_search(line, match, entry)) needed.push_back(match[1].str());
    }
    ::pclose(pipe);
    return needed;
}

// The sheet's entry (its id in the licence index) for each library, by its soname's start;
// an empty id is the C and C++ run-time, part of the system rather than of the application (the
// compiler's sanitizer run-times too, linked only into the sanitizer builds).
const std::vector<std::pair<std::string, std::string>> kComponentOfLibrary = {
    {"libQt6", "qt"},
    {"libpoppler", "poppler"},
    {"libjpeg", "libjpeg-turbo"},
    {"libqrencode", "qrencode"},
    {"libsqlite3", "sqlite"},
    {"libssl", "openssl"},
    {"libcrypto", "openssl"},
    {"libzip", "libzip"},
    {"libsystemd", "systemd"},
    {"libX11", "x11"},
    {"libXtst", "x11"},
    {"libXrandr", "x11"},
    {"libXext", "x11"},
    {"libicu", "icu"},
    {"libsdbus-c++", "sdbus-cpp"},
    {"libstdc++", ""},
    {"libm.", ""},
    {"libgcc_s", ""},
    {"libc.", ""},
    {"ld-linux", ""},
    {"libpthread", ""},
    {"libdl.", ""},
    {"libasan", ""},
    {"libubsan", ""},
    {"libtsan", ""},
};

std::set<std::string> sheetEntries() {
    std::set<std::string> ids;
    QFile index(QStringLiteral(":/licenses/index.tsv"));
    if (!index.open(QIODevice::ReadOnly)) return ids;
    for (const auto& line : QString::fromUtf8(index.readAll()).split('\n', Qt::SkipEmptyParts))
        ids.insert(line.section('\t', 0, 0).toStdString());
    return ids;
}

TEST(LicensesTest, EveryLinkedLibraryHasItsNoticeOnTheSheet) {
    qtApp();
    const auto entries = sheetEntries();
    // The PDF renderer is a module the executable loads with the first export.
    auto needed = neededLibraries(VT_APP_EXECUTABLE);
    ASSERT_FALSE(needed.empty()) << "readelf read nothing from " << VT_APP_EXECUTABLE;
    const auto neededByModule = neededLibraries(VT_PDF_RENDERER_MODULE);
    ASSERT_FALSE(neededByModule.empty()) << "readelf read nothing from " << VT_PDF_RENDERER_MODULE;
    needed.insert(needed.end(), neededByModule.begin(), neededByModule.end());
    std::set<std::string> linkedComponents;
    for (const auto& library : needed) {
        const auto known = std::find_if(kComponentOfLibrary.begin(), kComponentOfLibrary.end(),
                                        [&](const auto& row) { return library.starts_with(row.first); });
        ASSERT_NE(known, kComponentOfLibrary.end())
            << library << " is linked but not known to the licences sheet: add its notice";
        if (known->second.empty()) continue;
        linkedComponents.insert(known->second);
        EXPECT_TRUE(entries.contains(known->second))
            << library << " is linked, but " << known->second << " is missing from the licences sheet";
    }
    for (const char* expected : {"poppler", "sdbus-cpp", "qt"})
        EXPECT_TRUE(linkedComponents.contains(expected)) << expected;
}

}  // namespace
}  // namespace vt::test
