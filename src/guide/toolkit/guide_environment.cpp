#include "guide/toolkit/guide_environment.h"

#include <QApplication>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QEvent>

namespace vt {

namespace {

// The portal wraps values in variants, and its older Read method wraps them twice.
QVariant unwrap(QVariant value) {
    while (value.canConvert<QDBusVariant>() && value.userType() == qMetaTypeId<QDBusVariant>())
        value = value.value<QDBusVariant>().variant();
    return value;
}

// "enable-animations" off is reduce motion on; anything but a boolean leaves it off.
bool reduceMotionFrom(const QVariant& raw) {
    const QVariant value = unwrap(raw);
    return value.userType() == QMetaType::Bool && !value.toBool();
}

}  // namespace

GuideEnvironment::GuideEnvironment(QObject* parent) : GuideEnvironment(QDBusConnection::sessionBus(), parent) {}

GuideEnvironment::GuideEnvironment(const QDBusConnection& bus, QObject* parent) : QObject(parent), bus_(bus) {
    if (qApp) {
        scheme_ = colorSchemeFromPalette(QApplication::palette());
        qApp->installEventFilter(this);
    }
    if (!bus_.isConnected()) {
        portalRead_ = true;
        return;
    }
    // The slot's argument types must be known to Qt's meta-type system before
    // connect() parses its signature, or the connection silently fails.
    qRegisterMetaType<QDBusVariant>();
    bus_.connect(kPortalService, kPortalPath, kSettingsInterface, QStringLiteral("SettingChanged"), this,
                 SLOT(onSettingChanged(QString, QString, QDBusVariant)));
    readPortal(true);
}

void GuideEnvironment::readPortal(bool fallbackToRead) {
    // ReadOne is the portal's current method; portals before version 2 only have Read.
    auto message = QDBusMessage::createMethodCall(kPortalService, kPortalPath, kSettingsInterface,
                                                  fallbackToRead ? QStringLiteral("ReadOne") : QStringLiteral("Read"));
    message << QString::fromLatin1(kNamespace) << QString::fromLatin1(kAnimationsKey);
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(message), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher, fallbackToRead] {
        watcher->deleteLater();
        QDBusPendingReply<QDBusVariant> reply = *watcher;
        if (reply.isError()) {
            if (fallbackToRead && reply.error().type() == QDBusError::UnknownMethod) {
                readPortal(false);
                return;
            }
            // No portal, or no such setting: motion stays on.
            portalRead_ = true;
            return;
        }
        portalRead_ = true;
        setReduceMotion(reduceMotionFrom(QVariant::fromValue(reply.value())));
    });
}

void GuideEnvironment::onSettingChanged(const QString& nameSpace, const QString& key, const QDBusVariant& value) {
    if (nameSpace != QLatin1String(kNamespace) || key != QLatin1String(kAnimationsKey)) return;
    setReduceMotion(reduceMotionFrom(QVariant::fromValue(value)));
}

bool GuideEnvironment::eventFilter(QObject* watched, QEvent* event) {
    if (watched == qApp && event->type() == QEvent::ApplicationPaletteChange)
        setScheme(colorSchemeFromPalette(QApplication::palette()));
    return QObject::eventFilter(watched, event);
}

void GuideEnvironment::setReduceMotion(bool on) {
    if (on == reduceMotion_) return;
    reduceMotion_ = on;
    Q_EMIT changed();
}

void GuideEnvironment::setScheme(GuideColorScheme scheme) {
    if (scheme == scheme_) return;
    scheme_ = scheme;
    Q_EMIT changed();
}

}  // namespace vt
