#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "core/types.h"
#include "transport/wifi/socket_connection.h"

namespace vt {

// The open connections of the socket transport, by category and number: the one
// place a connection is kept from its accept until it is taken out to be closed.
// Numbers grow with every accept, so each category runs from its oldest connection.
// Plain state of the socket transport, touched only on its strand.
class SocketConnectionSet {
public:
    using Map = std::map<std::uint64_t, std::shared_ptr<SocketConnection>>;
    using Key = std::pair<SocketConnectionCategory, std::uint64_t>;

    // Under the connection's own category and number.
    void add(std::shared_ptr<SocketConnection> connection);
    // Removes the connection and hands it over; null when it was not there.
    std::shared_ptr<SocketConnection> take(SocketConnectionCategory category, std::uint64_t number);

    std::shared_ptr<SocketConnection> find(SocketConnectionCategory category, std::uint64_t number) const;
    std::size_t count(SocketConnectionCategory category) const;
    // Oldest first; empty when the category has none.
    const Map& inCategory(SocketConnectionCategory category) const;
    // The oldest connection of the first category that has one.
    std::optional<Key> first() const;
    std::vector<Key> all() const;
    void clear() { connections_.clear(); }

private:
    std::map<SocketConnectionCategory, Map> connections_;
};

}  // namespace vt
