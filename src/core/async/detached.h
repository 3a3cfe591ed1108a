#pragma once

#include <exception>
#include <functional>
#include <string>
#include <utility>

#include "core/log.h"

namespace vt {

// The completion handler of a detached coroutine (asio::co_spawn(ex, body,
// ReportEscapedError(...))). An exception that escapes the coroutine would
// otherwise vanish and leave the work it belonged to half done (a connection
// that no longer reads but still holds its place). Here it is logged as an
// error on `channel`, "<what> ended with an unhandled error exception=<text>",
// and then handed to `onError`, which ends that work cleanly: it runs on the
// coroutine's executor (an actor's strand when spawned there).
class ReportEscapedError {
public:
    using Handler = std::function<void(std::exception_ptr)>;

    explicit ReportEscapedError(std::string what, const LogChannel& channel = LogChannel::general(),
                                Handler onError = {})
        : what_(std::move(what)), channel_(&channel), onError_(std::move(onError)) {}

    void operator()(std::exception_ptr error) const {
        if (!error) return;
        channel_->log(AppLogLevel::error, what_ + " ended with an unhandled error", LogError(describe(error)));
        if (onError_) onError_(error);
    }

    // The text of an escaped exception, for the log line.
    static std::string describe(const std::exception_ptr& error) {
        try {
            std::rethrow_exception(error);
        } catch (const std::exception& e) {
            return e.what();
        } catch (...) {
            return "unknown exception";
        }
    }

private:
    std::string what_;
    const LogChannel* channel_;
    Handler onError_;
};

}  // namespace vt
