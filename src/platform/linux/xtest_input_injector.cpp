#include "platform/linux/xtest_input_injector.h"

#include <X11/XKBlib.h>
#include <asio/post.hpp>
#include <asio/strand.hpp>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xrandr.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <utility>
#include <cerrno>
#include <cmath>
#include <limits>

#include "core/log.h"
#include "core/notification_center.h"
#include "platform/linux/key_table.h"
#include "platform/linux/x11_display.h"

namespace vt::platform {

namespace {

// X event coordinates are 16-bit.
constexpr double kMaxCoordinate = 32767;

// The key that types `keysym` without modifiers in the active group, or 0.
::KeyCode unshiftedKeyCode(Display* display, KeySym keysym) {
    const ::KeyCode code = XKeysymToKeycode(display, keysym);
    if (code == 0) return 0;
    XkbStateRec state{};
    const unsigned group = XkbGetState(display, XkbUseCoreKbd, &state) == Success ? state.group : 0;
    return XkbKeycodeToKeysym(display, code, static_cast<int>(group), 0) == keysym ? code : 0;
}

bool hasXTest(Display* display) {
    int eventBase = 0, errorBase = 0, major = 0, minor = 0;
    return XTestQueryExtension(display, &eventBase, &errorBase, &major, &minor);
}

}  // namespace

bool XTestInputInjector::isAvailable(const std::string& displayName) {
    auto connection = X11Connection::open(displayName);
    return connection && hasXTest(connection->display());
}

namespace {

// A connection to inject through: XTEST present, and changes of the root's size
// selected so that the screen size follows them.
std::shared_ptr<XTestInputInjector::Injection> openInjection(const std::string& displayName) {
    auto connection = X11Connection::open(displayName);
    if (!connection) return nullptr;
    Display* display = connection->display();
    if (!hasXTest(display)) {
        LogChannel::general().log(AppLogLevel::error, "XTestInputInjector: The display offers no XTEST extension");
        return nullptr;
    }
    auto injection = std::make_shared<XTestInputInjector::Injection>();
    int eventBase = 0, errorBase = 0;
    if (XRRQueryExtension(display, &eventBase, &errorBase)) {
        injection->randrEventBase = eventBase;
        XRRSelectInput(display, DefaultRootWindow(display), RRScreenChangeNotifyMask);
    }
    injection->connection = std::move(connection);
    return injection;
}

}  // namespace

std::shared_ptr<XTestInputInjector> XTestInputInjector::open(const std::string& displayName) {
    return open(displayName, Options{});
}

std::shared_ptr<XTestInputInjector> XTestInputInjector::open(const std::string& displayName, Options options) {
    auto injection = openInjection(displayName);
    if (!injection) return nullptr;
    std::shared_ptr<XTestInputInjector> injector(new XTestInputInjector(displayName, options, std::move(injection)));
    injector->watchLayout();
    return injector;
}

XTestInputInjector::XTestInputInjector(std::string displayName, Options options, std::shared_ptr<Injection> injection)
    : displayName_(std::move(displayName)), options_(options), injection_(std::move(injection)) {}

XTestInputInjector::~XTestInputInjector() { stopWatcher(); }

void XTestInputInjector::stopWatcher() {
    for (auto* wait : {&watchWait_, &answersWait_}) {
        if (auto readable = std::exchange(*wait, nullptr)) {
            // Closed on its strand; the wait under way ends and lets the watch go.
            asio::post(*watchStrand_, [readable] {
                std::error_code ignored;
                readable->close(ignored);
            });
        }
    }
    watchStrand_.reset();
    if (watcher_.joinable()) {
        const char stop = 1;
        [[maybe_unused]] auto written = ::write(stopPipe_[1], &stop, 1);
        watcher_.join();
    }
    for (int& fd : stopPipe_) {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
}

bool XTestInputInjector::isConnected() { return liveDisplay() != nullptr; }

Display* XTestInputInjector::liveDisplay() {
    const auto now = std::chrono::steady_clock::now();
    if (injection_ && !injection_->connection->isLost()) return injection_->connection->display();
    if (injection_) {
        // Just lost: let go of everything that belonged to that server.
        injection_.reset();
        stopWatcher();
        heldModifiers_.clear();
        lastMove_.reset();
        dropLogged_ = false;
        nextReconnect_ = now + options_.reconnectInterval;
        return nullptr;
    }
    if (now < nextReconnect_) return nullptr;
    nextReconnect_ = now + options_.reconnectInterval;
    auto injection = openInjection(displayName_);
    if (!injection) return nullptr;
    injection_ = std::move(injection);
    LogChannel::general().log(AppLogLevel::information,
                              "XTestInputInjector: Connected to display " + injection_->connection->name() + " again");
    watchLayout();
    NotificationCenter::defaultCenter().post(kKeyboardLayoutDidChangeNotification);
    return injection_->connection->display();
}

void XTestInputInjector::logDrop(const char* what) {
    // Every event is dropped until the display is back; the first one says so at warning level.
    LogChannel::general().log(
        dropLogged_ ? AppLogLevel::debug : AppLogLevel::warning,
        std::string("XTestInputInjector: Dropped a ") + what + " event; not connected to the X display");
    dropLogged_ = true;
}

// The watcher's connection and what it compares: drains the connection's events
// and posts the layout notification when the keys we type moved. Used by one
// thread or one strand at a time.
struct XTestInputInjector::LayoutWatch {
    std::unique_ptr<X11Connection> connection;
    bool hasXkb = false;
    int eventBase = 0;
    std::vector<::KeyCode> last;

    // The server also reports a keymap change each time input switches between
    // devices (the XTEST device and the real keyboard); only a change in the keys
    // we type is worth a rebuild.
    std::vector<::KeyCode> fingerprint() const {
        std::vector<::KeyCode> codes;
        for (const UsKey& key : usKeys()) codes.push_back(unshiftedKeyCode(connection->display(), key.keysym));
        return codes;
    }

    // False once the connection is lost: the injector's own connection notices
    // too and starts anew.
    bool handleEvents() {
        Display* display = connection->display();
        bool changed = false;
        while (XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type == MappingNotify) {
                XRefreshKeyboardMapping(&event.xmapping);
                changed = true;
            } else if (hasXkb && event.type == eventBase) {
                changed = true;
            }
        }
        if (connection->isLost()) return false;
        if (changed) {
            auto now = fingerprint();
            if (now != last) {
                last = std::move(now);
                NotificationCenter::defaultCenter().post(kKeyboardLayoutDidChangeNotification);
            }
        }
        return true;
    }
};

namespace {

// Waits on the executor for the watcher's connection to have something to read;
// no thread of its own. Ends when the connection is lost or the wait cancelled.
void awaitLayoutEvents(std::shared_ptr<XTestInputInjector::LayoutWatch> watch,
                       std::shared_ptr<asio::posix::stream_descriptor> readable) {
    readable->async_wait(asio::posix::stream_descriptor::wait_read,
                         [watch = std::move(watch), readable](const std::error_code& error) mutable {
                             if (error || !watch->handleEvents()) return;
                             awaitLayoutEvents(std::move(watch), std::move(readable));
                         });
}

// What waits on the injector's connection, seen without reading it.
enum class Arrived { nothing, answers, closed };
Arrived arrivedOn(int fd) {
    char byte = 0;
    const auto n = ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    if (n > 0) return Arrived::answers;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return Arrived::nothing;
    return Arrived::closed;
}

// Reads the server's answers on the injector's connection as they arrive. A closed
// connection is left to the injector's own calls to notice, as without the watcher:
// Xlib takes a loss found on a thread beside them badly (closing the display hangs).
void takeAnswers(XTestInputInjector::Injection& injection, int fd) {
    if (arrivedOn(fd) == Arrived::answers) injection.processPendingEvents();
}

// Waits on the executor for the server's answers. The wait is set up before what has
// come is read: what arrives in between still ends it.
void awaitAnswers(std::shared_ptr<XTestInputInjector::Injection> injection,
                  std::shared_ptr<asio::posix::stream_descriptor> readable) {
    readable->async_wait(asio::posix::stream_descriptor::wait_read,
                         [injection, readable](const std::error_code& error) mutable {
                             if (error || injection->connection->isLost()) return;
                             awaitAnswers(injection, readable);
                         });
    takeAnswers(*injection, readable->native_handle());
}

}  // namespace

void XTestInputInjector::watchLayout() {
    // The injector's own connection reports a lost server.
    auto connection = X11Connection::open(displayName_, X11Connection::LossReport::quiet);
    if (!connection) return;
    Display* display = connection->display();
    auto watch = std::make_shared<LayoutWatch>();
    int opcode = 0, errorBase = 0, major = XkbMajorVersion, minor = XkbMinorVersion;
    watch->hasXkb = XkbQueryExtension(display, &opcode, &watch->eventBase, &errorBase, &major, &minor);
    if (watch->hasXkb) {
        XkbSelectEvents(display, XkbUseCoreKbd, XkbNewKeyboardNotifyMask | XkbMapNotifyMask,
                        XkbNewKeyboardNotifyMask | XkbMapNotifyMask);
        // Switching between the layouts of a configuration changes the group.
        XkbSelectEventDetails(display, XkbUseCoreKbd, XkbStateNotify, XkbGroupStateMask, XkbGroupStateMask);
    }
    // Round trip: the selection is in force before open() returns, so no change made after it is missed.
    XSync(display, False);
    watch->connection = std::move(connection);
    // Taken here, not on the watcher: a change made before it runs must still count as one.
    watch->last = watch->fingerprint();

    if (options_.executor) {
        const int fd = ::fcntl(ConnectionNumber(display), F_DUPFD_CLOEXEC, 0);
        if (fd < 0) return;
        auto strand = asio::make_strand(*options_.executor);
        auto readable = std::make_shared<asio::posix::stream_descriptor>(strand, fd);
        watchWait_ = readable;
        watchStrand_ = strand;
        asio::post(strand, [watch, readable] { awaitLayoutEvents(watch, readable); });
        const int answersFd = ::fcntl(ConnectionNumber(injection_->connection->display()), F_DUPFD_CLOEXEC, 0);
        if (answersFd < 0) return;
        auto answers = std::make_shared<asio::posix::stream_descriptor>(strand, answersFd);
        answersWait_ = answers;
        asio::post(strand, [injection = injection_, answers] { awaitAnswers(injection, answers); });
        return;
    }

    if (::pipe2(stopPipe_, O_CLOEXEC) != 0) {
        stopPipe_[0] = stopPipe_[1] = -1;
        return;
    }
    const int stopFd = stopPipe_[0];
    watcher_ = std::thread([watch, injection = injection_, stopFd] {
        pollfd fds[3] = {{ConnectionNumber(watch->connection->display()), POLLIN, 0},
                         {stopFd, POLLIN, 0},
                         {ConnectionNumber(injection->connection->display()), POLLIN, 0}};
        while (watch->handleEvents()) {
            if (fds[2].fd >= 0 && arrivedOn(fds[2].fd) == Arrived::closed) {
                fds[2].fd = -1;  // the injector notices, and stops this thread then
            } else if (fds[2].fd >= 0) {
                takeAnswers(*injection, fds[2].fd);
            }
            if (::poll(fds, 3, -1) < 0 && errno != EINTR) break;
            if (fds[1].revents != 0) break;
            if (fds[0].revents & (POLLERR | POLLHUP)) break;
        }
    });
}

void XTestInputInjector::Injection::processPendingEvents() {
    Display* display = connection->display();
    std::lock_guard lock(eventsMutex);
    // Xlib keeps its own copies of the key mapping and of the screen size; refresh
    // them when the server says they changed.
    while (XPending(display) > 0) {
        XEvent event;
        XNextEvent(display, &event);
        if (event.type == MappingNotify) {
            XRefreshKeyboardMapping(&event.xmapping);
        } else if (randrEventBase >= 0 && event.type == randrEventBase + RRScreenChangeNotify) {
            XRRUpdateConfiguration(&event);
        }
    }
}

void XTestInputInjector::processPendingEvents() {
    if (injection_) injection_->processPendingEvents();
}

std::optional<KeyCode> XTestInputInjector::keyCodeInCurrentLayout(LayoutKey key) {
    Display* display = liveDisplay();
    if (!display) return std::nullopt;
    processPendingEvents();
    // Only a key that types the symbol without modifiers in the active group counts.
    const ::KeyCode code = unshiftedKeyCode(display, usKey(key).keysym);
    if (code == 0) return std::nullopt;
    return code;
}

std::optional<KeyCode> XTestInputInjector::keyCodeAtUsPosition(LayoutKey key) {
    return static_cast<KeyCode>(usKey(key).evdevCode + kXKeyCodeOffset);
}

std::optional<KeyEvent> XTestInputInjector::createKeyEvent(KeyCode keyCode, bool isDown) {
    Display* display = liveDisplay();
    if (!display) return std::nullopt;  // the strokes are built again once the display is back
    int minKeyCode = 0, maxKeyCode = 0;
    XDisplayKeycodes(display, &minKeyCode, &maxKeyCode);
    if (keyCode < static_cast<KeyCode>(minKeyCode) || keyCode > static_cast<KeyCode>(maxKeyCode)) return std::nullopt;
    return KeyEvent{keyCode, isDown, 0};
}

void XTestInputInjector::fakeKeyEvent(Display* display, const KeyEvent& event) {
    if (event.isDown) {
        std::vector<KeyCode> modifiers;
        if (event.flags != 0) {
            // Xlib's copy of the key mapping finds the modifier keys: up to date with the server's first.
            processPendingEvents();
            for (const ModifierKey& m : modifierKeys()) {
                if ((event.flags & m.flag) == 0) continue;
                // Without a key for the symbol, the key at the standard PC position.
                const ::KeyCode code = XKeysymToKeycode(display, m.keysym);
                modifiers.push_back(code != 0 ? code : static_cast<KeyCode>(m.evdevCode + kXKeyCodeOffset));
            }
        }
        for (KeyCode code : modifiers) XTestFakeKeyEvent(display, code, True, CurrentTime);
        XTestFakeKeyEvent(display, event.keyCode, True, CurrentTime);
        if (modifiers.empty()) {
            heldModifiers_.erase(event.keyCode);
        } else {
            heldModifiers_[event.keyCode] = std::move(modifiers);
        }
    } else {
        XTestFakeKeyEvent(display, event.keyCode, False, CurrentTime);
        auto held = heldModifiers_.find(event.keyCode);
        if (held != heldModifiers_.end()) {
            for (auto it = held->second.rbegin(); it != held->second.rend(); ++it) {
                XTestFakeKeyEvent(display, *it, False, CurrentTime);
            }
            heldModifiers_.erase(held);
        }
    }
}

void XTestInputInjector::postKeyEvent(const KeyEvent& event) { postKeyEvents({&event, 1}); }

void XTestInputInjector::postKeyPress(const KeyEvent& down, const KeyEvent& up) {
    Display* display = liveDisplay();
    if (!display) {
        logDrop("key");
        return;
    }
    // Press and release leave in one write, and nothing waits for the server's answer:
    // the thread goes back to its work while the server takes the keys. The next
    // stroke follows these on the same connection, so the server takes them in order;
    // a refusal comes back as an error that the watcher reads and logs.
    fakeKeyEvent(display, down);
    fakeKeyEvent(display, up);
    XFlush(display);
}

void XTestInputInjector::postKeyEvents(std::span<const KeyEvent> events) {
    Display* display = liveDisplay();
    if (!display) {
        logDrop("key");
        return;
    }
    for (const KeyEvent& event : events) fakeKeyEvent(display, event);
    // Wait until the server has taken the events, so that a later wait really separates them from the next.
    XSync(display, False);
    processPendingEvents();
}

void XTestInputInjector::postMouseEvent(const MouseEvent& event) {
    Display* display = liveDisplay();
    if (!display) {
        logDrop("mouse");
        return;
    }
    const int x = static_cast<int>(std::lround(std::clamp(event.position.x, -kMaxCoordinate, kMaxCoordinate)));
    const int y = static_cast<int>(std::lround(std::clamp(event.position.y, -kMaxCoordinate, kMaxCoordinate)));
    const int screen = DefaultScreen(display);
    switch (event.type) {
        case MouseEventType::mouseMoved:
            XTestFakeMotionEvent(display, screen, x, y, CurrentTime);
            lastMove_ = PostedMove{event.position, x, y};
            break;
        case MouseEventType::leftMouseDown:
        case MouseEventType::rightMouseDown:
            // A button event goes where the pointer is; put it at the event's position first.
            XTestFakeMotionEvent(display, screen, x, y, CurrentTime);
            XTestFakeButtonEvent(display, event.button == MouseButton::right ? Button3 : Button1, True, CurrentTime);
            break;
        case MouseEventType::leftMouseUp:
        case MouseEventType::rightMouseUp:
            XTestFakeButtonEvent(display, event.button == MouseButton::right ? Button3 : Button1, False, CurrentTime);
            break;
    }
    XSync(display, False);
}

PointerPosition XTestInputInjector::pointerLocation() {
    Display* display = liveDisplay();
    if (!display) return {};
    Window root = DefaultRootWindow(display), rootReturn = 0, childReturn = 0;
    int rootX = 0, rootY = 0, winX = 0, winY = 0;
    unsigned int mask = 0;
    XQueryPointer(display, root, &rootReturn, &childReturn, &rootX, &rootY, &winX, &winY, &mask);
    if (lastMove_ && lastMove_->x == rootX && lastMove_->y == rootY) {
        return lastMove_->exact;  // nothing else moved it since
    }
    return {static_cast<double>(rootX), static_cast<double>(rootY)};
}

std::optional<ScreenSize> XTestInputInjector::mainScreenSize() {
    Display* display = liveDisplay();
    if (!display) return std::nullopt;  // no server, no screen
    processPendingEvents();
    const int screen = DefaultScreen(display);
    return ScreenSize{static_cast<double>(DisplayWidth(display, screen)),
                      static_cast<double>(DisplayHeight(display, screen))};
}

}  // namespace vt::platform
