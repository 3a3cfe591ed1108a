/*
 * Builds the guide's pages and keeps them in step with the snapshot. GuidePageView::create()
 * constructs the page class for a GuidePage value, whose constructor lays out its content and
 * registers its controls by GuideAction, and then applies the first snapshot. Later snapshots
 * arrive through apply(): a page updates its own widgets first and then calls the base, which sets
 * the label and enablement of the buttons in the bottom row. Clicks go the other way, as actions
 * passed to the environment's perform callback, so a page never changes the guide's state itself.
 */
#include "guide/views/guide_pages.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/localizer.h"
#include "guide/views/draggable_icon_hint.h"
#include "guide/views/guide_symbols.h"
#include "guide/views/menu_bar_illustration.h"
#include "guide/views/permission_steps_card.h"
#include "guide/views/presenter_option_button.h"

namespace vt {

namespace {

// Space above an item of a page's content.
void addWithTopPadding(QVBoxLayout* layout, QWidget* widget, int padding, Qt::Alignment alignment = {}) {
    layout->addSpacing(padding);
    layout->addWidget(widget, 0, alignment);
}

// Space that gives way when the page's content is taller than the page. A box
// layout squeezes whatever can shrink when the content does not fit; without this
// that is the permission card, whose wrapped texts would be cut off.
void addYieldingGap(QVBoxLayout* layout, int height) {
    // The Preferred policy lets the spacer shrink down to zero, whereas addSpacing() would insert
    // one of fixed height.
    layout->addSpacerItem(new QSpacerItem(0, height, QSizePolicy::Minimum, QSizePolicy::Preferred));
}

// --- Permissions

class PermissionsPage : public GuidePageView {
public:
    PermissionsPage(const GuidePageEnvironment& env, const GuideViewSnapshot& state, QWidget* parent)
        : GuidePageView(GuidePage::systemPermissions, env, parent) {
        content()->addWidget(
            new GuideHeaderView("grant_permissions_title", guideText("grant_permissions_description")));
        // The callbacks hold their own copy of `perform`, because `env` is only a reference and
        // they run long after the constructor has returned.
        card_ = new PermissionStepsCard(
            env.context, state.accessibilityGranted, state.bluetoothGranted, state.accessibilityStep,
            [perform = env.perform] { perform(GuideAction::openAccessibilitySettings); },
            [perform = env.perform] { perform(GuideAction::openBluetoothSettings); });
        addWithTopPadding(content(), card_, 24);
        // The hint floats midway between the card and the bottom, at least 16 pt from each
        // where the page has room. A long Accessibility text (GNOME's steps and the line
        // that it asks at each start) leaves less: then those gaps shrink, never the card.
        addYieldingGap(content(), kMinimumGap);
        content()->addStretch(1);
        hint_ = new DraggableIconHint(env.context, env.wallSeconds);
        content()->addWidget(hint_, 0, Qt::AlignHCenter);
        addYieldingGap(content(), kMinimumGap);
        content()->addStretch(1);
        // The card calls its own actions; the page only knows the buttons.
        registerControl(GuideAction::openAccessibilitySettings, card_->accessibilityRow()->button());
        registerControl(GuideAction::openBluetoothSettings, card_->bluetoothRow()->button());
    }
    void apply(const GuideViewSnapshot& state) override {
        card_->setAccessibilityStep(state.accessibilityStep);
        card_->setGranted(state.accessibilityGranted, state.bluetoothGranted);
        GuidePageView::apply(state);
    }

private:
    PermissionStepsCard* card_;
    DraggableIconHint* hint_;
};

// --- Presenter selection

class PresenterPage : public GuidePageView {
public:
    PresenterPage(const GuidePageEnvironment& env, const GuideViewSnapshot& state, QWidget* parent)
        : GuidePageView(GuidePage::presenterSelection, env, parent) {
        content()->addWidget(new GuideHeaderView("guide_presenter_title", guideText("guide_presenter_description")));
        auto* list = new QVBoxLayout;
        list->setSpacing(10);
        struct Row {
            PresenterAppType app;
            GuideAction action;
            const char* title;
            const char* description;
        };
        // One row per choice, in display order. A new presenter needs its app type, its own action
        // and two text keys here; the loop below does the rest.
        static const Row kRows[] = {
            {PresenterAppType::powerPoint, GuideAction::selectPowerPoint, "powerpoint", "guide_powerpoint_description"},
            {PresenterAppType::keynote, GuideAction::selectKeynote, "keynote", "guide_keynote_description"},
            {PresenterAppType::googleSlides, GuideAction::selectGoogleSlides, "google_slides",
             "guide_google_slides_description"},
        };
        for (const auto& row : kRows) {
            auto* option = new PresenterOptionButton(env.context, row.app, row.title, row.description,
                                                     state.selectedPresenterApp == row.app);
            list->addWidget(option);
            options_.push_back(option);
            // The options are controls of the page but not part of the button row, so the base
            // apply() leaves their texts and enablement alone.
            addControl(row.action, option);
        }
        content()->addSpacing(24);
        content()->addLayout(list);
        // The row has to exist before addButton(), which appends to the row made last.
        auto* row = addButtonRow(16);
        auto* note = makeGuideLabel(guideText("guide_presenter_change_later"), guideFont(12), true);
        row->addWidget(note, 1);
        addButton(GuideAction::continueFromPresenterSelection, true);
    }
    void apply(const GuideViewSnapshot& state) override {
        // The selection is derived from the snapshot and not from the click. Each option has a
        // different type, so at most one is selected, and a change of choice also deselects the
        // previous one.
        for (auto* option : options_) option->setSelected(option->type() == state.selectedPresenterApp);
        GuidePageView::apply(state);
    }

private:
    std::vector<PresenterOptionButton*> options_;
};

// --- Automation

class AutomationPage : public GuidePageView {
public:
    AutomationPage(const GuidePageEnvironment& env, const GuideViewSnapshot& state, QWidget* parent)
        : GuidePageView(GuidePage::automation, env, parent) {
        // Kept as a member because the description depends on the selected presenter, which can
        // change after the page is built; apply() writes it again.
        header_ =
            new GuideHeaderView("guide_automation_title", qs(guideAutomationDescription(state.selectedPresenterApp)));
        content()->addWidget(header_);
        status_ = new SetupStatusView(*env.context.clock, state.automationStatus, texts(state));
        addWithTopPadding(content(), status_, 24);
        auto* row = addButtonRow(12);
        addButton(GuideAction::backToPresenterSelection, false);
        // The stretch between the two buttons keeps the back button at the left edge and the setup
        // button at the right.
        row->addStretch(1);
        addButton(GuideAction::runAutomationSetup, true);
    }
    void apply(const GuideViewSnapshot& state) override {
        header_->setDescription(qs(guideAutomationDescription(state.selectedPresenterApp)));
        status_->setKind(state.automationStatus);
        status_->setTexts(texts(state));
        GuidePageView::apply(state);
    }

private:
    // Used by both the constructor and apply(), so the first texts and the later ones come from
    // the same keys. The error message is the only part that varies with the snapshot.
    static SetupStatusTexts texts(const GuideViewSnapshot& state) {
        return setupStatusTexts("guide_automation_idle", "guide_automation_idle_detail", "guide_automation_running",
                                std::nullopt, "guide_automation_success", state.automationErrorMessage);
    }
    GuideHeaderView* header_;
    SetupStatusView* status_;
};

// --- Slide images

class SlideImagesPage : public GuidePageView {
public:
    SlideImagesPage(const GuidePageEnvironment& env, const GuideViewSnapshot& state, QWidget* parent)
        : GuidePageView(GuidePage::slideImages, env, parent) {
        content()->addWidget(
            new GuideHeaderView("guide_slide_images_title", guideText("guide_slide_images_description")));
        // The status and the steps sit in a layout of their own, so the 16 between them applies
        // only while both show: a hidden widget takes neither space nor spacing in a box layout.
        auto* stack = new QVBoxLayout;
        stack->setSpacing(16);
        status_ = new SetupStatusView(*env.context.clock, state.slideImageStatus, texts(state));
        stack->addWidget(status_);
        steps_ = new PowerPointFileAccessSteps(
            std::vector<std::string>(std::begin(kSlideImageStepKeys), std::end(kSlideImageStepKeys)));
        stack->addWidget(steps_);
        content()->addSpacing(24);
        content()->addLayout(stack);
        auto* row = addButtonRow(12);
        addButton(GuideAction::backToPresenterSelection, false);
        row->addStretch(1);
        addButton(GuideAction::skipSlideImages, false);
        addButton(GuideAction::slideImagesPrimary, true);
        // The same condition as in apply(). It depends on both the status and the presenter, so a
        // change of either can show or hide the steps.
        steps_->setVisible(slideImageStepsShown(state.slideImageStatus, state.selectedPresenterApp));
    }
    void apply(const GuideViewSnapshot& state) override {
        status_->setKind(state.slideImageStatus);
        status_->setTexts(texts(state));
        steps_->setVisible(slideImageStepsShown(state.slideImageStatus, state.selectedPresenterApp));
        GuidePageView::apply(state);
    }

private:
    static SetupStatusTexts texts(const GuideViewSnapshot& state) {
        return setupStatusTexts("guide_slide_images_idle", std::nullopt, "guide_slide_images_running",
                                "guide_slide_images_running_detail", "guide_slide_images_success",
                                state.slideImageErrorMessage);
    }
    SetupStatusView* status_;
    PowerPointFileAccessSteps* steps_;
};

// --- Completion

// The green "ready" capsule: a seal and a short text.
class ReadyBadge : public QWidget {
public:
    ReadyBadge() {
        font_ = guideFont(12, QFont::DemiBold);
        text_ = guideText("permissions_ready");
        const int textWidth = QFontMetrics(font_).horizontalAdvance(text_);
        // The width is padding, symbol, gap, text and padding: a text 100 wide gives 11 + 14 + 6 +
        // 100 + 11 = 142. The height is 5 + 16 + 5 = 26. Both can be fixed because the text is set
        // once, here; paintEvent() repeats the same horizontal numbers and must change with them.
        setFixedSize(11 + 14 + 6 + textWidth + 11, 5 + 16 + 5);
        // The text is painted and not held by a label, so a screen reader needs it as the
        // accessible name.
        setAccessibleName(text_);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QColor green = GuideColors::from(palette()).green;
        p.setPen(Qt::NoPen);
        p.setBrush(GuideColors::withAlpha(green, 0.13));
        // A radius of half the height, 13 of 26, makes the ends full half circles.
        p.drawRoundedRect(QRectF(rect()), height() / 2.0, height() / 2.0);
        paintGuideSymbol(p, QRectF(11, (height() - 14) / 2.0, 14, 14), GuideSymbol::checkmarkSealFill, green);
        p.setPen(green);
        p.setFont(font_);
        // The text starts at 11 + 14 + 6 = 31, just after the symbol and its gap.
        p.drawText(QRectF(11 + 14 + 6, 0, width(), height()), Qt::AlignLeft | Qt::AlignVCenter, text_);
    }

private:
    QFont font_;
    QString text_;
};

class CompletionPage : public GuidePageView {
public:
    // Takes no snapshot: its content depends only on the environment, and the base apply() is
    // enough for its one button.
    CompletionPage(const GuidePageEnvironment& env, QWidget* parent)
        : GuidePageView(GuidePage::onboarding, env, parent) {
        content()->addWidget(new ReadyBadge, 0, Qt::AlignLeft);
        addWithTopPadding(content(), makeGuideLabel(guideText("onboarding_title"), guideFont(30, QFont::Bold), false),
                          14);
        // Stock GNOME shows no tray icons: the menu lives in the fallback window, and the
        // extension that brings tray icons back is named.
        const char* subtitle = env.trayAvailable ? "onboarding_subtitle" : "onboarding_subtitle_no_tray";
        addWithTopPadding(content(), makeGuideLabel(guideText(subtitle), guideFont(16), true), 8);
        illustration_ = new MenuBarIllustration(env.context);
        addWithTopPadding(content(), illustration_, 28);
        // A negative spacing keeps the layout's default distance between buttons.
        auto* row = addButtonRow(-1);
        row->addStretch(1);
        addButton(GuideAction::finishGuide, true);
    }

private:
    MenuBarIllustration* illustration_;
};

}  // namespace

GuidePageView::GuidePageView(GuidePage page, const GuidePageEnvironment& environment, QWidget* parent)
    : QWidget(parent), page_(page), environment_(environment) {
    content_ = new QVBoxLayout(this);
    content_->setContentsMargins(kSidePadding, kTopPadding, kSidePadding, kBottomPadding);
    // With no spacing of its own the layout adds nothing to the paddings that the pages insert, so
    // a padding of 24 is exactly 24.
    content_->setSpacing(0);
}

// Ends the page's content with a row of buttons. The stretch takes up the free height and pushes
// the row to the bottom, while the fixed gap keeps it at least kMinimumGap below the content when
// there is no height to spare. Call it before addButton(), and add no further content after it.
QHBoxLayout* GuidePageView::addButtonRow(int spacing) {
    content_->addSpacing(kMinimumGap);
    content_->addStretch(1);
    buttonRow_ = new QHBoxLayout;
    if (spacing >= 0) buttonRow_->setSpacing(spacing);
    content_->addLayout(buttonRow_);
    return buttonRow_;
}

QPushButton* GuidePageView::addButton(GuideAction action, bool prominent) {
    // Created without a text: the base apply() fills in label, width and enablement, so a button
    // stays blank until a snapshot has been applied.
    auto* button = makeGuideButton({}, prominent, this);
    buttonRow_->addWidget(button);
    addControl(action, button);
    // The last prominent button added becomes the forward button. The pages here add at most one,
    // and the permission page adds none.
    if (prominent) forward_ = button;
    return button;
}

// Only records the control, for buttons whose clicks are handled elsewhere. The permission card
// runs its own actions; connecting its buttons through addControl() as well would perform each
// action twice per click. A second control for the same action replaces the first.
void GuidePageView::registerControl(GuideAction action, QAbstractButton* control) { controls_[action] = control; }

void GuidePageView::addControl(GuideAction action, QAbstractButton* control) {
    registerControl(action, control);
    // With the page as context the connection ends when the page is destroyed, so the lambda never
    // runs on a dead `this`.
    connect(control, &QAbstractButton::clicked, this, [this, action] { environment_.perform(action); });
}

// Null when this page has registered no control for the action.
QAbstractButton* GuidePageView::control(GuideAction action) const {
    const auto found = controls_.find(action);
    return found == controls_.end() ? nullptr : found->second;
}

QPushButton* GuidePageView::forwardButton() const { return forward_; }

void GuidePageView::apply(const GuideViewSnapshot& state) {
    // Texts and enablement of the row's buttons come from the page-controls table.
    GuideButtonInputs inputs{state.currentPage, state.accessibilityGranted, state.bluetoothGranted,
                             state.automationStatus, state.slideImageStatus};
    // The page asks for its own buttons, whatever page the snapshot calls current. Otherwise a
    // page that receives a snapshot after the guide has moved on would look up the buttons of
    // another page.
    inputs.page = page_;
    for (const auto& button : guideButtons(inputs)) {
        auto* push = qobject_cast<QPushButton*>(control(button.action));
        // Skips actions without a control, controls that are not push buttons, and push buttons
        // outside the row, such as those of the permission card, which has no button row around it
        // at all.
        if (!push || !buttonRow_ || buttonRow_->indexOf(push) < 0) continue;
        // The table gives either a key to look up or a text to show as it is.
        const QString text = button.localize ? guideText(button.text.c_str()) : qs(button.text);
        // An unchanged label is left alone, which spares a new measurement and layout on each
        // snapshot. Enablement is set every time, since it can change while the label stays the
        // same.
        if (push->text() != text) {
            push->setText(text);
            // Room on both sides of the label, as a large button has.
            push->setMinimumWidth(std::max(80, push->fontMetrics().horizontalAdvance(text) + 36));
        }
        push->setEnabled(button.enabled);
    }
}

// The way to make a page: the page classes are private to this file. A parent, if given, owns the
// page.
GuidePageView* GuidePageView::create(GuidePage page, const GuidePageEnvironment& environment,
                                     const GuideViewSnapshot& state, QWidget* parent) {
    GuidePageView* view = nullptr;
    switch (page) {
        case GuidePage::systemPermissions: view = new PermissionsPage(environment, state, parent); break;
        case GuidePage::presenterSelection: view = new PresenterPage(environment, state, parent); break;
        case GuidePage::automation: view = new AutomationPage(environment, state, parent); break;
        case GuidePage::slideImages: view = new SlideImagesPage(environment, state, parent); break;
        case GuidePage::onboarding: view = new CompletionPage(environment, parent); break;
    }
    // Runs after construction because a virtual call from the base constructor would not reach the
    // page's own apply(). It fills in the blank buttons, and without animation, so that the page
    // opens in its present state instead of moving into it.
    withoutAnimation([&] { view->apply(state); });
    return view;
}

}  // namespace vt
