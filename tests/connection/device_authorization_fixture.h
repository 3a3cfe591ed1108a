#pragma once

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/use_future.hpp>
#include <future>
#include <memory>
#include <thread>

#include "connection/device_authorization_manager.h"
#include "core/async/main_actor.h"
#include "core/async/runtime.h"
#include "core/setting_keys.h"
#include "core/user_defaults.h"
#include "support/fake_paired_device_store.h"
#include "support/log_capture.h"
#include "support/manual_steady_clock.h"
#include "support/scripted_connect_dialog.h"
#include "support/temp_dir.h"
#include "support/wait.h"

namespace vt::test {

// A main actor on a thread of its own, the settings with "AllowRequests" on, a
// paired-device store in memory, the scripted dialog on a manual clock, and a
// runtime for the callers of device authorisation.
class DeviceAuthorizationFixture {
public:
    static constexpr const char* kUnknownName = "Unknown device";

    DeviceAuthorizationFixture()
        : defaults(dir / "settings.json"),
          mainGuard(asio::make_work_guard(mainContext)),
          main(mainContext),
          store(std::make_shared<FakePairedDeviceStore>()),
          dialog(std::make_shared<ScriptedConnectDialog>(clock)) {
        defaults.registerDefaults({{setting_keys::kAllowRequests, true}});
        mainThread = std::thread([this] { mainContext.run(); });
    }

    ~DeviceAuthorizationFixture() {
        auth.reset();
        mainGuard.reset();
        mainContext.stop();
        mainThread.join();
    }

    DeviceAuthorizationFixture(const DeviceAuthorizationFixture&) = delete;
    DeviceAuthorizationFixture& operator=(const DeviceAuthorizationFixture&) = delete;

    // Returns once the main actor has finished what it was running. A fixture that
    // tears down a runtime of its own before this one's main actor stops calls it
    // first: the main actor may still be inside the post that resumed a caller on
    // that runtime, and must not find its event loop gone.
    void waitForMainActorIdle() {
        std::promise<void> idle;
        asio::post(mainContext, [&idle] { idle.set_value(); });
        idle.get_future().wait();
    }

    void makeAuthorization() { makeAuthorization(store); }
    void makeAuthorization(std::shared_ptr<PairedDeviceLookup> lookup) {
        DeviceAuthorizationManager::Options options;
        options.now = clock.function();
        options.localize = [](std::string_view key) {
            return key == DeviceAuthorizationManager::kUnknownNameKey ? std::string(kUnknownName) : std::string(key);
        };
        auth = onMainSync([&] { return DeviceAuthorizationManager::create(main, lookup, dialog, defaults, options); });
    }

    template <class F>
    auto onMainSync(F f) -> std::invoke_result_t<F> {
        return runAwaitable(runtime.executor(), onMain(main, std::move(f)));
    }

    // Starts a decision without waiting for it.
    std::future<bool> startAuthorize(const Uuid& device, std::optional<std::string> name, ConnectionId connection) {
        return asio::co_spawn(runtime.executor(), auth->authorize(device, std::move(name), std::move(connection)),
                              asio::use_future);
    }
    bool authorize(const Uuid& device, std::optional<std::string> name, ConnectionId connection) {
        auto decision = startAuthorize(device, std::move(name), std::move(connection));
        if (decision.wait_for(kWaitTimeout) != std::future_status::ready) throw std::runtime_error("no decision");
        return decision.get();
    }
    static bool finished(std::future<bool>& decision) {
        return decision.wait_for(kWaitTimeout) == std::future_status::ready;
    }
    void disconnect(const ConnectionId& connection) {
        runAwaitable(runtime.executor(), auth->handleTransportDisconnect(connection));
    }
    void allowRequests(bool allow) { defaults.setBool(setting_keys::kAllowRequests, allow); }

    bool isRegistered(const Uuid& device) {
        return onMainSync([&] {
            return auth->connectedNetworkDevices().contains(device) ||
                   auth->connectedBluetoothDevices().contains(device);
        });
    }
    bool hasOnlyLegacyConnections() {
        return onMainSync([&] { return auth->hasOnlyLegacyConnections(); });
    }

    LogCapture logs;
    TempDir dir;
    UserDefaults defaults;
    ManualSteadyClock clock;
    Runtime runtime{1};
    asio::io_context mainContext;
    asio::executor_work_guard<asio::io_context::executor_type> mainGuard;
    IoContextMainActor main;
    std::thread mainThread;
    std::shared_ptr<FakePairedDeviceStore> store;
    std::shared_ptr<ScriptedConnectDialog> dialog;
    std::shared_ptr<DeviceAuthorizationManager> auth;
};

}  // namespace vt::test
