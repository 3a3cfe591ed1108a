/*
 * Wires the real coordinator, presentation manager, keyboard manager and device authorisation to
 * test doubles, and drives them from the calling thread. Work for the main actor goes through
 * onMainSync() to a dedicated thread running mainContext, while other coroutines go through the
 * harness. Construction only builds the services; start() must come before a phone can connect,
 * and the destructor stops whatever is still running. The two functions at the end produce
 * predictable image files.
 */
#include "connection/connection_services.h"

#include <algorithm>
#include <fstream>
#include <stdexcept>

#include "core/setting_keys.h"
#include "presentation/clients/apple_script.h"
#include "presentation/guide_state.h"
#include "support/wait.h"

namespace vt::test {

namespace {

SocketTransportHarness::Options harnessOptions(const ConnectionServices::Options& services) {
    SocketTransportHarness::Options options;
    options.setDelegate = false;  // the connection manager is the transport's delegate
    options.runtimeThreads = services.runtimeThreads;
    options.dataConnectionThread = services.dataConnectionThread;
    return options;
}

}  // namespace

// Members initialise in declaration order, so the work guard exists before the thread enters
// mainContext.run(); without it, run() could return at once for lack of work. The thread must
// already be running when the body makes its first onMainSync() call.
ConnectionServices::ConnectionServices(Options options)
    : defaults(dir / "settings.json"),
      harness(harnessOptions(options)),
      mainGuard_(asio::make_work_guard(mainContext)),
      mainThread_([this] { mainContext.run(); }) {
    defaults.registerDefaults({{setting_keys::kAllowRequests, true}});
    defaults.setBool(setting_keys::kOnboardingCompleted, true);
    setGuideShowing(false);
    std::filesystem::create_directories(temporaryDirectory());
    sim->installPowerPoint().installKeynote();

    DeviceAuthorizationManager::Options authOptions;
    authOptions.now = clock.function();
    // Only the unknown-name key gets a fixed text; any other key comes back unchanged, so results
    // don't depend on translations.
    authOptions.localize = [](std::string_view key) {
        return key == DeviceAuthorizationManager::kUnknownNameKey ? std::string(kUnknownName) : std::string(key);
    };
    auth = onMainSync([&] { return DeviceAuthorizationManager::create(main, store, dialog, defaults, authOptions); });
    keyboard = onMainSync([&] {
        return KeyboardManager::create(options.injectorActor ? *options.injectorActor : main,
                                       options.inputInjector ? options.inputInjector : injector, defaults,
                                       KeyboardManager::Options{std::chrono::milliseconds(0)});
    });

    PresentationManager::Dependencies pm;
    pm.executor = harness.runtime.executor();
    pm.main = &main;
    pm.keyboardManager = keyboard;
    pm.deviceAuthorization = auth;
    pm.clients = clients;
    pm.permissions = permissions;
    pm.defaults = &defaults;
    pm.slideImageCache = SlideImageCache(SlideImageCache::kDefaultMaxEntryCount, SlideImageCache::kDefaultMaxTotalBytes,
                                         dir.path() / "cache");
    pm.temporaryDirectory = temporaryDirectory();
    presentation = PresentationManager::create(std::move(pm));

    ConnectionCoordinator::Dependencies deps;
    deps.executor = harness.runtime.executor();
    deps.main = &main;
    deps.socketTransport = harness.transport;
    deps.deviceAuthorization = auth;
    deps.presentationManager = presentation;
    deps.keyboardManager = keyboard;
    deps.qrCodePopoverCloser = closer;
    deps.defaults = &defaults;
    deps.permissions = permissions;
    coordinator = ConnectionCoordinator::create(std::move(deps));
}

ConnectionServices::~ConnectionServices() {
    // An exception leaving a destructor would terminate the process, so failures here are
    // swallowed and the remaining teardown still runs.
    try {
        if (!stopped_) stop();
        run(presentation->stopObserving());
    } catch (...) {
    }
    setGuideShowing(false);
    // Nothing of ours left on the script queue when the simulated presenter goes.
    appleScriptQueue().runSync([] {});
    harness.stop();
    auth.reset();
    // The main thread had to keep running until here for the calls above. stop() makes run()
    // return even if handlers are still queued, and the join must precede destruction of the
    // thread object.
    mainGuard_.reset();
    mainContext.stop();
    mainThread_.join();
}

void ConnectionServices::start() {
    run(coordinator->setViewModelDelegate(viewModel));
    run(coordinator->start());
    // Set before the waits, so that if one throws, the destructor still stops the started
    // coordinator.
    stopped_ = false;
    harness.waitForPort(SocketConnectionCategory::data);
    harness.waitForPort(SocketConnectionCategory::slideImages);
}

void ConnectionServices::stop() {
    run(coordinator->stop());
    stopped_ = true;
}

void ConnectionServices::pair(const Uuid& device) {
    auto records = store->records();
    records.push_back({device, "Phone"});
    store->replaceRecords(records);
    // Replacing the stored records doesn't by itself show that the manager has taken them in, so
    // this polls its list on the main actor, where that state is read.
    if (!waitUntil([&] {
            return onMainSync([&] {
                const auto& ids = auth->pairedDeviceIds();
                return std::find(ids.begin(), ids.end(), device) != ids.end();
            });
        }))
        throw std::runtime_error("device was not paired");
}

// True for a device connected by either route, network or Bluetooth; being paired alone is not
// enough.
bool ConnectionServices::isRegistered(const Uuid& device) {
    return onMainSync([&] {
        return auth->connectedNetworkDevices().contains(device) || auth->connectedBluetoothDevices().contains(device);
    });
}

// Needs start() first. The order is fixed: pairing lets the connect request succeed, and that
// request yields the token which binds the slide socket.
ConnectionServices::Phone ConnectionServices::connectPairedPhone(const Uuid& device) {
    pair(device);
    auto data = harness.connect(SocketConnectionCategory::data);
    auto token = data.requestConnect(device);
    if (!token) throw std::runtime_error("paired phone was not let in");
    auto slides = harness.bindSlideSocket(*token);
    return Phone{std::move(data), std::move(slides), *token};
}

Bytes imageFileContent(const std::string& marker, std::size_t size) {
    Bytes content(marker.begin(), marker.end());
    // Filler depends only on position, modulo 256: marker "ab" with size 4 gives 'a', 'b', 14, 21.
    // A marker longer than `size` is kept whole, so the result can exceed `size`.
    for (std::size_t i = content.size(); i < size; ++i) content.push_back(static_cast<std::uint8_t>(i * 7));
    return content;
}

void writeImageFile(const std::filesystem::path& file, const std::string& marker, std::size_t size) {
    const auto content = imageFileContent(marker, size);
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(content.data()), static_cast<std::streamsize>(content.size()));
    // A failed open also leaves the stream in a failed state, so this one check covers both
    // opening and writing.
    if (!out) throw std::runtime_error("cannot write " + file.string());
}

}  // namespace vt::test
