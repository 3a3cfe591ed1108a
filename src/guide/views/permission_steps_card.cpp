/*
 * Builds the card of permission steps and switches its rows between an action button and a green
 * mark. The card's constructor makes the Accessibility and Bluetooth rows and a fixed restart row;
 * later calls go through the card to a row, which updates its badge, button, mark and detail
 * together. Whether the button shows depends on two facts kept in the row, the grant and a
 * non-empty title, so the texts and the grant may change in either order. The mark paints from the
 * row's animated presence, and a frame driver keeps frames coming while that value moves.
 */
#include "guide/views/permission_steps_card.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/localizer.h"
#include "guide/toolkit/guide_frame_driver.h"
#include "guide/views/guide_symbols.h"

namespace vt {

namespace {

// The green "granted" mark; it fades in while scaling up from 0.9.
class GrantedMark : public QWidget {
public:
    // Keeps the address of the row's animated value, not a copy, so a repaint reads the current
    // amount; the value must stay in place for as long as the mark can paint.
    GrantedMark(const Animated<double>& presence, QWidget* parent) : QWidget(parent), presence_(&presence) {
        font_ = guideFont(12, QFont::DemiBold);
        const int textWidth = QFontMetrics(font_).horizontalAdvance(guideText("granted"));
        // The symbol takes 13, the gap 5, then the text and 2 spare: a text 50 wide gives a widget
        // of 70. The text rectangle in paintEvent starts at the same 18.
        setFixedSize(13 + 5 + textWidth + 2, 20);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        const double presence = std::clamp(presence_->value(), 0.0, 1.0);
        if (presence <= 0) return;
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setOpacity(presence);
        const double scale = 0.9 + 0.1 * presence;
        // Moving the origin to the centre and back makes the mark grow from its middle. At
        // presence 0.5 the scale is 0.95.
        p.translate(rect().center());
        p.scale(scale, scale);
        p.translate(-rect().center());
        const QColor green = GuideColors::from(palette()).green;
        paintGuideSymbol(p, QRectF(0, 3.5, 13, 13), GuideSymbol::checkmarkCircleFill, green);
        p.setPen(green);
        p.setFont(font_);
        p.drawText(QRectF(18, 0, width() - 18, height()), Qt::AlignLeft | Qt::AlignVCenter, guideText("granted"));
    }

private:
    const Animated<double>* presence_;
    QFont font_;
};

// Returns a column without a parent, for the caller to place in a row, and hands the detail label
// out through `detail` so its text can be changed later.
QWidget* textColumn(const char* titleKey, QLabel** detail, const char* detailKey) {
    auto* column = new QWidget;
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    layout->addWidget(makeGuideLabel(guideText(titleKey), guideFont(14, QFont::DemiBold), false));
    *detail = makeGuideLabel(guideText(detailKey), guideFont(12), true);
    layout->addWidget(*detail);
    return column;
}

// The Accessibility row's texts for a step; a step without its own detail keeps the row's.
std::pair<QString, QString> accessibilityTexts(const AccessibilityStep& step, const QString& currentDetail) {
    // Falling back to the text already on the row means an empty detail key leaves that line as it
    // was.
    QString detail = step.detailKey.empty() ? currentDetail : guideText(std::string(step.detailKey).c_str());
    if (step.asksAtEachStart) detail += "\n" + guideText("accessibility_step_portal_every_start");
    return {detail, step.buttonKey.empty() ? QString() : guideText(std::string(step.buttonKey).c_str())};
}

}  // namespace

// Builds the row in its final state for `granted`: the presence starts at its end value, so a row
// that is already granted shows its mark without a fade.
PermissionStepsCard::Row::Row(const GuideViewContext& context, int number, const char* titleKey, bool granted,
                              std::function<void()> action)
    : granted_(granted), markPresence_(*context.clock, amountFor(granted)) {
    badge_ = new StepBadge(*context.clock, number, granted);
    auto* texts = textColumn(titleKey, &detail_, "permissions_step");
    // Button and mark share the row's end; one of them shows.
    auto* trailing = new QWidget;
    auto* end = new QHBoxLayout(trailing);
    end->setContentsMargins(0, 0, 0, 0);
    end->setSpacing(0);
    button_ = makeGuideButton(guideText("guide_open_settings"), false);
    // An empty action is left unconnected, since calling an empty std::function would throw. The
    // wrapper also drops the checked flag that clicked() carries.
    if (action) QObject::connect(button_, &QPushButton::clicked, button_, [action = std::move(action)] { action(); });
    mark_ = new GrantedMark(markPresence_, trailing);
    end->addWidget(button_);
    end->addWidget(mark_);
    auto* row = makeStepRow(badge_, texts, trailing, 12);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(row);
    driver_ = new GuideFrameDriver(mark_, *context.clock, [this] { return markPresence_.isAnimating(); });
    button_->setVisible(!granted);
    mark_->setVisible(granted);
    detail_->setVisible(!granted);
}

void PermissionStepsCard::Row::setTexts(const QString& detail, const QString& buttonTitle) {
    // The texts are stored even while the row is granted and hidden, so they are right if the
    // grant is withdrawn later.
    detail_->setText(detail);
    hasButton_ = !buttonTitle.isEmpty();
    if (hasButton_) button_->setText(buttonTitle);
    button_->setVisible(!granted_ && hasButton_);
}

void PermissionStepsCard::Row::setGranted(bool granted) {
    granted_ = granted;
    badge_->setComplete(granted);
    button_->setVisible(!granted && hasButton_);
    mark_->setVisible(granted);
    detail_->setVisible(!granted);
    // The visibility above switches at once; the presence then follows, so what can be seen
    // animating is the arriving mark.
    markPresence_.follow(amountFor(granted));
    driver_->wake();
    mark_->update();
}

PermissionStepsCard::PermissionStepsCard(const GuideViewContext& context, bool accessibilityGranted,
                                         bool bluetoothGranted, const AccessibilityStep& accessibilityStep,
                                         std::function<void()> openAccessibility, std::function<void()> openBluetooth,
                                         QWidget* parent)
    : GuideStepCard(parent) {
    rows_[0] = new Row(context, 1, "accessibility", accessibilityGranted, std::move(openAccessibility));
    // Touches the first row alone, so it can run before the second exists. The Bluetooth row gets
    // no such call and keeps the texts its constructor gave it.
    setAccessibilityStep(accessibilityStep);
    rows_[1] = new Row(context, 2, "bluetooth", bluetoothGranted, std::move(openBluetooth));
    addRow(rows_[0]);
    addRow(rows_[1]);
    // The restart step's text does not change, so the label handed back here is not kept.
    QLabel* restartDetail = nullptr;
    auto* restartTexts = textColumn("restart_app", &restartDetail, "restart_step");
    addRow(makeStepRow(new StepBadge(*context.clock, 3, false), restartTexts, nullptr, 0));
}

void PermissionStepsCard::setAccessibilityStep(const AccessibilityStep& step) {
    const auto [detail, button] = accessibilityTexts(step, rows_[0]->detail()->text());
    rows_[0]->setTexts(detail, button);
}

void PermissionStepsCard::setGranted(bool accessibilityGranted, bool bluetoothGranted) {
    rows_[0]->setGranted(accessibilityGranted);
    rows_[1]->setGranted(bluetoothGranted);
}

}  // namespace vt
