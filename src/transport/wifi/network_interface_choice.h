#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/types.h"

namespace vt {

// The interface whose address the transport advertises: the first option of the
// path's list, or, from the user's first choice on, the chosen interface, which
// stays chosen while it is away (no fall-back to the automatic choice).
// Plain state of the socket transport, touched only on its strand.
class NetworkInterfaceChoice {
public:
    // The selected interface as the current list has it; no value while it is not listed.
    std::optional<NetworkInterfaceOption> advertised() const;
    std::optional<std::string> advertisedAddress() const;
    NetworkInterfaceSelectionState state() const;
    const std::optional<NetworkInterfaceOption>& selected() const { return selected_; }
    bool isManual() const { return manualInterfaceName_.has_value(); }

    // A new list of the path's options.
    void update(std::vector<NetworkInterfaceOption> options);
    // The user's choice, returned; no value, and nothing changed, when the list has no such interface.
    std::optional<NetworkInterfaceOption> select(const std::string& interfaceName);

private:
    std::vector<NetworkInterfaceOption> options_;
    std::optional<NetworkInterfaceOption> selected_;
    std::optional<std::string> manualInterfaceName_;
};

}  // namespace vt
