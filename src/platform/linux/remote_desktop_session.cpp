/*
 * Drives a RemoteDesktop portal session over D-Bus: it probes the portal, walks through the three
 * start requests, then feeds keyboard and pointer input into the running session. The public
 * methods mostly post work to a loop thread, which owns the proxies, the session handle and the
 * input queue; results come back to callers through the state behind the mutex and two atomics.
 * Each start carries a generation number, so answers that belong to an abandoned start are
 * ignored. Input goes from post to notify to sendNextInput, with one call in flight at a time.
 */
#include "platform/linux/remote_desktop_session.h"

#include <linux/input-event-codes.h>

#include <deque>
#include <functional>
#include <map>
#include <mutex>

#include <sdbus-c++/sdbus-c++.h>

#include "core/log.h"
#include "core/user_defaults.h"
#include "platform/linux/bluez_bus_loop.h"

namespace vt::platform {

namespace {

const std::string kPortalBus = "org.freedesktop.portal.Desktop";
const std::string kPortalPath = "/org/freedesktop/portal/desktop";
const std::string kRemoteDesktop = "org.freedesktop.portal.RemoteDesktop";
const std::string kRequest = "org.freedesktop.portal.Request";
const std::string kSession = "org.freedesktop.portal.Session";
const std::string kRegistry = "org.freedesktop.host.portal.Registry";
const std::string kProperties = "org.freedesktop.DBus.Properties";

// Device types of SelectDevices and Start.
constexpr std::uint32_t kKeyboard = 1;
// The device types are bits: keyboard and pointer together are 1 | 2 = 3, and the checks below ask
// for both bits at once.
constexpr std::uint32_t kPointer = 2;
// persist_mode 2: the desktop keeps the grant until the user revokes it.
constexpr std::uint32_t kPersistUntilRevoked = 2;
// Restore tokens and persist_mode came with version 2 of the interface.
constexpr std::uint32_t kFirstPersistentVersion = 2;
// Request responses: 0 success, 1 cancelled by the user, 2 anything else.
constexpr std::uint32_t kResponseSuccess = 0;
constexpr std::uint32_t kResponseCancelled = 1;

using Vardict = std::map<std::string, sdbus::Variant>;

const LogChannel& log() { return LogChannel::permission(); }

// Some D-Bus errors carry no message, so the error's name stands in and the log line is not left
// without a cause.
std::string errorText(const sdbus::Error& e) { return e.getMessage().empty() ? e.getName() : e.getMessage(); }

// Reads one value of a portal answer. A missing key and a value of another type both give nullopt,
// so callers need no handling for a malformed answer.
template <class T>
std::optional<T> entry(const Vardict& dict, const std::string& key) {
    const auto found = dict.find(key);
    if (found == dict.end()) return std::nullopt;
    try {
        return found->second.get<T>();
    } catch (const sdbus::Error&) {
        return std::nullopt;
    }
}

// Where the portal puts a request's object: the sender's unique name without
// its colon and with dots as underscores, then the token we chose.
std::string requestPath(const std::string& uniqueName, const std::string& token) {
    // Example: the unique name ":1.42" and the token "abc" give
    // "/org/freedesktop/portal/desktop/request/1_42/abc".
    std::string sender = uniqueName.starts_with(':') ? uniqueName.substr(1) : uniqueName;
    for (char& c : sender) {
        if (c == '.') c = '_';
    }
    return kPortalPath + "/request/" + sender + "/" + token;
}

}  // namespace

// The lambdas below capture a plain pointer to this object, so the loop has to be stopped before
// the object goes; the outer destructor sees to that.
struct RemoteDesktopSession::Impl {
    // The route starts out as the portal before anything has been probed; becomeUnavailable
    // corrects it when the probe finds otherwise. A start asked for in between is therefore
    // accepted and remembered.
    explicit Impl(Options o) : options(std::move(o)) {
        state.route = AccessibilityRoute::remoteDesktopPortal;
        state.desktop = options.desktop;
    }

    // ---- state, any thread ----

    AccessibilityState currentState() const {
        std::lock_guard lock(mutex);
        return state;
    }

