#include "guide/toolkit/guide_script.h"

#include "core/log.h"

namespace vt {

void GuideScript::promise_type::unhandled_exception() {
    // A scene's script must not take the event loop down: it ends here.
    try {
        throw;
    } catch (const std::exception& e) {
        LogChannel::general().log(AppLogLevel::error,
                                  std::string("GuideScript: script ended by an error: ") + e.what());
    } catch (...) {
        LogChannel::general().log(AppLogLevel::error, "GuideScript: script ended by an error");
    }
}

void GuideScriptRun::start(GuideScript script) {
    root = std::move(script);
    if (!root.handle_) return;
    root.handle_.promise().run = this;
    resume(root.handle_);
}

void GuideScriptRun::resume(std::coroutine_handle<> handle) {
    // The slot may cancel and drop this run during the step; the frame must
    // outlive the step, so the step holds the run.
    auto self = shared_from_this();
    handle.resume();
}

void GuideSleep::await_suspend(GuideScript::Handle h) {
    GuideScriptRun* run = h.promise().run;
    if (!run || run->cancelled) return;  // never resumed; the frame goes with its run
    run->wait = run->clock->schedule(delay, [run, h] { run->resume(h); });
}

}  // namespace vt
