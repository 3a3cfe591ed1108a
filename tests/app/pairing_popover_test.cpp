#include "app/views/pairing_popover.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QKeyEvent>
#include <QPushButton>
#include <QStandardItemModel>

#include "app_fixture.h"
#include "qt_app.h"
#include "support/log_capture.h"

namespace vt::test {
namespace {

const NetworkInterfaceOption en0{"en0", NetworkInterfaceKind::wifi, "192.168.1.20"};
const NetworkInterfaceOption en1{"en1", NetworkInterfaceKind::ethernet, "10.0.0.5"};

class PairingPopoverTest : public ::testing::Test, public ConnectionModelFixture {
protected:
    PairingPopoverTest() {
        qtApp();
        connection = ConnectionViewModel::create(dependencies());
        settle();
    }
    ~PairingPopoverTest() override {
        popover.reset();
        processEvents();
    }
    void make() {
        popover = std::make_unique<PairingPopoverContent>(connection, [this] { ++dones; });
        popover->show();
        processEvents();
    }
    void waitForTransition() {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (popover->isTransitionRunning() && std::chrono::steady_clock::now() < deadline) {
            QApplication::processEvents(QEventLoop::AllEvents, 10);
        }
    }

    std::shared_ptr<ConnectionViewModel> connection;
    std::unique_ptr<PairingPopoverContent> popover;
    int dones = 0;
};

TEST_F(PairingPopoverTest, ContentFollowsTheWifiStateAndTheCode) {
    make();
    EXPECT_EQ(popover->content(), PopoverContent::error);
    connection->updateNetworkAddress(SocketAddress{"10.1.2.3", 4567});
    EXPECT_EQ(popover->content(), PopoverContent::qrCode);
    EXPECT_NE(popover->findChild<QWidget*>("pairing-code"), nullptr);
    connection->updateTransportState(TransportState::poweredOff(), TransportType::network);
    EXPECT_EQ(popover->content(), PopoverContent::wifiOffCard);
    EXPECT_EQ(popover->findChild<QWidget*>("pairing-code"), nullptr) << "the card hides the code";
    connection->updateTransportState(TransportState::permissionMissing(), TransportType::network);
    EXPECT_EQ(popover->content(), PopoverContent::permissionCard);
    EXPECT_NE(popover->findChild<QWidget*>("symbol:lock.shield"), nullptr);
    connection->updateTransportState(TransportState::other("flaky"), TransportType::network);
    EXPECT_EQ(popover->content(), PopoverContent::qrCode);
}

TEST_F(PairingPopoverTest, AnimatesOnlyWhenTheCategoryChanges) {
    connection->updateTransportState(TransportState::poweredOff(), TransportType::network);
    connection->updateNetworkAddress(SocketAddress{"10.1.2.3", 4567});
    make();
    EXPECT_FALSE(popover->isTransitionRunning()) << "the first content appears as it is";
    connection->updateTransportState(TransportState::available(), TransportType::network);
    EXPECT_TRUE(popover->isTransitionRunning());
    waitForTransition();
    EXPECT_FALSE(popover->isTransitionRunning());
    connection->updateNetworkAddress(SocketAddress{"10.1.2.4", 4567});
    EXPECT_FALSE(popover->isTransitionRunning()) << "a new image for a new address swaps without animation";
    connection->updateTransportState(TransportState::available(), TransportType::network);
    EXPECT_FALSE(popover->isTransitionRunning()) << "an unchanged state changes nothing";
    connection->updateNetworkAddress(std::nullopt);
    EXPECT_TRUE(popover->isTransitionRunning());
    EXPECT_EQ(popover->content(), PopoverContent::error);
}

TEST_F(PairingPopoverTest, PickerShowsTheViewModelsSelectionUntilItPublishesANewOne) {
    connection->updateNetworkAddress(SocketAddress{"192.168.1.20", 4567});
    connection->updateNetworkInterfaces({{en0}, en1, false});
    make();
    auto* picker = popover->picker();
    ASSERT_NE(picker, nullptr);
    ASSERT_EQ(picker->count(), 2);
    EXPECT_EQ(picker->itemText(0).toStdString(), "Ethernet (en1) \u2014 10.0.0.5 \u2014 unavailable");
    EXPECT_EQ(picker->itemText(1).toStdString(), "Wi-Fi (en0) \u2014 192.168.1.20");
    EXPECT_EQ(picker->currentIndex(), 0);
    auto* items = qobject_cast<QStandardItemModel*>(picker->model());
    ASSERT_NE(items, nullptr);
    EXPECT_FALSE(items->item(0)->isEnabled());
    EXPECT_TRUE(items->item(1)->isEnabled());

    picker->setCurrentIndex(1);
    Q_EMIT picker->activated(1);
    EXPECT_EQ(picker->currentIndex(), 0) << "the view keeps no choice of its own";
    EXPECT_TRUE(runUntil([&] { return coordinator->selectedInterfaces == std::vector<std::string>{"en0"}; }));
    EXPECT_EQ(popover->picker()->currentIndex(), 0);

    connection->updateNetworkInterfaces({{en0}, en0, true});
    ASSERT_EQ(popover->picker()->count(), 1);
    EXPECT_EQ(popover->picker()->currentIndex(), 0);
    EXPECT_EQ(popover->picker()->itemText(0).toStdString(), "Wi-Fi (en0) \u2014 192.168.1.20");
}

TEST_F(PairingPopoverTest, NoRowsNoPickerAndNoSelectionNoCurrentRow) {
    make();
    EXPECT_EQ(popover->picker(), nullptr);
    connection->updateNetworkInterfaces({{en0, en1}, std::nullopt, false});
    ASSERT_NE(popover->picker(), nullptr) << "the error view gets the picker too";
    EXPECT_EQ(popover->picker()->currentIndex(), -1);
}

TEST_F(PairingPopoverTest, DoneButtonAndEscapeClose) {
    make();
    auto* done = popover->findChild<QPushButton*>("done");
    ASSERT_NE(done, nullptr);
    done->click();
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(popover.get(), &escape);
    EXPECT_EQ(dones, 2);
}

TEST(PairingCodeImageTest, WholePixelsPerModuleWithAFourModuleQuietZone) {
    qtApp();
    const auto code = QRCodeManager::generateQRCode("192.168.1.20", 50123);
    ASSERT_TRUE(code);
    const int modules = code->matrix.size + 2 * QrMatrix::kQuietZoneModules;
    const auto image = pairingCodeImage(code->matrix, 220);
    const int unit = 220 / modules;
    ASSERT_GE(unit, 1);
    EXPECT_EQ(image.width(), unit * modules);
    EXPECT_EQ(image.height(), unit * modules);
    for (int y = 0; y < modules; ++y) {
        for (int x = 0; x < modules; ++x) {
            const int mx = x - QrMatrix::kQuietZoneModules, my = y - QrMatrix::kQuietZoneModules;
            const bool dark =
                mx >= 0 && my >= 0 && mx < code->matrix.size && my < code->matrix.size && code->matrix.isDark(mx, my);
            // Every pixel of a module has the module's colour: no smoothing at the edges.
            for (int py = 0; py < unit; ++py)
                for (int px = 0; px < unit; ++px)
                    ASSERT_EQ(image.pixel(x * unit + px, y * unit + py), dark ? qRgb(0, 0, 0) : qRgb(255, 255, 255))
                        << "module " << x << "," << y;
        }
    }
}

}  // namespace
}  // namespace vt::test
