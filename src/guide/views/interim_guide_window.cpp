/*
 * Shows the guide as three labels and a row of buttons, all rewritten from the model. The
 * constructor connects refresh() to the model's change signal and calls it once; after that each
 * change renews the texts, and the buttons only when their list differs. Clicks and the Return key
 * run an action on the model, and the changes it makes come back through the signal. shownButtons_
 * mirrors the row on screen and serves both the comparison and the Return key.
 */
#include "guide/views/interim_guide_window.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

#include "app/localizer.h"

namespace vt {

namespace {

QString text(const std::string& s) {
    return QString::fromStdString(s);
}

// The status box's title for a step, or the step's failure text.
std::string stepStatus(GuideSetupStatus status, const char* idle, const char* running, const char* success,
                       const std::optional<std::string>& error) {
    switch (status) {
        case GuideSetupStatus::idle:
            return localized(idle);
        case GuideSetupStatus::running:
            return localized(running);
        case GuideSetupStatus::succeeded:
            return localized(success);
        case GuideSetupStatus::failed:
            // With an error text the line reads as the failure text, a colon and the error;
            // without one the failure text stands alone.
            return localized("guide_setup_failed") + (error ? ": " + *error : std::string());
        case GuideSetupStatus::skipped:
            return localized("guide_setup_skipped");
    }
    return localized(idle);
}

std::string permissionStatus(const char* key, bool granted) {
    return localized(key) + ": " + localized(granted ? "granted" : "permissions_step");
}

// The objectName of a control, for tests and accessibility tools.
QString buttonName(GuideAction action) {
    // The name carries the enumerator's number, so reordering GuideAction renames the controls for
    // whatever looks them up.
    return QStringLiteral("guide-action-%1").arg(static_cast<int>(action));
}

}  // namespace

std::string interimGuideDescription(const GuideViewModel& model) {
    switch (model.currentPage()) {
        case GuidePage::systemPermissions:
            return localized("grant_permissions_description");
        case GuidePage::presenterSelection:
            return localized("guide_presenter_description");
        case GuidePage::automation:
            // Composed just as in guideAutomationDescription, so a change to the format's
            // arguments has to be made in both places.
            return formatChecked(localized("guide_automation_description_format"),
                                 {guidePresenterDisplayName(model.selectedPresenterApp())});
        case GuidePage::slideImages:
            return localized("guide_slide_images_description");
        case GuidePage::onboarding:
            return localized("onboarding_subtitle");
    }
    return {};
}

std::string interimGuideStatusLine(const GuideViewModel& model) {
    switch (model.currentPage()) {
        case GuidePage::systemPermissions:
            return permissionStatus("accessibility", model.accessibilityGranted()) + " · " +
                   permissionStatus("bluetooth", model.bluetoothGranted());
        case GuidePage::presenterSelection:
            return guidePresenterDisplayName(model.selectedPresenterApp());
        case GuidePage::automation:
            return stepStatus(model.automationStatus(), "guide_automation_idle", "guide_automation_running",
                              "guide_automation_success", model.automationErrorMessage());
        case GuidePage::slideImages:
            return stepStatus(model.slideImageStatus(), "guide_slide_images_idle",
                              "guide_slide_images_running", "guide_slide_images_success",
                              model.slideImageErrorMessage());
        case GuidePage::onboarding:
            return localized("permissions_ready");
    }
    return {};
}

// The lifecycle takes the member model_, as the parameter has been moved from by then. This relies
// on model_ being declared before lifecycle_ in the class.
InterimGuideWindow::InterimGuideWindow(std::shared_ptr<GuideViewModel> model, QWidget* parent)
    : QWidget(parent), model_(std::move(model)), lifecycle_(model_) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(40, 32, 40, 24);
    title_ = new QLabel(this);
    title_->setObjectName("guide-title");
    auto font = title_->font();
    font.setPointSizeF(font.pointSizeF() * 1.6);
    font.setBold(true);
    title_->setFont(font);
    description_ = new QLabel(this);
    description_->setObjectName("guide-description");
    status_ = new QLabel(this);
    status_->setObjectName("guide-status");
    for (auto* label : {title_, description_, status_}) {
        // Plain text keeps Qt from guessing at rich text, so an error message that contains angle
        // brackets appears literally.
        label->setTextFormat(Qt::PlainText);
        label->setWordWrap(true);
        layout->addWidget(label);
    }
    layout->addStretch(1);
    buttons_ = new QHBoxLayout;
    layout->addLayout(buttons_);
    token_ = model_->changed.connect([this](GuideField) { refresh(); });
    refresh();
}

InterimGuideWindow::~InterimGuideWindow() {
    // The model may have other owners and outlive the window, and its next change would then call
    // refresh() on a destroyed object. Disconnecting in the destructor's body also comes before
    // lifecycle_ is destroyed, so changes made while the model handles the disappearance no longer
    // reach the labels.
    model_->changed.disconnect(token_);
}

void InterimGuideWindow::refresh() {
    const auto titleKey = guideTitleKey(model_->currentPage());
    title_->setText(text(localized(titleKey)));
    setWindowTitle(text(localized(titleKey)));
    description_->setText(text(interimGuideDescription(*model_)));
    status_->setText(text(interimGuideStatusLine(*model_)));

    auto buttons = guideButtons(guideButtonInputs(*model_));
    // An equal list keeps the existing buttons, so a mere status change does not cost them their
    // focus or pressed state.
    if (buttons == shownButtons_) return;
    shownButtons_ = buttons;
    // takeAt() hands over the item but not its widget, so both are deleted; it returns null once
    // the row is empty. The stretch has no widget, and deleting null does nothing. Immediate
    // deletion depends on the queued click below: the clicked button has finished its own event
    // handling before an action can lead back here.
    while (auto* item = buttons_->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    buttons_->addStretch(1);
    for (const auto& b : buttons) {
        auto* button = new QPushButton(text(b.localize ? localized(b.text) : b.text), this);
        button->setObjectName(buttonName(b.action));
        button->setEnabled(b.enabled);
        button->setDefault(b.isDefault);
        // Queued: an action may close and delete this window.
        connect(
            button, &QPushButton::clicked, this,
            [this, action = b.action] { performGuideAction(*model_, action); }, Qt::QueuedConnection);
        buttons_->addWidget(button);
    }
}

void InterimGuideWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The window manager titles a new window before it shows: the page's title wins.
    setWindowTitle(text(localized(guideTitleKey(model_->currentPage()))));
    lifecycle_.shown(*event);
}

void InterimGuideWindow::closeEvent(QCloseEvent* event) {
    QWidget::closeEvent(event);
    lifecycle_.closed(*event);
}

void InterimGuideWindow::keyPressEvent(QKeyEvent* event) {
    // Return is consumed even when no forward button is enabled; other keys go on to the base
    // class.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        const auto forward = std::find_if(shownButtons_.begin(), shownButtons_.end(),
                                          [](const GuideButton& b) { return b.isDefault && b.enabled; });
        if (forward != shownButtons_.end()) performGuideAction(*model_, forward->action);
        return;
    }
    QWidget::keyPressEvent(event);
}

}  // namespace vt
