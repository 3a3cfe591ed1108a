#include "app/views/connect_request_alert.h"

#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include "app/localizer.h"

namespace vt {

ConnectRequestAlert::~ConnectRequestAlert() { delete box_.data(); }

void ConnectRequestAlert::show(const std::string& name, ConnectDialogAnswer answer) {
    menuBar_->closeQRCodePopover();
    menuBar_->closeMenuBar();
    auto* box = new QMessageBox;
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setObjectName("connect-request-alert");
    box->setIcon(QMessageBox::Information);
    box->setTextFormat(Qt::PlainText);  // the name comes from the phone
    box->setText(QString::fromStdString(localized("allow_request_title")));
    box->setInformativeText(QString::fromStdString(localized("allow_request_description1") + name +
                                                   localized("allow_request_description2")));
    auto* yes = box->addButton(QString::fromStdString(localized("yes")), QMessageBox::AcceptRole);
    auto* no = box->addButton(QString::fromStdString(localized("no")), QMessageBox::RejectRole);
    yes->setAutoDefault(false);
    box->setDefaultButton(no);
    box->setEscapeButton(no);
    // The answer goes with the box: closed any way but "yes", it is "no".
    QObject::connect(box, &QMessageBox::buttonClicked, box,
                     [answer, yes](QAbstractButton* button) { answer(button == yes); });
    QObject::connect(box, &QObject::destroyed, [answer] { answer(false); });
    QTimer::singleShot(std::chrono::duration_cast<std::chrono::milliseconds>(ConnectRequestDialog::kTimeout), box,
                       [box] { box->close(); });
    box_ = box;
    box->open();
    box->raise();
    box->activateWindow();
}

}  // namespace vt