    // Changes only the request part; the route and the remembered flag keep what the probe found.
    void setRequest(AccessibilityRequest request) {
        std::lock_guard lock(mutex);
        state.request = request;
    }

    // ---- set-up ----

    void begin() {
        // Connecting happens on the constructing thread. If it fails, `loop` stays null: post()
        // then drops its work and the destructor has nothing to tear down.
        std::unique_ptr<sdbus::IConnection> connection;
        try {
            connection = options.busAddress ? sdbus::createSessionBusConnectionWithAddress(*options.busAddress)
                                            : sdbus::createSessionBusConnection();
        } catch (const sdbus::Error& e) {
            becomeUnavailable("no session bus: " + errorText(e));
            return;
        }
        loop = std::make_unique<BluezBusLoop>(std::move(connection), "RemoteDesktopSession", log());
        loop->start();
        // Posted rather than called, because the portal proxy and all that follows from it belong
        // to the loop thread.
        loop->post([this] { probe(); });
    }

    // Final for this object: nothing sets the route back, so start() returns false from here on.
    // Resetting the request also ends an `asking` that start() may have set before the probe was
    // through.
    void becomeUnavailable(const std::string& cause) {
        log().log(AppLogLevel::warning, "RemoteDesktopSession: No input control on this desktop; " + cause);
        std::lock_guard lock(mutex);
        state.route = AccessibilityRoute::unavailable;
        state.request = AccessibilityRequest::notAsked;
    }

    // Registers the application's id first where the host registry exists (it must
    // come before any other portal call), then reads the interface's properties.
    void probe() {
        portal = sdbus::createProxy(loop->connection(), kPortalBus, kPortalPath);
        if (options.applicationId.empty()) {
            readProperties();
            return;
        }
        // readProperties runs from the reply, not after the call, which keeps the registration
        // ahead of the next portal call. A failed registration does not stop the probe.
        portal->callMethodAsync("Register")
            .onInterface(kRegistry)
            .withArguments(options.applicationId, Vardict{})
            .uponReplyInvoke([this](const sdbus::Error* error) {
                // Portals before the registry answer that the method is unknown: nothing to register there.
                if (error && error->getName() != "org.freedesktop.DBus.Error.UnknownMethod" &&
                    error->getName() != "org.freedesktop.DBus.Error.UnknownInterface") {
                    log().log(AppLogLevel::debug,
                              "RemoteDesktopSession: Registering the application id failed: " + errorText(*error));
                }
                readProperties();
            });
    }

    void readProperties() {
        portal->callMethodAsync("GetAll")
            .onInterface(kProperties)
            .withArguments(kRemoteDesktop)
            .uponReplyInvoke([this](const sdbus::Error* error, const Vardict& properties) {
                if (error) {
                    becomeUnavailable("the RemoteDesktop portal cannot be reached: " + errorText(*error));
                    return;
                }
                const auto version = entry<std::uint32_t>(properties, "version");
                // A missing version is taken as a missing interface, since GetAll can succeed with
                // no usable entry in it.
                if (!version) {
                    becomeUnavailable("the desktop portal has no RemoteDesktop interface");
                    return;
                }
                const auto devices = entry<std::uint32_t>(properties, "AvailableDeviceTypes").value_or(0);
                // Both bits must be there: 7 & 3 = 3 passes, while 1 & 3 = 1, a keyboard alone,
                // does not.
                if ((devices & (kKeyboard | kPointer)) != (kKeyboard | kPointer)) {
                    becomeUnavailable("the RemoteDesktop portal offers no keyboard and pointer");
                    return;
                }
                portalVersion.store(*version);
                const bool remembered = *version >= kFirstPersistentVersion;
                {
                    std::lock_guard lock(mutex);
                    state.remembered = remembered;
                }
                // Must be set before beginStart below, which would otherwise only note the wish
                // again and return.
                probed = true;
                log().log(AppLogLevel::information,
                          "RemoteDesktopSession: RemoteDesktop portal version " + std::to_string(*version));
                // A stored grant is taken up without asking; otherwise only a request starts a session.
                if (startWanted || (remembered && storedToken())) beginStart();
            });
    }

