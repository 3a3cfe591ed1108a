#pragma once

namespace vt::setting_keys {

// The keys of the user defaults that more than one part of the application
// reads or writes. The stored names stay as they are: existing settings files use them.

// The chosen presenter application (see presenterAppTypeFromSetting).
inline constexpr const char* kSelectedProfile = "SelectedProfile";
// The setup guide was finished once.
inline constexpr const char* kOnboardingCompleted = "OnboardingCompletedV2";
// Phones may ask to connect.
inline constexpr const char* kAllowRequests = "AllowRequests";
// The guide's PowerPoint step prepared the slide images.
inline constexpr const char* kSlideImagesPrepared = "PowerPointSlideImagesPrepared";

}  // namespace vt::setting_keys
