#include "bench_setup.h"

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "core/log.h"

namespace vt::bench {

namespace {
class NullSink final : public SystemLogSink {
public:
    bool isEnabled(EntryType) const override { return false; }
    void emit(EntryType, const std::string&, const std::string&, const std::string&) override {}
};
}  // namespace

void quietLogging() {
    const auto home = std::filesystem::temp_directory_path() / "vt-bench-home";
    std::filesystem::create_directories(home);
    for (const char* var : {"XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME"})
        ::setenv(var, (home / var).c_str(), 1);
    Log::setSystemSink(std::make_shared<NullSink>());
}

}  // namespace vt::bench