    // ---- starting ----

    std::optional<std::string> storedToken() const {
        // No settings store and an empty stored token both count as no token, so an empty string
        // is never offered to the portal.
        if (!options.defaults) return std::nullopt;
        auto token = options.defaults->stringForKey(kRestoreTokenKey);
        if (token && token->empty()) return std::nullopt;
        return token;
    }

    // Replaces the stored token, or removes it when the argument is none or empty. Nothing is
    // written when there was no token to remove.
    void keepToken(const std::optional<std::string>& token) {
        if (!options.defaults) return;
        if (token && !token->empty()) {
            options.defaults->set(kRestoreTokenKey, *token);
        } else if (options.defaults->stringForKey(kRestoreTokenKey)) {
            options.defaults->removeObject(kRestoreTokenKey);
        }
    }

    // Loop thread. The state is already `asking` when a caller asked.
    void beginStart() {
        // A session proxy exists from the CreateSession answer until dropSession, so this covers a
        // running session as well as a start under way. Repeated calls of start() end here and
        // open no second dialog.
        if (sessionProxy || starting) return;
        if (!probed) {
            // Too early to ask: the wish is kept, and readProperties takes it up once the portal
            // has proved usable.
            startWanted = true;
            return;
        }
        startWanted = false;
        starting = true;
        setRequest(AccessibilityRequest::asking);
        // The closing of a session raises the number too. If start 1 is closed by the desktop, the
        // count goes to 2 and the next start is 3, so a late answer made for 1 matches neither.
        const auto generation = ++startGeneration;
        const std::string sessionToken = "vantorelle_session_" + std::to_string(generation);
        request("CreateSession", {{"session_handle_token", sdbus::Variant(sessionToken)}}, generation,
                [this, generation](const Vardict& results) {
                    // The handle may arrive as a string or as an object path. entry() gives
                    // nullopt for the wrong type, so the second read catches the other form.
                    auto handle = entry<std::string>(results, "session_handle");
                    if (!handle) {
                        if (auto path = entry<sdbus::ObjectPath>(results, "session_handle")) handle = *path;
                    }
                    if (!handle) return finishStart(generation, AccessibilityRequest::failed, "no session handle");
                    // Comes before selectDevices because it stores the handle that the next two
                    // requests pass along, and because a close during the dialog must already be
                    // noticed.
                    watchSession(*handle);
                    selectDevices(generation);
                });
    }

    void selectDevices(std::uint64_t generation) {
        // This local hides the member `options` within the function; storedToken() still reads the
        // member.
        Vardict options{{"types", sdbus::Variant(kKeyboard | kPointer)}};
        if (portalVersion.load() >= kFirstPersistentVersion) {
            options.emplace("persist_mode", sdbus::Variant(kPersistUntilRevoked));
            if (auto token = storedToken()) options.emplace("restore_token", sdbus::Variant(*token));
        }
        // Start is sent only from the success handler of SelectDevices, as the portal has to know
        // the devices and the token before it shows its dialog.
        request("SelectDevices", std::move(options), generation, [this, generation](const Vardict&) {
            request("Start", {}, generation, [this, generation](const Vardict& results) {
                // A token is good for one Start: keep the new one, or none.
                keepToken(entry<std::string>(results, "restore_token"));
                // A successful answer can still grant less than was asked for. With devices = 2
                // only the pointer was allowed, and that is treated as a refusal.
                const auto devices = entry<std::uint32_t>(results, "devices").value_or(0);
                if ((devices & (kKeyboard | kPointer)) != (kKeyboard | kPointer)) {
                    return finishStart(generation, AccessibilityRequest::refused,
                                       "the keyboard or pointer was left out");
                }
                // Set before the Shift tap, since notify() drops its input while this is false.
                started = true;
                // The first event after Start can be lost: a Shift tap that types nothing goes first.
                notify("NotifyKeyboardKeycode", std::int32_t{KEY_LEFTSHIFT}, 1u);
                notify("NotifyKeyboardKeycode", std::int32_t{KEY_LEFTSHIFT}, 0u);
                finishStart(generation, AccessibilityRequest::granted, {});
            });
        });
    }

