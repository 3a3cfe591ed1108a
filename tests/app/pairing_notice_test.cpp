#include "app/view_models/pairing_notice.h"

#include <gtest/gtest.h>

#include "app_fixture.h"

namespace vt::test {
namespace {

TEST(PairingNoticeTest, PrintsTheLinkAndPortOnceForEachNewAddress) {
    ConnectionModelFixture f;
    auto model = ConnectionViewModel::create(f.dependencies());
    f.settle();
    std::vector<std::string> printed;
    PairingNotice notice(model, [&](const std::string& text) { printed.push_back(text); });
    EXPECT_TRUE(printed.empty()) << "nothing before the listener has an address";

    model->updateNetworkAddress(SocketAddress{"192.168.1.20", 51234});
    model->updateNetworkInterfaces({});  // another change, same address: printed once
    model->updateNetworkAddress(std::nullopt);
    model->updateNetworkAddress(SocketAddress{"192.168.1.20", 51234});
    model->updateNetworkAddress(SocketAddress{"10.0.0.7", 40000});
    ASSERT_EQ(printed.size(), 2u);
    EXPECT_EQ(printed[0],
              "Pairing link: https://pair.vantorelle.app/connect?ip=192.168.1.20&port=51234\n"
              "Data port: 51234\n");
    EXPECT_NE(printed[1].find("ip=10.0.0.7"), std::string::npos) << printed[1];
    EXPECT_NE(printed[1].find("Data port: 40000\n"), std::string::npos) << printed[1];
}

}  // namespace
}  // namespace vt::test
