#include "guide/toolkit/guide_environment.h"

#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>

#include "app/qt_app.h"
#include "support/private_dbus.h"
#include "support/wait.h"

namespace vt {
namespace {

// The desktop's settings portal, reduced to the one setting the guide reads.
// Answers ReadOne, or only the older Read (which wraps the value twice).
class StandInSettingsPortal final : public QDBusVirtualObject {
public:
    StandInSettingsPortal(QDBusConnection bus, bool animations, bool onlyOldRead)
        : bus_(std::move(bus)), animations_(animations), onlyOldRead_(onlyOldRead) {
        // The object is registered before the service name, so whoever sees the name on the bus
        // already finds something that answers there.
        bus_.registerVirtualObject(GuideEnvironment::kPortalPath, this, QDBusConnection::SingleNode);
        bus_.registerService(GuideEnvironment::kPortalService);
    }

    // Every path sends a reply and returns true, which tells Qt that the message has been dealt
    // with. Without a reply the caller would wait for its timeout.
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        const auto args = message.arguments();
        const bool asked = args.size() == 2 && args[0].toString() == GuideEnvironment::kNamespace &&
                           args[1].toString() == GuideEnvironment::kAnimationsKey;
        if (message.member() == "ReadOne" && !onlyOldRead_ && asked) {
            // QDBusVariant makes the reply's argument a D-Bus variant; a bare bool would go out
            // with the signature b instead of v.
            connection.send(message.createReply(QVariant::fromValue(QDBusVariant(animations_))));
            return true;
        }
        if (message.member() == "Read" && asked) {
            const QDBusVariant inner(QVariant::fromValue(QDBusVariant(animations_)));
            connection.send(message.createReply(QVariant::fromValue(inner)));
            return true;
        }
        connection.send(message.createErrorReply(QDBusError::UnknownMethod, "no such method"));
        return true;
    }
    QString introspect(const QString&) const override { return {}; }

    // Sends the signal only: animations_ keeps its value, so a listener that answered the signal
    // by reading again would get the old setting.
    void change(const QString& nameSpace, const QString& key, bool value) {
        auto signal = QDBusMessage::createSignal(GuideEnvironment::kPortalPath, GuideEnvironment::kSettingsInterface,
                                                 "SettingChanged");
        signal << nameSpace << key << QVariant::fromValue(QDBusVariant(value));
        bus_.send(signal);
    }

private:
    QDBusConnection bus_;
    bool animations_;
    bool onlyOldRead_;
};

bool spin(const std::function<bool()>& done) {
    return test::waitUntil([&] {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        return done();
    });
}

struct PortalCase {
    bool animations;
    bool onlyOldRead;
    bool reduceMotion;
};

class ReduceMotionFromThePortal : public ::testing::TestWithParam<PortalCase> {};

TEST_P(ReduceMotionFromThePortal, ReadsTheSettingAndFollowsItsChanges) {
    test::qtApp();
    test::PrivateDbus bus;
    const auto [animations, onlyOldRead, reduceMotion] = GetParam();
    // connectToBus returns the existing connection when a name is already in use, so the two sides
    // need different names to be two peers.
    auto portalBus = QDBusConnection::connectToBus(QString::fromStdString(bus.address()), "portal-side");
    StandInSettingsPortal portal(portalBus, animations, onlyOldRead);
    {
        auto guideBus = QDBusConnection::connectToBus(QString::fromStdString(bus.address()), "guide-side");
        GuideEnvironment environment(guideBus);
        ASSERT_TRUE(spin([&] { return environment.hasReadPortal(); }));
        EXPECT_EQ(environment.reduceMotion(), reduceMotion);

        int changed = 0;
        QObject::connect(&environment, &GuideEnvironment::changed, [&] { ++changed; });
        // Another setting changes nothing; this one is followed.
        portal.change(GuideEnvironment::kNamespace, "cursor-size", false);
        // With animations on, reduceMotion is false; sending that false as the new animations
        // value switches them off, so reduceMotion has to become true.
        portal.change(GuideEnvironment::kNamespace, GuideEnvironment::kAnimationsKey, reduceMotion);
        ASSERT_TRUE(spin([&] { return changed >= 1; }));
        // Both signals come from one sender and arrive in order, so once the second is counted the
        // first has been delivered too; a count of 1 shows that it was ignored.
        EXPECT_EQ(changed, 1);
        EXPECT_EQ(environment.reduceMotion(), !reduceMotion);
    }
    QDBusConnection::disconnectFromBus("guide-side");
    QDBusConnection::disconnectFromBus("portal-side");
}

// The third row expects true, which differs from the result without a portal, so a fallback to
// Read that failed would show.
INSTANTIATE_TEST_SUITE_P(Portals, ReduceMotionFromThePortal,
                         ::testing::Values(PortalCase{true, false, false}, PortalCase{false, false, true},
                                           PortalCase{false, true, true}));

TEST(GuideEnvironment, NoPortalOrNoBusMeansMotionStaysOn) {
    test::qtApp();
    test::PrivateDbus bus;
    {
        auto guideBus = QDBusConnection::connectToBus(QString::fromStdString(bus.address()), "lonely");
        GuideEnvironment environment(guideBus);
        // hasReadPortal() says that the read is over, not that it succeeded: an absent service
        // ends it too. With no connection, as below, it is over right after construction.
        ASSERT_TRUE(spin([&] { return environment.hasReadPortal(); }));
        EXPECT_FALSE(environment.reduceMotion());
    }
    QDBusConnection::disconnectFromBus("lonely");

    auto none = QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/bus"), "nowhere");
    GuideEnvironment offline(none);
    EXPECT_TRUE(offline.hasReadPortal());
    EXPECT_FALSE(offline.reduceMotion());
    QDBusConnection::disconnectFromBus("nowhere");
}

TEST(GuideEnvironment, FollowsTheApplicationPalette) {
    auto& app = test::qtApp();
    auto none = QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/bus"), "nowhere2");
    // The palette belongs to the whole application, so the old one is kept here and put back at
    // the end.
    const QPalette original = app.palette();
    QPalette dark = original;
    dark.setColor(QPalette::Window, QColor(30, 30, 30));
    QPalette light = original;
    light.setColor(QPalette::Window, QColor(240, 240, 240));
    QApplication::setPalette(light);
    GuideEnvironment environment(none);
    EXPECT_EQ(environment.colorScheme(), GuideColorScheme::Light);
    int changed = 0;
    QObject::connect(&environment, &GuideEnvironment::changed, [&] { ++changed; });
    QApplication::setPalette(dark);
    ASSERT_TRUE(spin([&] { return changed >= 1; }));
    EXPECT_EQ(environment.colorScheme(), GuideColorScheme::Dark);
    QApplication::setPalette(original);
    QDBusConnection::disconnectFromBus("nowhere2");
}

}  // namespace
}  // namespace vt