    // One portal request: the answer comes as the Response signal of a request
    // object whose path follows from our token, so we listen there before calling.
    void request(const std::string& method, Vardict options, std::uint64_t generation,
                 std::function<void(const Vardict&)> onSuccess) {
        // The same number names the token and keys the map, so each request gets an object path of
        // its own on this connection.
        const std::string token = "vantorelle_" + std::to_string(++requestCounter);
        const std::string path = requestPath(loop->connection().getUniqueName(), token);
        options.emplace("handle_token", sdbus::Variant(token));
        const auto id = requestCounter;
        auto proxy = sdbus::createProxy(loop->connection(), kPortalBus, path);
        proxy->uponSignal("Response")
            .onInterface(kRequest)
            .call([this, id, generation, method, onSuccess](std::uint32_t response, const Vardict& results) {
                if (!requests.contains(id)) return;
                // A proxy cannot go inside its own handler: it goes once this one returns.
                loop->post([this, id] { requests.erase(id); });
                // Checked after the erase is posted, so the proxy of an outdated request is
                // cleaned up as well even though its answer is ignored.
                if (generation != startGeneration || !starting) return;
                if (response == kResponseSuccess) return onSuccess(results);
                if (method == "Start") keepToken(std::nullopt);  // the token was spent on this Start
                // Only response 1 counts as the user's refusal; 2, for example, becomes `failed`.
                // Both end the start and close the session if one was created.
                finishStart(
                    generation,
                    response == kResponseCancelled ? AccessibilityRequest::refused : AccessibilityRequest::failed,
                    method + " answered " + std::to_string(response));
            });
        // The subscription takes effect here. It has to precede the method call below, or a quick
        // Response could pass unheard.
        proxy->finishRegistration();
        // The map owns the proxy: if it were destroyed on return, the subscription would end with
        // it.
        requests.emplace(id, std::move(proxy));

        // Success is ignored here because the real result arrives by the Response signal. On an
        // error that signal is not awaited, so the proxy goes at once; this handler belongs to the
        // portal proxy, so erasing directly is allowed.
        auto reply = [this, id, generation, method](const sdbus::Error* error, const sdbus::ObjectPath&) {
            if (!error) return;
            requests.erase(id);
            if (generation == startGeneration && starting) {
                finishStart(generation, AccessibilityRequest::failed, method + " failed: " + errorText(*error));
            }
        };
        // sdbus-c++ derives the D-Bus signature from the argument types, so the three methods,
        // with their different parameters, need separate calls.
        if (method == "CreateSession") {
            portal->callMethodAsync(method)
                .onInterface(kRemoteDesktop)
                .withArguments(options)
                .uponReplyInvoke(std::move(reply));
        } else if (method == "SelectDevices") {
            portal->callMethodAsync(method)
                .onInterface(kRemoteDesktop)
                .withArguments(sdbus::ObjectPath(sessionHandle), options)
                .uponReplyInvoke(std::move(reply));
        } else {
            // Start: no parent window to give.
            portal->callMethodAsync(method)
                .onInterface(kRemoteDesktop)
                .withArguments(sdbus::ObjectPath(sessionHandle), std::string(), options)
                .uponReplyInvoke(std::move(reply));
        }
    }

    void watchSession(const std::string& handle) {
        sessionHandle = handle;
        sessionProxy = sdbus::createProxy(loop->connection(), kPortalBus, handle);
        sessionProxy->uponSignal("Closed").onInterface(kSession).call([this, handle](const Vardict&) {
            // A session we let go of already (after a refusal the portal closes it too) changes nothing.
            if (handle != sessionHandle) return;
            log().log(AppLogLevel::information, "RemoteDesktopSession: The desktop closed the input session");
            // Covers a close in the middle of a start too: the start ends here, and with the
            // raised generation its remaining answers cannot report a second outcome.
            starting = false;
            ++startGeneration;  // answers still on their way belong to the closed session
            // False, because the portal has already ended the session and there is nothing left to
            // close.
            dropSession(false);
            setRequest(AccessibilityRequest::closed);
        });
        sessionProxy->finishRegistration();
    }

