#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <unordered_map>
#include <vector>

#include "core/uuid.h"

namespace vt {

// Which phone each slide socket belongs to. A data connection answered with
// 0x01 holds one bind token; a slide socket that presents a live token is bound
// to that data connection until the data connection is unbound or the socket goes.
// Plain state of the socket transport, touched only on its strand.
class SlideSocketBindings {
public:
    // A fresh token for the data connection, never one that is live; its previous token stops working.
    Uuid issueToken(std::uint64_t dataConnection);
    // True once the data connection was answered with a token that is still live.
    bool hasToken(std::uint64_t dataConnection) const { return dataConnectionToToken_.contains(dataConnection); }
    std::optional<std::uint64_t> dataConnectionForToken(const Uuid& token) const;

    void bind(std::uint64_t slideSocket, std::uint64_t dataConnection) {
        slideToDataConnection_[slideSocket] = dataConnection;
    }
    bool isBound(std::uint64_t slideSocket) const { return slideToDataConnection_.contains(slideSocket); }
    std::optional<std::uint64_t> boundDataConnection(std::uint64_t slideSocket) const;
    void removeSlideSocket(std::uint64_t slideSocket) { slideToDataConnection_.erase(slideSocket); }

    // Withdraws the data connection's token and unbinds its slide sockets; returns their numbers, lowest first.
    std::vector<std::uint64_t> unbind(std::uint64_t dataConnection);
    void clear();

private:
    std::unordered_map<Uuid, std::uint64_t> tokenToDataConnection_;
    std::map<std::uint64_t, Uuid> dataConnectionToToken_;
    std::map<std::uint64_t, std::uint64_t> slideToDataConnection_;
};

}  // namespace vt
