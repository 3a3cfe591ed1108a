#include "app/views/connect_request_alert.h"

#include <QEvent>
#include <QKeyEvent>
#include <QPushButton>
#include <QTimer>

#include "app/localizer.h"
#include "app/view_models/connect_dialog_countdown.h"
#include "app/view_models/phone_name.h"
#include "app/views/alert_dialog.h"
#include "core/log.h"

namespace vt {

namespace {
QString text(const char* key) { return QString::fromStdString(localized(key)); }
}  // namespace

// One dialog and its countdown; destroyed with its host window at the latest,
// and the countdown's answer with it ("no" when nothing answered before).
class ConnectRequestWindow final : public AlertDialog {
public:
    ConnectRequestWindow(QWidget* host, const std::string& name, ConnectDialogAnswer answer, bool automaticTicks)
        : AlertDialog(host, Style::informational, text("allow_request_title"),
                      QString::fromStdString(localized("allow_request_description1") + shownPhoneName(name) +
                                             localized("allow_request_description2"))),
          host_(host),
          countdown_(std::move(answer)) {
        setObjectName("connect-request-dialog");
        yes_ = addButton(text("yes"), "yes");
        no_ = addButton(noTitle(), "no");
        // Return answers "no" (the default button) and "yes" takes no keyboard focus: only a click says yes.
        yes_->setFocusPolicy(Qt::NoFocus);
        no_->setDefault(true);
        no_->setFocus();
        QObject::connect(yes_, &QPushButton::clicked, this, [this] { finish(true); });
        QObject::connect(no_, &QPushButton::clicked, this, [this] { finish(false); });
        if (host_) host_->installEventFilter(this);
        if (automaticTicks) {
            auto* timer = new QTimer(this);
            timer->setObjectName("countdown-timer");
            // A coarse timer may fire up to 5 % early or late each second, so nine
            // ticks would end anywhere between 8.6 and 9.5 s; a precise one keeps
            // to its schedule without drifting.
            timer->setTimerType(Qt::PreciseTimer);
            timer->setInterval(
                std::chrono::duration_cast<std::chrono::milliseconds>(ConnectDialogCountdown::kTickInterval));
            QObject::connect(timer, &QTimer::timeout, this, [this] { tick(); });
            timer->start();
        }
    }
    ~ConnectRequestWindow() override {
        if (host_) host_->removeEventFilter(this);
        countdown_.choose(false);  // no effect when it has answered
    }

    void tick() {
        switch (countdown_.tick()) {
            case ConnectDialogCountdown::Tick::counting: no_->setText(noTitle()); break;
            case ConnectDialogCountdown::Tick::expired:
                no_->setText(noTitle());
                end(Rejected);
                break;
            case ConnectDialogCountdown::Tick::ignored: break;
        }
    }

    void reject() override {
        countdown_.choose(false);
        AlertDialog::reject();
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // The host window going away takes the question with it: "no".
        if (watched == host_ && (event->type() == QEvent::Hide || event->type() == QEvent::Close)) finish(false);
        return AlertDialog::eventFilter(watched, event);
    }
    void closeEvent(QCloseEvent* event) override {
        countdown_.choose(false);
        AlertDialog::closeEvent(event);
    }

private:
    QString noTitle() const {
        return QString::fromStdString(ConnectDialogCountdown::noButtonTitle(localized("no"), countdown_.remaining()));
    }
    void finish(bool allowed) {
        countdown_.choose(allowed);
        end(allowed ? Accepted : Rejected);
    }
    void end(int result) {
        done(result);
        deleteLater();
    }

    QPointer<QWidget> host_;
    ConnectDialogCountdown countdown_;
    QPushButton* yes_ = nullptr;
    QPushButton* no_ = nullptr;
};

ConnectRequestAlert::~ConnectRequestAlert() { delete window_.data(); }

QWidget* ConnectRequestAlert::window() const { return window_.data(); }

void ConnectRequestAlert::tick() {
    if (window_) window_->tick();
}

void ConnectRequestAlert::show(const std::string& name, ConnectDialogAnswer answer) {
    menuBar_->closeMenuBar();
    menuBar_->closeQRCodePopover();
    auto* host = alertHost(true);
    LogChannel::general().log(AppLogLevel::information, host ? "AlertHelper: Showing connect dialog as sheet"
                                                             : "AlertHelper: Showing connect dialog as modal alert");
    auto* window = new ConnectRequestWindow(host, name, std::move(answer), options_.automaticTicks);
    window_ = window;
    window->present();
    window->raise();
    window->activateWindow();
}

}  // namespace vt