    // Ends a start with its outcome; `cause` is used only in the log line of an unsuccessful one.
    void finishStart(std::uint64_t generation, AccessibilityRequest outcome, const std::string& cause) {
        if (generation != startGeneration) return;
        starting = false;
        if (outcome == AccessibilityRequest::granted) {
            // Raised before the state becomes `granted` below, so a caller that sees `granted`
            // also sees the new count.
            startCount.fetch_add(1);
            log().log(AppLogLevel::information, "RemoteDesktopSession: Input session started");
        } else {
            log().log(outcome == AccessibilityRequest::refused ? AppLogLevel::information : AppLogLevel::error,
                      std::string("RemoteDesktopSession: Input session not started; ") + cause);
            dropSession(true);
        }
        setRequest(outcome);
    }

    // Forgets the session; `close` asks the portal to end it too.
    void dropSession(bool close) {
        if (close && !sessionHandle.empty()) {
            // The Close call gets its own proxy, since sessionProxy is released below while the
            // reply is still pending. It stays in `closing` until the destructor.
            auto proxy = sdbus::createProxy(loop->connection(), kPortalBus, sessionHandle);
            proxy->callMethodAsync("Close").onInterface(kSession).uponReplyInvoke([](const sdbus::Error*) {});
            closing.push_back(std::move(proxy));
        }
        // With the handle empty, a Closed signal that still arrives for this session no longer
        // matches and is ignored.
        sessionHandle.clear();
        started = false;
        // Waiting input must not reach a later session. inputInFlight is left alone: the reply to
        // the call already sent clears it.
        pendingInput.clear();
        if (sessionProxy) {
            // Possibly inside its own handler: released once that has returned.
            auto released = std::shared_ptr<sdbus::IProxy>(std::move(sessionProxy));
            // The empty task only carries the last reference to the loop's next turn. It is a
            // shared_ptr because std::function needs a callable that can be copied.
            loop->post([released] {});
        }
    }

    // ---- input ----

    // Input goes one call at a time: the portal handles calls on several threads,
    // so calls sent back to back can reach the desktop out of order (a key's
    // release before its press). Each waits for the answer to the one before.
    template <class A, class B>
    void notify(const std::string& method, A a, B b) {
        // Input that comes before the session runs is dropped, not saved for later, so old
        // keystrokes are not typed after the dialog.
        if (!started) return;
        pendingInput.push_back([this, method, a, b] {
            portal->callMethodAsync(method)
                .onInterface(kRemoteDesktop)
                .withArguments(sdbus::ObjectPath(sessionHandle), Vardict{}, a, b)
                .uponReplyInvoke([this, method](const sdbus::Error* error) {
                    if (error) {
                        // One line at warning; the rest would only repeat it.
                        log().log(notifyFailureLogged ? AppLogLevel::debug : AppLogLevel::warning,
                                  "RemoteDesktopSession: " + method + " failed: " + errorText(*error));
                        // Not reset by a new session, so the warning appears once in the lifetime
                        // of this object.
                        notifyFailureLogged = true;
                    }
                    // Cleared after an error as well; otherwise one failed call would hold up all
                    // later input.
                    inputInFlight = false;
                    sendNextInput();
                });
        });
        sendNextInput();
    }

    // Called after each enqueue and after each reply. For a key tap, the press goes out at once,
    // the release finds a call in flight and stays queued, and the reply to the press sends it.
    void sendNextInput() {
        if (inputInFlight || pendingInput.empty()) return;
        if (!started) {
            pendingInput.clear();
            return;
        }
        inputInFlight = true;
        auto send = std::move(pendingInput.front());
        pendingInput.pop_front();
        send();
    }

    // Does nothing without a loop, which is the case when there was no session bus.
    void post(std::function<void()> work) {
        if (loop) loop->post(std::move(work));
    }

    Options options;
    std::unique_ptr<BluezBusLoop> loop;

