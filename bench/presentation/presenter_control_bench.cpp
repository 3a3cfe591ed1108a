// What presenter control costs this process, apart from the presenter
// application and the X server: building a script text, the hop onto the
// script queue and back, and a slide step through the keyboard manager.
#include <benchmark/benchmark.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <filesystem>

#include "core/async/main_actor.h"
#include "core/log.h"
#include "core/user_defaults.h"
#include "presentation/clients/apple_script.h"
#include "presentation/clients/presenter_scripts.h"
#include "presentation/keyboard_manager.h"

namespace {

class NullSink final : public vt::SystemLogSink {
public:
    bool isEnabled(EntryType) const override { return false; }
    void emit(EntryType, const std::string&, const std::string&, const std::string&) override {}
};

// Takes every event and drops it.
class NullInjector final : public vt::InputInjector {
public:
    std::optional<vt::KeyCode> keyCodeInCurrentLayout(vt::LayoutKey) override { return std::nullopt; }
    std::optional<vt::KeyCode> keyCodeAtUsPosition(vt::LayoutKey key) override { return static_cast<vt::KeyCode>(key); }
    std::optional<vt::KeyEvent> createKeyEvent(vt::KeyCode code, bool down) override {
        return vt::KeyEvent{code, down, 0};
    }
    void postKeyEvent(const vt::KeyEvent& e) override { benchmark::DoNotOptimize(e.keyCode); }
    void postMouseEvent(const vt::MouseEvent& e) override { benchmark::DoNotOptimize(e.position.x); }
    vt::PointerPosition pointerLocation() override { return {10, 10}; }
    std::optional<vt::ScreenSize> mainScreenSize() override { return vt::ScreenSize{1920, 1080}; }
};

void BM_NotesScriptText(benchmark::State& state) {
    std::int64_t n = 0;
    for (auto _ : state) {
        auto text = vt::scripts::powerPointNotes(++n % 500);
        benchmark::DoNotOptimize(text.data());
    }
}
BENCHMARK(BM_NotesScriptText);

void BM_ExportScriptWithEscapedPath(benchmark::State& state) {
    const std::string path = "/run/user/1000/vantorelle-desktop/SlidesData/\"quoted\"\\temp.pdf";
    for (auto _ : state) {
        auto text = vt::scripts::powerPointExport(path);
        benchmark::DoNotOptimize(text.data());
    }
}
BENCHMARK(BM_ExportScriptWithEscapedPath);

// From a task, onto the script queue and back onto the task's executor.
void BM_PerformRoundTrip(benchmark::State& state) {
    asio::io_context io;
    for (auto _ : state) {
        int value = 0;
        asio::co_spawn(
            io, [&]() -> asio::awaitable<void> { value = co_await vt::perform([] { return 1; }); }, asio::detached);
        io.restart();
        io.run();
        benchmark::DoNotOptimize(value);
    }
}
BENCHMARK(BM_PerformRoundTrip)->UseRealTime();

// One slide step: the command's turn, the hop onto the main actor, two event posts.
void BM_KeyboardNextSlide(benchmark::State& state) {
    vt::Log::setSystemSink(std::make_shared<NullSink>());
    const auto file = std::filesystem::temp_directory_path() / "vt-bench-keyboard-settings.json";
    vt::UserDefaults defaults(file);
    asio::io_context io;
    vt::IoContextMainActor main(io);
    auto manager = vt::KeyboardManager::create(main, std::make_shared<NullInjector>(), defaults);
    vt::Message next;
    next.type = vt::MessageType::nextSlide;
    for (auto _ : state) {
        asio::co_spawn(io, manager->perform(next), asio::detached);
        io.restart();
        io.run();
    }
    std::filesystem::remove(file);
}
BENCHMARK(BM_KeyboardNextSlide);

}  // namespace

BENCHMARK_MAIN();
