#include "app/views/support_notice.h"

#include <QLabel>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

#include "app/localizer.h"
#include "app/views/alert_dialog.h"

namespace vt {

namespace {

QString text(const char* key) { return QString::fromStdString(localized(key)); }

// Plain text the user can select and copy.
QLabel* selectable(const QString& content, const char* name, QWidget* parent) {
    auto* label = new QLabel(content, parent);
    label->setObjectName(name);
    label->setTextFormat(Qt::PlainText);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    label->setWordWrap(true);
    label->setCursor(Qt::IBeamCursor);
    return label;
}

}  // namespace

QDialog* showSupportNotice(const std::string& address, const std::optional<std::filesystem::path>& bundle,
                           std::shared_ptr<DesktopLauncher> launcher) {
    auto* alert =
        new AlertDialog(alertHost(false), AlertDialog::Style::informational, text("support_unreachable_title"),
                        text(bundle ? "support_unreachable_description" : "support_unreachable_no_bundle"));
    alert->setObjectName("support-notice-alert");
    auto* details = new QWidget(alert);
    auto* layout = new QVBoxLayout(details);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(selectable(QString::fromStdString(address), "support-address", details));
    if (bundle) layout->addWidget(selectable(QString::fromStdString(bundle->string()), "support-bundle-path", details));
    alert->setAccessory(details);
    if (bundle && launcher) {
        auto* open = alert->addButton(text("open_folder"), "open-folder");
        QObject::connect(open, &QPushButton::clicked, alert, [launcher, folder = bundle->parent_path()] {
            launcher->openUrl(QUrl::fromLocalFile(QString::fromStdString(folder.string()))
                                  .toString(QUrl::FullyEncoded)
                                  .toStdString());
        });
    }
    auto* ok = alert->addButton(text("ok"), "ok");
    ok->setDefault(true);
    QObject::connect(ok, &QPushButton::clicked, alert, &QDialog::accept);
    alert->present();
    return alert;
}

}  // namespace vt