    mutable std::mutex mutex;
    AccessibilityState state;
    // Atomic because the loop thread writes these two while other threads read them without the
    // mutex.
    std::atomic<std::uint32_t> portalVersion{0};
    std::atomic<std::uint64_t> startCount{0};

    // Loop thread only.
    std::unique_ptr<sdbus::IProxy> portal;
    std::unique_ptr<sdbus::IProxy> sessionProxy;
    std::vector<std::unique_ptr<sdbus::IProxy>> closing;
    // Keyed by request number; an entry lives until its answer or its error has been handled.
    std::map<std::uint64_t, std::unique_ptr<sdbus::IProxy>> requests;
    std::string sessionHandle;
    std::uint64_t requestCounter = 0;
    std::uint64_t startGeneration = 0;
    bool probed = false;
    bool startWanted = false;
    bool starting = false;
    bool started = false;
    bool notifyFailureLogged = false;
    std::deque<std::function<void()>> pendingInput;
    bool inputInFlight = false;
};

RemoteDesktopSession::RemoteDesktopSession(Options options) : impl_(std::make_unique<Impl>(std::move(options))) {
    impl_->begin();
}

RemoteDesktopSession::~RemoteDesktopSession() {
    // Without a loop no proxy was ever made.
    if (!impl_->loop) return;
    // The loop goes first; then the proxies on its connection; the connection last.
    impl_->loop->stop();
    impl_->requests.clear();
    impl_->closing.clear();
    impl_->sessionProxy.reset();
    impl_->portal.reset();
    impl_->loop.reset();
}

AccessibilityState RemoteDesktopSession::state() const { return impl_->currentState(); }
std::uint32_t RemoteDesktopSession::portalVersion() const { return impl_->portalVersion.load(); }
std::uint64_t RemoteDesktopSession::startCount() const { return impl_->startCount.load(); }

// True means that the session is granted or has been asked for, not that it is running; the
// outcome shows later in state(). Before the probe is through, a true can still be followed by an
// unavailable route.
bool RemoteDesktopSession::start() {
    {
        std::lock_guard lock(impl_->mutex);
        if (impl_->state.route != AccessibilityRoute::remoteDesktopPortal) return false;
        if (impl_->state.request == AccessibilityRequest::granted) return true;
        // Set here and not only on the loop thread, so that state() shows `asking` as soon as this
        // returns.
        impl_->state.request = AccessibilityRequest::asking;
    }
    impl_->post([impl = impl_.get()] { impl->beginStart(); });
    return true;
}

// An `asking` request gives false too, so frequent calls from an input path do not pile up starts.
bool RemoteDesktopSession::startOnDemand() {
    const auto request = state().request;
    if (request != AccessibilityRequest::notAsked && request != AccessibilityRequest::closed) return false;
    return start();
}

// The check for a running session happens on the loop thread, not here, so the caller gets no word
// of dropped input. The integer types matter: they form the signature the portal method expects.
void RemoteDesktopSession::notifyKeyboardKeycode(int evdevCode, bool pressed) {
    impl_->post([impl = impl_.get(), evdevCode, pressed] {
        impl->notify("NotifyKeyboardKeycode", static_cast<std::int32_t>(evdevCode), pressed ? 1u : 0u);
    });
}

void RemoteDesktopSession::notifyKeyboardKeysym(int keysym, bool pressed) {
    impl_->post([impl = impl_.get(), keysym, pressed] {
        impl->notify("NotifyKeyboardKeysym", static_cast<std::int32_t>(keysym), pressed ? 1u : 0u);
    });
}

// The values are offsets from the current pointer position, passed on unscaled.
void RemoteDesktopSession::notifyPointerMotion(double dx, double dy) {
    impl_->post([impl = impl_.get(), dx, dy] { impl->notify("NotifyPointerMotion", dx, dy); });
}

void RemoteDesktopSession::notifyPointerButton(int evdevButton, bool pressed) {
    impl_->post([impl = impl_.get(), evdevButton, pressed] {
        impl->notify("NotifyPointerButton", static_cast<std::int32_t>(evdevButton), pressed ? 1u : 0u);
    });
}

}  // namespace vt::platform
