#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/view_models/status_rows.h"
#include "core/types.h"

namespace vt {

// What the middle of the pairing popover shows.
enum class PopoverContent { wifiOffCard, permissionCard, notSupportedCard, qrCode, error };

// The card's text key and symbol for the two status cards; none for other contents.
struct PopoverStatusCard {
    const char* titleKey;
    const char* symbol;
};
std::optional<PopoverStatusCard> popoverStatusCard(PopoverContent content);

// The three card states hide the code even when an image exists; every other
// state (also `other` and no entry at all) shows the code when there is one.
PopoverContent popoverContent(const std::map<TransportType, TransportState>& states, bool hasImage);

// What a change of the content animates on: the Wi-Fi entry (by state equality,
// an absent entry differing from every state) and whether an image exists. A
// new image for a new address keeps the category and swaps without animation.
struct PopoverCategory {
    std::optional<TransportState> network;
    bool hasImage = false;
    friend bool operator==(const PopoverCategory&, const PopoverCategory&) = default;
};
PopoverCategory popoverCategory(const std::map<TransportType, TransportState>& states, bool hasImage);

// The interfaces the picker lists: the published options, or, when the selected
// interface has dropped out of them, that one first (as last known) and then
// the options with other names.
std::vector<NetworkInterfaceOption> pickerOptions(const std::vector<NetworkInterfaceOption>& options,
                                                  const std::optional<NetworkInterfaceOption>& selected,
                                                  bool isSelectedAvailable);

// "<kind> (<name>) — <address>", with " — <unavailable>" appended when the
// interface is not listed. Em dashes with a space on each side.
std::string networkInterfaceLabel(const NetworkInterfaceOption& option, bool available, const Localize& localize);

struct PickerRow {
    std::string interfaceName;
    std::string label;
    // A row that is not in the published list cannot be chosen.
    bool enabled = true;
    friend bool operator==(const PickerRow&, const PickerRow&) = default;
};

// The picker as shown: no rows means no picker.
struct PickerModel {
    std::vector<PickerRow> rows;
    // The row of the selected interface; none when nothing is selected.
    std::optional<std::size_t> current;
};
PickerModel pickerModel(const std::vector<NetworkInterfaceOption>& options,
                        const std::optional<NetworkInterfaceOption>& selected, bool isSelectedAvailable,
                        const Localize& localize);

}  // namespace vt
