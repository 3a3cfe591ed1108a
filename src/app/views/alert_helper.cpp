#include "app/views/alert_helper.h"

#include <QLineEdit>
#include <QPushButton>
#include <memory>

#include "app/views/alert_dialog.h"

namespace vt::AlertHelper {

namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }

}  // namespace

void showConfirmation(const std::string& title, const std::string& message, const std::string& confirmTitle,
                      const std::optional<std::string>& cancelTitle, std::function<void()> onConfirm) {
    auto* alert = new AlertDialog(alertHost(false), AlertDialog::Style::warning, q(title), q(message));
    alert->setObjectName("confirmation-alert");
    auto* confirm = alert->addButton(q(confirmTitle), "confirm");
    if (cancelTitle && !cancelTitle->empty()) {
        auto* cancel = alert->addButton(q(*cancelTitle), "cancel");
        QObject::connect(cancel, &QPushButton::clicked, alert, &QDialog::reject);
    }
    confirm->setDefault(true);
    QObject::connect(confirm, &QPushButton::clicked, alert, &QDialog::accept);
    QObject::connect(alert, &QDialog::finished, alert, [onConfirm = std::move(onConfirm)](int result) {
        if (result == QDialog::Accepted && onConfirm) onConfirm();
    });
    alert->present();
}

void showTextInput(const std::string& title, const std::string& message, const std::string& confirmTitle,
                   const std::string& cancelTitle, const std::optional<std::string>& placeholder,
                   std::function<void(std::optional<std::string>)> completion) {
    auto* alert = new AlertDialog(alertHost(false), AlertDialog::Style::warning, q(title), q(message));
    alert->setObjectName("text-input-alert");
    auto* field = new QLineEdit(alert);
    field->setObjectName("text-input");
    field->setMinimumWidth(200);
    if (placeholder) field->setPlaceholderText(q(*placeholder));
    alert->setAccessory(field);
    auto* confirm = alert->addButton(q(confirmTitle), "confirm");
    auto* cancel = alert->addButton(q(cancelTitle), "cancel");
    confirm->setDefault(true);
    QObject::connect(confirm, &QPushButton::clicked, alert, &QDialog::accept);
    QObject::connect(cancel, &QPushButton::clicked, alert, &QDialog::reject);
    // Delivered once, whichever way the alert ends.
    auto deliver = std::make_shared<std::function<void(std::optional<std::string>)>>(std::move(completion));
    QObject::connect(alert, &QDialog::finished, alert, [deliver, field](int result) {
        auto f = std::move(*deliver);
        *deliver = nullptr;
        if (!f) return;
        if (result == QDialog::Accepted)
            f(field->text().toStdString());
        else
            f(std::nullopt);
    });
    field->setFocus();
    alert->present();
}

}  // namespace vt::AlertHelper
