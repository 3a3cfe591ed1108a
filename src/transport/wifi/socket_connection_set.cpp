/*
 * Files each connection in a map of maps, first by category and then by number, so a lookup needs
 * both. Adding creates the inner map on demand, while taking the last connection out leaves it
 * behind empty; the readers therefore treat an absent category and an empty one alike.
 */
#include "transport/wifi/socket_connection_set.h"

namespace vt {

void SocketConnectionSet::add(std::shared_ptr<SocketConnection> connection) {
    // Both keys are read before the move below, which leaves the pointer null. A second connection
    // under the same keys would replace the first.
    const auto category = connection->category();
    const auto number = connection->id();
    connections_[category][number] = std::move(connection);
}

std::shared_ptr<SocketConnection> SocketConnectionSet::take(SocketConnectionCategory category, std::uint64_t number) {
    const auto map = connections_.find(category);
    if (map == connections_.end()) return nullptr;
    const auto found = map->second.find(number);
    if (found == map->second.end()) return nullptr;
    auto connection = std::move(found->second);
    map->second.erase(found);
    return connection;
}

std::shared_ptr<SocketConnection> SocketConnectionSet::find(SocketConnectionCategory category,
                                                            std::uint64_t number) const {
    const auto map = connections_.find(category);
    if (map == connections_.end()) return nullptr;
    const auto found = map->second.find(number);
    return found == map->second.end() ? nullptr : found->second;
}

std::size_t SocketConnectionSet::count(SocketConnectionCategory category) const { return inCategory(category).size(); }

const SocketConnectionSet::Map& SocketConnectionSet::inCategory(SocketConnectionCategory category) const {
    // The function returns a reference, so an absent category needs an empty map that outlives the
    // call.
    static const Map kNone;
    const auto map = connections_.find(category);
    return map == connections_.end() ? kNone : map->second;
}

std::optional<SocketConnectionSet::Key> SocketConnectionSet::first() const {
    // An inner map emptied by take() has no begin() to read and is skipped.
    for (const auto& [category, map] : connections_)
        if (!map.empty()) return Key{category, map.begin()->first};
    return std::nullopt;
}

// A copy of the keys, so a caller can take connections out while walking it.
std::vector<SocketConnectionSet::Key> SocketConnectionSet::all() const {
    std::vector<Key> keys;
    for (const auto& [category, map] : connections_)
        for (const auto& [number, connection] : map) keys.emplace_back(category, number);
    return keys;
}

}  // namespace vt
