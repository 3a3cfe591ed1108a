/*
 * Puts a RemoteDesktop portal object on a bus connection for tests to drive. The constructor
 * registers handlers that share one State with the test-side methods. A portal call returns a
 * request path, and its answer follows as a Response signal posted to the loop. Handlers write the
 * recorded calls and read the chosen answers under the mutex, while the D-Bus objects and the held
 * answer belong to the loop thread. Test-side methods therefore either lock and copy, or post work
 * to that thread.
 */
#include "support/standin_portal.h"

#include <functional>
#include <map>
#include <mutex>

#include <sdbus-c++/sdbus-c++.h>

#include "platform/linux/bluez_bus_loop.h"
#include "core/log.h"
#include "support/wait.h"

namespace vt::test {

namespace {

const std::string kPortalBus = "org.freedesktop.portal.Desktop";
const std::string kPortalPath = "/org/freedesktop/portal/desktop";
const std::string kRemoteDesktop = "org.freedesktop.portal.RemoteDesktop";
const std::string kRequest = "org.freedesktop.portal.Request";
const std::string kSession = "org.freedesktop.portal.Session";
const std::string kRegistry = "org.freedesktop.host.portal.Registry";
using Vardict = std::map<std::string, sdbus::Variant>;

// Turns a unique bus name into the form used in request and session paths: ":1.42" becomes "1_42".
// Dots have to go because a D-Bus object path element allows only letters, digits and underscores.
std::string senderPart(const std::string& uniqueName) {
    std::string sender = uniqueName.starts_with(':') ? uniqueName.substr(1) : uniqueName;
    for (char& c : sender) {
        if (c == '.') c = '_';
    }
    return sender;
}

// A missing key gives nullopt, so callers choose the default. The stored type must be T itself, as
// Variant does not convert between D-Bus types.
template <class T>
std::optional<T> entry(const Vardict& dict, const std::string& key) {
    const auto found = dict.find(key);
    if (found == dict.end()) return std::nullopt;
    return found->second.get<T>();
}

}  // namespace

// Fields down to tokenCounter are shared with test threads and need the mutex, except options,
// which is set before the loop starts and only read afterwards. The handlers stored in portal and
// session hold a shared_ptr to this State, which is a reference cycle. The destructor of
// StandInPortal breaks it by resetting those objects.
struct StandInPortal::State {
    Options options;
    mutable std::mutex mutex;
    std::vector<Notification> notifications;
    std::vector<DeviceSelection> selections;
    std::vector<std::string> registered;
    std::size_t startRequests = 0;
    std::size_t closedByClient = 0;
    std::uint32_t startResponse = kSuccess;
    std::uint32_t startDevices = 3;
    bool holdStart = false;
    std::optional<std::string> lastToken;
    int tokenCounter = 0;
    // Loop thread only.
    platform::BluezBusLoop* loop = nullptr;
    std::unique_ptr<sdbus::IObject> portal;
    std::unique_ptr<sdbus::IObject> session;
    std::vector<std::unique_ptr<sdbus::IObject>> requests;
    std::function<void()> heldStart;

    // Valid only while a method call is being handled, since it reads the sender from the message
    // in progress. Work that runs later must keep its own copy.
    std::string caller() const { return portal->getCurrentlyProcessedMessage()->getSender(); }

    // A Request object at the path the caller can foresee; its Response goes out
    // after the method call has returned, as the portal's does.
    sdbus::ObjectPath respond(const std::string& sender, const Vardict& options, std::uint32_t response,
                              Vardict results) {
        const auto token = entry<std::string>(options, "handle_token").value_or("t");
        const sdbus::ObjectPath path(kPortalPath + "/request/" + senderPart(sender) + "/" + token);
        auto request = sdbus::createObject(loop->connection(), path);
        request->registerSignal("Response").onInterface(kRequest).withParameters<std::uint32_t, Vardict>();
        request->finishRegistration();
        // The raw pointer stays good after the move: the object itself does not move when the
        // vector grows, and it is kept until the destructor clears the list.
        auto* object = request.get();
        requests.push_back(std::move(request));
        loop->post([object, response, results = std::move(results)] {
            object->emitSignal("Response").onInterface(kRequest).withArguments(response, results);
        });
        return path;
    }

