#pragma once

#include <asio/any_io_executor.hpp>
#include <memory>

#include "app/view_models/main_view_model.h"
#include "app/view_models/menu_bar_view_model.h"
#include "app/views/window_manager.h"
#include "guide/model/guide_view_model.h"

namespace vt {

// What every guide window shares, handed over by the composition root.
struct GuideServices {
    std::shared_ptr<GuidePermissionProviding> permissions;
    std::shared_ptr<PresenterSetupServicing> setupService;
    std::shared_ptr<GuideSettingsOpening> settingsOpener;
    // The tray menu: the guide opens it when it finishes.
    std::shared_ptr<MenuBarViewModel> menuBar;
    // The menu's model: the guide's choice of presenter goes through it, so the
    // menu and the key strokes follow.
    std::shared_ptr<MainViewModel> mainModel;
    // Raises and closes the guide window; lives as long as the windows.
    WindowManager* windows = nullptr;
    UserDefaults* defaults = nullptr;
    MainActor* main = nullptr;
    asio::any_io_executor executor;
    std::shared_ptr<GuideClock> clock;
};

// A guide model's collaborators in the application.
GuideViewModel::Dependencies guideDependencies(const GuideServices& services);

// The guide window's content with a fresh model: WindowManager's factory for the guide.
QWidget* makeGuideWindow(const GuideServices& services);

}  // namespace vt
