#pragma once

#include <QDBusConnection>
#include <QDBusVariant>
#include <QObject>

#include "guide/toolkit/guide_theme.h"

namespace vt {

// The two environment values the guide's views read: the colour scheme, from
// the application palette (followed on every palette change), and reduce
// motion, from the desktop settings portal ("org.gnome.desktop.interface"
// "enable-animations" switched off), followed through the portal's change
// signal. Without a bus or a portal, reduce motion is off. Main thread only.
class GuideEnvironment final : public QObject {
    Q_OBJECT
public:
    // On the session bus.
    explicit GuideEnvironment(QObject* parent = nullptr);
    GuideEnvironment(const QDBusConnection& bus, QObject* parent = nullptr);

    GuideColorScheme colorScheme() const { return scheme_; }
    bool reduceMotion() const { return reduceMotion_; }
    GuideTheme theme() const { return {scheme_, reduceMotion_}; }
    // The portal's first answer (or its absence) has come in.
    bool hasReadPortal() const { return portalRead_; }

    static constexpr const char* kPortalService = "org.freedesktop.portal.Desktop";
    static constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
    static constexpr const char* kSettingsInterface = "org.freedesktop.portal.Settings";
    static constexpr const char* kNamespace = "org.gnome.desktop.interface";
    static constexpr const char* kAnimationsKey = "enable-animations";

Q_SIGNALS:
    // The colour scheme or reduce motion changed.
    void changed();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private Q_SLOTS:
    void onSettingChanged(const QString& nameSpace, const QString& key, const QDBusVariant& value);

private:
    void readPortal(bool fallbackToRead);
    void setReduceMotion(bool on);
    void setScheme(GuideColorScheme scheme);

    QDBusConnection bus_;
    GuideColorScheme scheme_ = GuideColorScheme::Light;
    bool reduceMotion_ = false;
    bool portalRead_ = false;
};

}  // namespace vt
