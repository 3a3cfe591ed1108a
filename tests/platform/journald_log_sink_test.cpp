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

}  // namespace
}  // namespace vt::platform
