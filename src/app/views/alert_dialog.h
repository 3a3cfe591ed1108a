#pragma once

#include <QDialog>
#include <QString>
#include <vector>

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace vt {

// Where an alert shows: window-modal on the application's active window, or,
// with none, application-modal and on top. `anyVisibleWindow` also accepts the
// first visible, not minimised window when none is active.
QWidget* alertHost(bool anyVisibleWindow);

// An alert: the application's symbol, a bold title, a message shown as plain
// text, an optional accessory widget and a row of buttons. Opened with open(),
// never exec(): answers arrive through the buttons' signals.
class AlertDialog : public QDialog {
public:
    enum class Style { informational, warning };

    AlertDialog(QWidget* host, Style style, const QString& title, const QString& message);

    // Buttons in the order added, left to right, at the bottom right.
    QPushButton* addButton(const QString& text, const QString& objectName);
    void setAccessory(QWidget* widget);
    // Shows without waiting: open() (window-modal) on a host, else application-modal on top.
    void present();
    QLabel* messageLabel() const { return message_; }

private:
    QVBoxLayout* texts_ = nullptr;
    QLabel* message_ = nullptr;
    QWidget* buttons_ = nullptr;
};

}  // namespace vt
