/*
 * Links bind tokens to data connections, and slide sockets to data connections. Tokens are stored
 * in two maps that mirror each other, so issuing and withdrawing change both together. Bindings
 * live in a third map: looking up a token neither uses it up nor binds anything.
 */
#include "transport/wifi/slide_socket_bindings.h"

namespace vt {

Uuid SlideSocketBindings::issueToken(std::uint64_t dataConnection) {
    // Only the token is replaced; slide sockets already bound stay bound.
    if (const auto old = dataConnectionToToken_.find(dataConnection); old != dataConnectionToToken_.end())
        tokenToDataConnection_.erase(old->second);
    // A version 4 UUID from the cryptographic source; never reuse a live token.
    auto token = Uuid::random();
    while (tokenToDataConnection_.contains(token)) token = Uuid::random();
    dataConnectionToToken_[dataConnection] = token;
    tokenToDataConnection_[token] = dataConnection;
    return token;
}

std::optional<std::uint64_t> SlideSocketBindings::dataConnectionForToken(const Uuid& token) const {
    const auto found = tokenToDataConnection_.find(token);
    if (found == tokenToDataConnection_.end()) return std::nullopt;
    return found->second;
}

std::optional<std::uint64_t> SlideSocketBindings::boundDataConnection(std::uint64_t slideSocket) const {
    const auto found = slideToDataConnection_.find(slideSocket);
    if (found == slideToDataConnection_.end()) return std::nullopt;
    return found->second;
}

std::vector<std::uint64_t> SlideSocketBindings::unbind(std::uint64_t dataConnection) {
    if (const auto token = dataConnectionToToken_.find(dataConnection); token != dataConnectionToToken_.end()) {
        tokenToDataConnection_.erase(token->second);
        dataConnectionToToken_.erase(token);
    }
    std::vector<std::uint64_t> unbound;
    // Bindings are keyed by slide socket, so finding those of one data connection takes a full
    // scan. With 4 and 9 bound to 1 and 6 bound to 2, unbind(1) returns 4 and 9 and keeps 6.
    for (auto it = slideToDataConnection_.begin(); it != slideToDataConnection_.end();) {
        if (it->second == dataConnection) {
            unbound.push_back(it->first);
            it = slideToDataConnection_.erase(it);
        } else {
            ++it;
        }
    }
    return unbound;
}

void SlideSocketBindings::clear() {
    tokenToDataConnection_.clear();
    dataConnectionToToken_.clear();
    slideToDataConnection_.clear();
}

}  // namespace vt
