#include "support/shared_xvfb.h"

#include <gtest/gtest.h>

#include <memory>

namespace vt::test {
namespace {

std::unique_ptr<XvfbServer>& server() {
    static std::unique_ptr<XvfbServer> instance;
    return instance;
}

// Stops the server after the last test rather than at exit, while gtest still
// reports what goes wrong.
class SharedXvfbEnvironment final : public testing::Environment {
public:
    void TearDown() override { server().reset(); }
};

// Registered with the program: gtest owns it.
[[maybe_unused]] testing::Environment* const environment = testing::AddGlobalTestEnvironment(new SharedXvfbEnvironment);

}  // namespace

XvfbServer* sharedXvfb() {
    static const bool installed = XvfbServer::isInstalled();
    if (!installed) return nullptr;
    if (!server()) server() = std::make_unique<XvfbServer>(1024, 768);
    return server().get();
}

}  // namespace vt::test
