#pragma once

#include "connection/pairing_qr.h"

namespace vt::product {

// The product's constants that are ours to choose, in one place.
inline constexpr const char* kDisplayName = "Vantorelle Desktop";
// The desktop entry's name without ".desktop" (resources/desktop); Wayland desktops and
// their portals know the application by it.
inline constexpr const char* kApplicationId = "vantorelle-desktop";
inline constexpr const char* kPairingWebHost = QRCodeManager::kPairingHost;
inline constexpr const char* kWebSite = "https://vantorelle.app";
inline constexpr const char* kHelpPage = "https://vantorelle.app/Help";
// Debian has no update framework for this application: the check opens this page.
inline constexpr const char* kDownloadPage = "https://vantorelle.app/download";
inline constexpr const char* kSupportAddress = "support@vantorelle.app";
inline constexpr const char* kMaker = "Vantorelle";
inline constexpr const char* kMakerWebSite = "https://vantorelle.app";
inline constexpr int kFirstCopyrightYear = 2024;

}  // namespace vt::product
