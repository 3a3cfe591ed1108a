#pragma once

#include <functional>
#include <optional>
#include <string>

namespace vt::test {

// Why a private network namespace cannot be made here (not root, no `ip`), or none.
std::optional<std::string> privateNetworkNamespaceUnavailable();

// Runs `body` in a child process with a network namespace of its own, where only a
// loopback (up) exists, and a /sys that shows that namespace's interfaces. The
// body adds interfaces with ip(); nothing it does reaches the host's network.
// gtest failures in the body are printed by the child and fail the calling test;
// a child that cannot enter a namespace skips the calling test.
void runInPrivateNetworkNamespace(const std::function<void()>& body);

// Runs `ip <arguments>` inside the namespace; a failure is a test failure.
bool ip(const std::string& arguments);

// Writes `value` to a file below /proc/sys/ (for example "net/ipv4/conf/v0/promote_secondaries").
bool setSysctl(const std::string& key, const std::string& value);

}  // namespace vt::test