    // Integer arguments arrive here converted to double, which holds every 32-bit value exactly,
    // so tests can compare with ==.
    void record(std::string method, double first, double second) {
        std::lock_guard lock(mutex);
        notifications.push_back({std::move(method), first, second});
    }
};

// Handlers are registered first and the loop is started last, so the first call handled finds the
// whole portal in place.
StandInPortal::StandInPortal(const std::string& busAddress, Options options) : state_(std::make_shared<State>()) {
    state_->options = options;
    auto connection = sdbus::createSessionBusConnectionWithAddress(busAddress);
    connection->requestName(kPortalBus);
    loop_ = std::make_unique<platform::BluezBusLoop>(std::move(connection), "StandInPortal", LogChannel::general());
    auto s = state_;
    s->loop = loop_.get();
    s->portal = sdbus::createObject(loop_->connection(), kPortalPath);
    auto& portal = *s->portal;
    portal.registerProperty("version").onInterface(kRemoteDesktop).withGetter([s] { return s->options.version; });
    portal.registerProperty("AvailableDeviceTypes").onInterface(kRemoteDesktop).withGetter([s] {
        return s->options.availableDeviceTypes;
    });
    portal.registerMethod("CreateSession").onInterface(kRemoteDesktop).implementedAs([s](const Vardict& options) {
        const auto sender = s->caller();
        const auto token = entry<std::string>(options, "session_handle_token").value_or("s");
        const std::string handle = kPortalPath + "/session/" + senderPart(sender) + "/" + token;
        // A new session replaces the previous object, so closeSession reaches only the latest one.
        s->session = sdbus::createObject(s->loop->connection(), handle);
        s->session->registerSignal("Closed").onInterface(kSession).withParameters<Vardict>();
        // Close is only counted. The session object stays registered, so Closed can still be
        // emitted on it afterwards.
        s->session->registerMethod("Close").onInterface(kSession).implementedAs([s] {
            std::lock_guard lock(s->mutex);
            ++s->closedByClient;
        });
        s->session->finishRegistration();
        // The handle is sent as a plain string, not as an object path, and the client has to read
        // it with that type.
        return s->respond(sender, options, kSuccess, {{"session_handle", sdbus::Variant(handle)}});
    });
    portal.registerMethod("SelectDevices")
        .onInterface(kRemoteDesktop)
        .implementedAs([s](const sdbus::ObjectPath&, const Vardict& options) {
            DeviceSelection selection;
            // A missing "types" is recorded as 0, whereas the two optional fields stay empty, so a
            // test can tell an option left out from one sent with a value.
            selection.types = entry<std::uint32_t>(options, "types").value_or(0);
            selection.persistMode = entry<std::uint32_t>(options, "persist_mode");
            selection.restoreToken = entry<std::string>(options, "restore_token");
            {
                std::lock_guard lock(s->mutex);
                s->selections.push_back(selection);
            }
            return s->respond(s->caller(), options, kSuccess, {});
        });
    portal.registerMethod("Start")
        .onInterface(kRemoteDesktop)
        .implementedAs([s](const sdbus::ObjectPath&, const std::string&, const Vardict& options) {
            std::uint32_t response;
            Vardict results;
            bool hold;
            {
                // Count, answer and hold flag are taken under one lock, so a concurrent
                // answerStartWith cannot mix an old response with new devices.
                std::lock_guard lock(s->mutex);
                ++s->startRequests;
                response = s->startResponse;
                hold = s->holdStart;
                if (response == kSuccess) {
                    results.emplace("devices", sdbus::Variant(s->startDevices));
                    // The latest SelectDevices decides, and an absent persist_mode counts as 0.
                    // With version 2 and persist_mode 2, the first successful Start yields
                    // "token-1" and the next "token-2"; with version 1 no token is made.
                    const bool persists = !s->selections.empty() && s->selections.back().persistMode.value_or(0) != 0;
                    if (s->options.version >= 2 && persists) {
                        s->lastToken = "token-" + std::to_string(++s->tokenCounter);
                        results.emplace("restore_token", sdbus::Variant(*s->lastToken));
                    }
                }
            }
            if (!hold) return s->respond(s->caller(), options, response, std::move(results));
            // The answer waits for the test, as for the user's click.
            const auto sender = s->caller();
            // Repeats the path rule of respond, including the fallback "t", because the Request
            // object is created only on release while the client needs its path now. The two must
            // stay in step.
            const auto token = entry<std::string>(options, "handle_token").value_or("t");
            const sdbus::ObjectPath path(kPortalPath + "/request/" + senderPart(sender) + "/" + token);
            // The sender is captured because caller() no longer works once the handler has
            // returned. The response and results are those chosen when Start arrived, so a later
            // answerStartWith does not alter them. There is one slot: another held Start replaces
            // this one.
            s->heldStart = [s, sender, options, response, results] { s->respond(sender, options, response, results); };
            return path;
        });
    // Serves the three calls that share the signature int32 value, uint32 state. The name is kept
    // as a bare pointer, so pass a string literal.
    auto notify = [s](const char* method) {
        return [s, method](const sdbus::ObjectPath&, const Vardict&, std::int32_t value, std::uint32_t state) {
            s->record(method, value, state);
        };
    };
    portal.registerMethod("NotifyKeyboardKeycode")
        .onInterface(kRemoteDesktop)
        .implementedAs(notify("NotifyKeyboardKeycode"));
    portal.registerMethod("NotifyKeyboardKeysym")
        .onInterface(kRemoteDesktop)
        .implementedAs(notify("NotifyKeyboardKeysym"));
    portal.registerMethod("NotifyPointerButton")
        .onInterface(kRemoteDesktop)
        .implementedAs(notify("NotifyPointerButton"));
    portal.registerMethod("NotifyPointerMotion")
        .onInterface(kRemoteDesktop)
        .implementedAs([s](const sdbus::ObjectPath&, const Vardict&, double dx, double dy) {
            s->record("NotifyPointerMotion", dx, dy);
        });
    if (options.withRegistry) {
        portal.registerMethod("Register")
            .onInterface(kRegistry)
            .implementedAs([s](const std::string& id, const Vardict&) {
                std::lock_guard lock(s->mutex);
                s->registered.push_back(id);
            });
    }
    portal.finishRegistration();
    loop_->start();
}

// The loop is stopped before this thread touches fields that belong to it. The objects go before
// loop_, whose connection they are registered on, and clearing them with heldStart also releases
// the handlers' references to State.
StandInPortal::~StandInPortal() {
    loop_->stop();
    state_->heldStart = nullptr;
    state_->requests.clear();
    state_->session.reset();
    state_->portal.reset();
    loop_.reset();
}

void StandInPortal::answerStartWith(std::uint32_t response, std::uint32_t devices) {
    std::lock_guard lock(state_->mutex);
    state_->startResponse = response;
    state_->startDevices = devices;
}

void StandInPortal::holdStart() {
    std::lock_guard lock(state_->mutex);
    state_->holdStart = true;
}

// The flag is cleared before the task is posted, so no held Start is missed: a handler that still
// saw the flag set stores its answer on the loop thread before this task runs there, and a later
// one answers by itself.
void StandInPortal::releaseHeldStart() {
    {
        std::lock_guard lock(state_->mutex);
        state_->holdStart = false;
    }
    loop_->post([s = state_] {
        // The slot is emptied before the call, so a second release finds nothing and cannot answer
        // twice.
        if (s->heldStart) std::exchange(s->heldStart, nullptr)();
    });
}

void StandInPortal::closeSession() {
    loop_->post([s = state_] {
        if (s->session) s->session->emitSignal("Closed").onInterface(kSession).withArguments(Vardict{});
    });
}

std::vector<StandInPortal::Notification> StandInPortal::notifications() const {
    std::lock_guard lock(state_->mutex);
    return state_->notifications;
}

// The count is a total since the last clearNotifications, not the number of new calls. More than
// asked for also passes, and false means the default wait timeout ran out.
bool StandInPortal::waitForNotifications(std::size_t count) const {
    return waitUntil([&] { return notifications().size() >= count; });
}

void StandInPortal::clearNotifications() {
    std::lock_guard lock(state_->mutex);
    state_->notifications.clear();
}

std::vector<StandInPortal::DeviceSelection> StandInPortal::deviceSelections() const {
    std::lock_guard lock(state_->mutex);
    return state_->selections;
}

// Counts each Start on arrival, whether it is then granted, refused or held.
std::size_t StandInPortal::startRequests() const {
    std::lock_guard lock(state_->mutex);
    return state_->startRequests;
}

bool StandInPortal::waitForStartRequests(std::size_t count) const {
    return waitUntil([&] { return startRequests() >= count; });
}

std::size_t StandInPortal::sessionsClosedByClient() const {
    std::lock_guard lock(state_->mutex);
    return state_->closedByClient;
}

std::vector<std::string> StandInPortal::registeredIds() const {
    std::lock_guard lock(state_->mutex);
    return state_->registered;
}

// Empty until a successful Start has issued a token. A later Start that issues none leaves the
// earlier token in place.
std::optional<std::string> StandInPortal::lastIssuedToken() const {
    std::lock_guard lock(state_->mutex);
    return state_->lastToken;
}

}  // namespace vt::test
