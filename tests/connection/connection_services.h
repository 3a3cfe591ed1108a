#pragma once

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "connection/connection_coordinator.h"
#include "core/async/main_actor.h"
#include "core/user_defaults.h"
#include "presentation/clients/presentation_clients.h"
#include "presentation/presentation_manager.h"
#include "support/fake_input_injector.h"
#include "support/fake_paired_device_store.h"
#include "support/fake_permissions.h"
#include "support/manual_steady_clock.h"
#include "support/recording_coordinator_delegate.h"
#include "support/recording_popover_closer.h"
#include "support/scripted_connect_dialog.h"
#include "support/simulated_presenter.h"
#include "support/socket_transport_harness.h"
#include "support/temp_dir.h"

namespace vt::test {

// The connection services as the application puts them together: the
// coordinator over the real connection manager and a socket transport on
// loopback (behind a fake network path), the real presentation manager on the
// simulated presenter, the keyboard manager posting to a fake injector, device
// authorisation with the scripted dialog on a manual clock, a main actor on a
// thread of its own, and recording doubles for the pairing popover and the view
// model. Setup is complete and both permissions are granted unless changed.
// Not started. Used by the tests and the benchmarks alike.
class ConnectionServices {
public:
    static constexpr const char* kUnknownName = "Unknown device";

    struct Options {
        // Where the keyboard manager posts; none: `injector`, the recording fake.
        std::shared_ptr<InputInjector> inputInjector;
        // The thread the keyboard manager calls the injector on; none: `main`.
        MainActor* injectorActor = nullptr;
        // The threads that run the actors (the application's runtime has one).
        unsigned runtimeThreads = 2;
        // Where the data connections run; none: the runtime.
        std::shared_ptr<ConnectionThread> dataConnectionThread;
    };

    ConnectionServices() : ConnectionServices(Options{}) {}
    explicit ConnectionServices(Options options);
    ~ConnectionServices();
    ConnectionServices(const ConnectionServices&) = delete;
    ConnectionServices& operator=(const ConnectionServices&) = delete;

    template <class T>
    T run(asio::awaitable<T> awaitable) {
        return harness.run(std::move(awaitable));
    }
    template <class F>
    auto onMainSync(F f) -> std::invoke_result_t<F> {
        return run(onMain(main, std::move(f)));
    }

    // Starts the services (with the view model attached) and waits until the
    // listeners are ready.
    void start();
    void stop();
    bool isObserving() { return run(presentation->isObserving()); }

    void pair(const Uuid& device);
    bool isRegistered(const Uuid& device);
    // A phone let in over Wi-Fi with its slide socket bound; `device` is paired first.
    struct Phone {
        PhoneClient data;
        PhoneClient slides;
        Bytes token;
    };
    Phone connectPairedPhone(const Uuid& device = Uuid::random());

    std::filesystem::path temporaryDirectory() const { return dir.path() / "tmp"; }

    TempDir dir;
    UserDefaults defaults;
    ManualSteadyClock clock;
    asio::io_context mainContext;
    IoContextMainActor main{mainContext};
    std::shared_ptr<FakePairedDeviceStore> store = std::make_shared<FakePairedDeviceStore>();
    std::shared_ptr<ScriptedConnectDialog> dialog = std::make_shared<ScriptedConnectDialog>(clock);
    std::shared_ptr<SimulatedPresenter> sim = std::make_shared<SimulatedPresenter>();
    std::shared_ptr<FakeInputInjector> injector = std::make_shared<FakeInputInjector>();
    std::shared_ptr<FakePermissionProvider> permissions = std::make_shared<FakePermissionProvider>();
    std::shared_ptr<RecordingPopoverCloser> closer = std::make_shared<RecordingPopoverCloser>();
    std::shared_ptr<RecordingCoordinatorDelegate> viewModel = std::make_shared<RecordingCoordinatorDelegate>();
    SocketTransportHarness harness;
    std::shared_ptr<DeviceAuthorizationManager> auth;
    std::shared_ptr<KeyboardManager> keyboard;
    std::shared_ptr<PresentationClients> clients = std::make_shared<PresentationClients>(sim, sim);
    std::shared_ptr<PresentationManager> presentation;
    std::shared_ptr<ConnectionCoordinator> coordinator;

private:
    asio::executor_work_guard<asio::io_context::executor_type> mainGuard_;
    std::thread mainThread_;
    bool stopped_ = true;
};

// A slide image file of `size` bytes whose content starts with `marker`.
void writeImageFile(const std::filesystem::path& file, const std::string& marker, std::size_t size = 64);
// The bytes writeImageFile() writes.
Bytes imageFileContent(const std::string& marker, std::size_t size = 64);

}  // namespace vt::test
