#include "platform/linux/journald_log_sink.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "support/wait.h"

namespace vt::platform {
namespace {

TEST(SystemLogSinkTest, FallsBackToStderrWithoutJournal) {
    auto sink = makeSystemLogSink();
    ASSERT_NE(sink, nullptr);
    if (!JournaldLogSink::journalAvailable()) {
        EXPECT_NE(dynamic_cast<StderrLogSink*>(sink.get()), nullptr);
    }
    // Errors are always enabled; debug only on request.
    EXPECT_TRUE(sink->isEnabled(SystemLogSink::EntryType::error));
    EXPECT_TRUE(sink->isEnabled(SystemLogSink::EntryType::fault));
}

// journalctl -t finds lines by SYSLOG_IDENTIFIER: it is the executable's name
// whatever the subsystem, which keeps a field of its own.
TEST(SystemLogSinkTest, JournalEntriesCarryTheExecutableAsIdentifierAndTheSubsystemAsAField) {
    const auto fields =
        journalFields(SystemLogSink::EntryType::error, "com.example.subsystem", "network", "Listener failed; port=5");
    EXPECT_EQ(fields, (std::vector<std::string>{
                          "MESSAGE=Listener failed; port=5", "PRIORITY=3", "SYSLOG_IDENTIFIER=vantorelle-desktop",
                          "VANTORELLE_SUBSYSTEM=com.example.subsystem", "VANTORELLE_CATEGORY=network"}));
    // A message with a newline and a percent sign stays one field, as it is.
    EXPECT_EQ(journalFields(SystemLogSink::EntryType::info, "s", "c", "a%sb\nc")[0], "MESSAGE=a%sb\nc");
}

// What journalctl prints for `arguments`; empty when it cannot run.
std::string journalctl(const std::string& arguments) {
    std::string out;
    if (FILE* pipe = ::popen(("journalctl " + arguments + " 2>/dev/null").c_str(), "r")) {
        std::array<char, 4096> buffer{};
        while (const auto n = std::fread(buffer.data(), 1, buffer.size(), pipe)) out.append(buffer.data(), n);
        ::pclose(pipe);
    }
    return out;
}

// Against a real journald: scripts/check-journal starts one in a private mount
// namespace and names its journal folder in VT_JOURNAL_DIRECTORY.
TEST(SystemLogSinkTest, ALineIsFoundInTheJournalByTheExecutablesName) {
    const char* directory = std::getenv("VT_JOURNAL_DIRECTORY");
    if (!directory || !JournaldLogSink::journalAvailable())
        GTEST_SKIP() << "no journal to read (scripts/check-journal provides one)";
    auto sink = makeSystemLogSink();
    ASSERT_NE(dynamic_cast<JournaldLogSink*>(sink.get()), nullptr);
    const auto marker = "Journal check; pid=" + std::to_string(::getpid());
    sink->emit(SystemLogSink::EntryType::error, "app.vantorelle.desktop", "network", marker);
    const auto query = std::string("-D ") + directory + " -t vantorelle-desktop --no-pager -o ";
    EXPECT_TRUE(test::waitUntil([&] { return journalctl(query + "cat").find(marker) != std::string::npos; }))
        << journalctl(query + "cat");
    const auto entry = journalctl(query + "verbose MESSAGE='" + marker + "'");
    EXPECT_NE(entry.find("VANTORELLE_SUBSYSTEM=app.vantorelle.desktop"), std::string::npos) << entry;
    EXPECT_NE(entry.find("PRIORITY=3"), std::string::npos) << entry;
}

}  // namespace
}  // namespace vt::platform
