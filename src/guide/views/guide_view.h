#pragma once

#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>
#include <vector>

#include "guide/model/guide_buttons.h"
#include "guide/toolkit/presence.h"
#include "guide/views/guide_pages.h"
#include "guide/views/guide_view_tables.h"
#include "guide/views/guide_window_lifecycle.h"

namespace vt {

class GuideFrameDriver;
class GuideSidePanel;
class GuideViewModel;

// The guide window's content: the side panel at the left and the current page
// in the column beside it. It shows the model's state, animates each change
// with the curve of the nearest changed field, builds a fresh page at each
// page change (rising 12 pt while fading in; only a fade under reduce motion),
// and sends the pages' controls to the model. Return presses the page's
// forward button while it is enabled.
class GuideView : public QWidget {
    Q_OBJECT

public:
    static constexpr int kWidth = 880;
    static constexpr int kHeight = 600;
    // How far a new page rises while it fades in.
    static constexpr double kPageRise = 12;

    struct Options {
        GuideClock* clock = nullptr;  // required
        bool reduceMotion = false;
        // Seconds since 1 January 2001 UTC; the wall clock when left out.
        std::function<double()> wallSeconds{};
        // Where the controls' actions go; the model's operations when left out.
        std::function<void(GuideAction)> perform{};
        // The desktop shows tray icons; without, the last page points to the fallback window.
        bool trayAvailable = true;
    };

    GuideView(std::shared_ptr<GuideViewModel> model, Options options, QWidget* parent = nullptr);
    ~GuideView() override;

    void setReduceMotion(bool reduceMotion);
    GuideViewModel& model() const { return *model_; }

    // Inspection (tests, screenshots).
    GuidePageView* currentPageView() const;
    // Every page on screen, outgoing first, with its opacity and vertical offset.
    struct ShownPage {
        GuidePageView* view;
        double opacity;
        double offsetY;
    };
    std::vector<ShownPage> shownPages();
    GuideSidePanel* sidePanel() const { return panel_; }
    QWidget* pageArea() const { return pageArea_; }
    // Brings what is shown up to the model now, as the next event-loop turn would.
    void flushChanges();

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void scheduleFlush();
    void showPage(const GuideViewSnapshot& state);
    void layoutPages();
    void applySideInputs();
    void applyTitle();
    void pressForwardButton();
    bool isMoving();

    std::shared_ptr<GuideViewModel> model_;
    Options options_;
    GuidePageEnvironment environment_;
    GuideViewSnapshot shown_;
    bool flushPending_ = false;
    GuideWindowLifecycle lifecycle_;
    std::uint64_t subscription_ = 0;
    GuideSidePanel* panel_;
    QWidget* pageArea_;
    PresenceSlot<QPointer<GuidePageView>> pages_;
    GuideFrameDriver* driver_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace vt
