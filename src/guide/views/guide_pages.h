#pragma once

#include <QWidget>
#include <functional>
#include <map>

#include "guide/model/guide_buttons.h"
#include "guide/views/guide_blocks.h"
#include "guide/views/guide_view_tables.h"

class QAbstractButton;
class QHBoxLayout;
class QPushButton;
class QVBoxLayout;

namespace vt {

class PermissionStepsCard;
class PresenterOptionButton;
class DraggableIconHint;
class MenuBarIllustration;

// What a page needs from the window: the shared context, the wall clock of
// the drag hint's bob, and where its controls' actions go.
struct GuidePageEnvironment {
    GuideViewContext context;
    std::function<double()> wallSeconds;
    std::function<void(GuideAction)> perform;
    bool trayAvailable = true;
};

// One page of the guide in the shared page column: its content from the top
// left (32 pt down, 40 pt in on both sides), then, except on the permissions
// page, a flexible gap of at least 16 pt and the button row 24 pt above the
// bottom. Each page is made fresh when it becomes current.
class GuidePageView : public QWidget {
    Q_OBJECT

public:
    static constexpr int kTopPadding = 32;
    static constexpr int kSidePadding = 40;
    static constexpr int kBottomPadding = 24;
    static constexpr int kMinimumGap = 16;

    GuidePage page() const { return page_; }
    // Shows `state`; animated values follow the current transaction.
    virtual void apply(const GuideViewSnapshot& state);
    // The control that performs `action` on this page; none when the page has none.
    QAbstractButton* control(GuideAction action) const;
    // The page's forward button (Return presses it while it is enabled); none on the permissions page.
    QPushButton* forwardButton() const;
    QHBoxLayout* buttonRow() const { return buttonRow_; }

    static GuidePageView* create(GuidePage page, const GuidePageEnvironment& environment,
                                 const GuideViewSnapshot& state, QWidget* parent);

protected:
    GuidePageView(GuidePage page, const GuidePageEnvironment& environment, QWidget* parent);
    QVBoxLayout* content() const { return content_; }
    // Adds the frame's gap and a button row with `spacing` between its items.
    QHBoxLayout* addButtonRow(int spacing);
    // A button of the row wired to its action; its text and state come from the table.
    QPushButton* addButton(GuideAction action, bool prominent);
    void addControl(GuideAction action, QAbstractButton* control);
    // A control that performs its action by itself.
    void registerControl(GuideAction action, QAbstractButton* control);

    const GuidePageEnvironment& environment() const { return environment_; }

private:
    GuidePage page_;
    GuidePageEnvironment environment_;
    QVBoxLayout* content_;
    QHBoxLayout* buttonRow_ = nullptr;
    std::map<GuideAction, QAbstractButton*> controls_;
    QPushButton* forward_ = nullptr;
};

}  // namespace vt
