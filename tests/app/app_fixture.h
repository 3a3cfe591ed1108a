#pragma once

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/view_models/app_entry.h"
#include "app/view_models/connection_coordinating.h"
#include "app/view_models/connection_view_model.h"
#include "app/view_models/menu_bar_view_model.h"
#include "core/async/main_actor.h"
#include "core/async/one_shot.h"
#include "core/user_defaults.h"
#include "support/fake_permissions.h"
#include "support/temp_dir.h"

namespace vt::test {

// A coordinator that records each call as it begins and ends. A test can hold
// a call at its start until it releases it.
class FakeCoordinator final : public ConnectionCoordinating {
public:
    std::vector<std::string> calls;
    std::weak_ptr<ConnectionCoordinatorDelegate> delegate;
    std::vector<std::string> selectedInterfaces;

    // The next call named `name` waits until release(name).
    void hold(const std::string& name) { held_.push_back({name, std::make_shared<OneShot<bool>>()}); }
    void release(const std::string& name) {
        for (auto& h : held_) {
            if (h.name == name && !h.released) {
                h.released = true;
                h.gate->completer().complete(true);
                return;
            }
        }
    }

    asio::awaitable<void> setViewModelDelegate(std::weak_ptr<ConnectionCoordinatorDelegate> d) override {
        delegate = std::move(d);
        co_await record("setViewModelDelegate");
    }
    asio::awaitable<void> start() override { co_await record("start"); }
    asio::awaitable<void> startPresentationObservationIfReady() override { co_await record("gate"); }
    asio::awaitable<void> stop() override { co_await record("stop"); }
    asio::awaitable<void> selectNetworkInterface(std::string name) override {
        selectedInterfaces.push_back(name);
        co_await record("select");
    }

private:
    struct Held {
        std::string name;
        std::shared_ptr<OneShot<bool>> gate;
        bool taken = false;
        bool released = false;
    };
    asio::awaitable<void> record(std::string name) {
        calls.push_back(name);
        std::shared_ptr<OneShot<bool>> gate;
        for (auto& h : held_) {
            if (h.name == name && !h.taken) {
                h.taken = true;
                gate = h.gate;
                break;
            }
        }
        if (gate) co_await gate->wait();
        calls.push_back(name + " done");
    }
    std::deque<Held> held_;
};

// One io_context is both the main actor and the chain's executor; the test drives it.
struct ConnectionModelFixture {
    asio::io_context context;
    IoContextMainActor main{context};
    TempDir dir;
    UserDefaults defaults{dir / "settings.json"};
    std::shared_ptr<MenuBarViewModel> menuBar = std::make_shared<MenuBarViewModel>();
    std::shared_ptr<FakeCoordinator> coordinator = std::make_shared<FakeCoordinator>();
    int terminations = 0;

    ConnectionModelFixture() { registerApplicationDefaults(defaults); }

    ConnectionViewModel::Dependencies dependencies() {
        ConnectionViewModel::Dependencies deps;
        deps.executor = context.get_executor();
        deps.main = &main;
        deps.defaults = &defaults;
        deps.menuBar = menuBar;
        deps.makeCoordinator = [this] { return coordinator; };
        deps.terminate = [this] { ++terminations; };
        return deps;
    }

    // Runs the context until `condition` holds; false after a generous time.
    bool runUntil(const std::function<bool()>& condition) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!condition()) {
            if (std::chrono::steady_clock::now() >= deadline) return false;
            context.restart();
            context.run_for(std::chrono::milliseconds(5));
        }
        return true;
    }
    // Runs every handler that is ready now, and those they make ready.
    void settle() {
        for (int i = 0; i < 50; ++i) {
            context.restart();
            context.poll();
        }
    }
};

}  // namespace vt::test
