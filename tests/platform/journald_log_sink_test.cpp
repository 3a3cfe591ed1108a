#include "platform/linux/journald_log_sink.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace vt::platform
