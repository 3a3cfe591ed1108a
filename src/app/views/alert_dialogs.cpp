#include "app/views/alert_dialogs.h"

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

namespace vt {

namespace {

QString qs(const std::string& text) {
    return QString::fromStdString(text);
}

struct Alert {
    QDialog* dialog;
    QPushButton* confirm;
    QVBoxLayout* body;
};

// A warning dialog with the title in bold, the message below and the buttons.
Alert makeAlert(const std::string& title, const std::string& message, const std::string& confirmTitle,
                const std::optional<std::string>& cancelTitle) {
    QWidget* host = QApplication::activeWindow();
    auto* dialog = new QDialog(host);
    dialog->setObjectName("alert");
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(host ? Qt::WindowModal : Qt::ApplicationModal);
    dialog->setWindowTitle(qs(title));

    auto* outer = new QHBoxLayout(dialog);
    outer->setContentsMargins(20, 20, 20, 16);
    outer->setSpacing(16);
    auto* icon = new QLabel(dialog);
    icon->setPixmap(dialog->style()->standardIcon(QStyle::SP_MessageBoxWarning).pixmap(40, 40));
    outer->addWidget(icon, 0, Qt::AlignTop);
    auto* body = new QVBoxLayout;
    body->setSpacing(8);
    auto* titleLabel = new QLabel(qs(title), dialog);
    titleLabel->setTextFormat(Qt::PlainText);
    QFont bold = titleLabel->font();
    bold.setBold(true);
    titleLabel->setFont(bold);
    titleLabel->setWordWrap(true);
    body->addWidget(titleLabel);
    auto* messageLabel = new QLabel(qs(message), dialog);
    messageLabel->setObjectName("alert-message");
    messageLabel->setTextFormat(Qt::PlainText);
    messageLabel->setWordWrap(true);
    messageLabel->setMinimumWidth(260);
    body->addWidget(messageLabel);

    auto* buttons = new QDialogButtonBox(dialog);
    auto* confirm = buttons->addButton(qs(confirmTitle), QDialogButtonBox::AcceptRole);
    confirm->setObjectName("alert-confirm");
    if (cancelTitle && !cancelTitle->empty()) {
        auto* cancel = buttons->addButton(qs(*cancelTitle), QDialogButtonBox::RejectRole);
        cancel->setObjectName("alert-cancel");
    }
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    body->addSpacing(8);
    body->addWidget(buttons);
    outer->addLayout(body, 1);
    return {dialog, confirm, body};
}

}  // namespace

void QtAlertPresenter::showConfirmation(const std::string& title, const std::string& message,
                                        const std::string& confirmTitle,
                                        const std::optional<std::string>& cancelTitle,
                                        std::function<void()> onConfirm) {
    auto alert = makeAlert(title, message, confirmTitle, cancelTitle);
    QObject::connect(alert.dialog, &QDialog::finished, alert.dialog,
                     [onConfirm = std::move(onConfirm)](int result) {
                         if (result == QDialog::Accepted && onConfirm) onConfirm();
                     });
    alert.dialog->open();
}

void QtAlertPresenter::showTextInput(const std::string& title, const std::string& message,
                                     const std::string& confirmTitle, const std::string& cancelTitle,
                                     const std::optional<std::string>& placeholder,
                                     std::function<void(std::optional<std::string>)> completion) {
    auto alert = makeAlert(title, message, confirmTitle, cancelTitle);
    auto* field = new QLineEdit(alert.dialog);
    field->setObjectName("alert-field");
    if (placeholder) field->setPlaceholderText(qs(*placeholder));
    field->setMinimumWidth(200);
    alert.body->insertWidget(2, field);
    field->setFocus();
    QObject::connect(alert.dialog, &QDialog::finished, alert.dialog,
                     [field, completion = std::move(completion)](int result) {
                         if (!completion) return;
                         if (result == QDialog::Accepted)
                             completion(field->text().toStdString());
                         else
                             completion(std::nullopt);
                     });
    alert.dialog->open();
}

}  // namespace vt
