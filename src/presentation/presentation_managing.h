#pragma once

#include <asio/awaitable.hpp>

#include "core/message.h"

namespace vt {

// The presentation manager as the message handler holds it. Neither operation fails.
class PresentationManaging {
public:
    virtual ~PresentationManaging() = default;
    // A phone asked to observe: replays the last observed state to the delegate;
    // does nothing before the first successful poll.
    virtual asio::awaitable<void> replayCurrentSnapshot() = 0;
    // startSlideshow / startSlideshowFromCurrent start the slideshow through the
    // chosen presenter's client (the start key is the fallback); any other type
    // goes to the keyboard manager.
    virtual asio::awaitable<void> handlePresentationCommand(Message message) = 0;
};

}  // namespace vt
