#pragma once

#include <ostream>

#include "app/view_models/menu_model.h"
#include "app/view_models/pairing_popover_model.h"

// Readable failure output for the menu's and the popover's plain data.
namespace vt {

inline void PrintTo(const StatusRow& row, std::ostream* os) {
    *os << "{" << row.key << ", detail " << (row.detail ? "\"" + *row.detail + "\"" : "none") << ", action "
        << static_cast<int>(row.action) << "}";
}

inline void PrintTo(const PickerRow& row, std::ostream* os) {
    *os << "{" << row.interfaceName << ", \"" << row.label << "\", " << (row.enabled ? "enabled" : "disabled") << "}";
}

}  // namespace vt
