/*
 * Gives the core value types their log text, their checked conversion from raw numbers and their
 * text-aware comparison. The raw converters test the range before casting, so an unknown number
 * becomes an empty optional and not an enum value without a name. Equality of
 * PresentationStateInfo runs through optionalTextEqual into canonicallyEqual, which asks ICU only
 * when the bytes differ. The functions keep no state of their own, so they need no order of calls.
 */
#include "core/types.h"

#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

namespace vt {

std::string ConnectionId::description() const {
    // The number alone stands for a network peer; its peerHost is not printed.
    if (isNetwork()) return "{ ConnectionId type Network: " + std::to_string(number_) + " }";
    return "{ ConnectionId type Bluetooth: " + id_.uuidString() +
           "; request: " + (request_ ? request_->debugDescription() : std::string("nil")) +
           "; isLegacy: " + (isLegacy_ ? "true" : "false") + " }";
}

std::optional<SocketConnectionCategory> socketConnectionCategoryFromRaw(std::uint8_t raw) {
    // The type is unsigned, so only the upper bound needs a test: 1 gives slideImages, 2 gives no
    // value.
    if (raw > 1) return std::nullopt;
    return static_cast<SocketConnectionCategory>(raw);
}

std::string describe(SocketConnectionCategory category) {
    return category == SocketConnectionCategory::data ? "{ ConnectionCategory: Data }"
                                                      : "{ ConnectionCategory: Slide Images }";
}

std::string describe(TransportType type) {
    return type == TransportType::bluetooth ? "{ TransportType: Bluetooth }" : "{ TransportType: Network }";
}

std::optional<PresentationState> presentationStateFromRaw(std::uint8_t raw) {
    if (raw > 3) return std::nullopt;
    return static_cast<PresentationState>(raw);
}

bool canonicallyEqual(std::string_view a, std::string_view b) {
    // Identical bytes need no normalisation, so the common case skips ICU and also holds if ICU is
    // unavailable.
    if (a == b) return true;
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status)) return false;
    const auto ua = icu::UnicodeString::fromUTF8(icu::StringPiece(a.data(), static_cast<int32_t>(a.size())));
    const auto ub = icu::UnicodeString::fromUTF8(icu::StringPiece(b.data(), static_cast<int32_t>(b.size())));
    // Both calls share one status: ICU functions do nothing once it holds a failure, so the single
    // check at the end covers both. For example, "é" stored as C3 A9 and as 65 CC 81 both become
    // U+00E9 and compare equal. A failure counts as unequal.
    const auto na = nfc->normalize(ua, status);
    const auto nb = nfc->normalize(ub, status);
    return U_SUCCESS(status) && na == nb;
}

namespace {
bool optionalTextEqual(const std::optional<std::string>& a, const std::optional<std::string>& b) {
    if (a.has_value() != b.has_value()) return false;
    // Past the first check both are present or both absent, so `!a` means two absent texts, which
    // are equal, and it guards both dereferences.
    return !a || canonicallyEqual(*a, *b);
}
}  // namespace

bool operator==(const PresentationStateInfo& a, const PresentationStateInfo& b) {
    // The plain numbers come first, so texts are normalised only when everything else already
    // matches.
    return a.status == b.status && a.slidesCount == b.slidesCount && a.currentSlideIndex == b.currentSlideIndex &&
           optionalTextEqual(a.name, b.name) && optionalTextEqual(a.note, b.note);
}

std::optional<PresenterAppType> presenterAppTypeFromRaw(long long raw) {
    // The test must run on the full long long: 4294967296 cast straight to the int-based enum
    // would wrap to 0 and pass for powerPoint.
    if (raw < 0 || raw > 2) return std::nullopt;
    return static_cast<PresenterAppType>(raw);
}

PresenterAppType presenterAppTypeFromSetting(long long raw) {
    return presenterAppTypeFromRaw(raw).value_or(PresenterAppType::powerPoint);
}

const char* caseName(PresenterAppType type) {
    switch (type) {
        case PresenterAppType::powerPoint: return "powerPoint";
        case PresenterAppType::keynote: return "keynote";
        case PresenterAppType::googleSlides: return "googleSlides";
    }
    // Reached only by a value outside the enumerators; without it such a value would run off the
    // end of the function.
    return "powerPoint";
}

std::string PresenterFetchState::description() const {
    switch (kind) {
        case Kind::appNotInstalled: return std::string("appNotInstalled(appType: ") + caseName(appType) + ")";
        case Kind::otherDic: {
            std::string s = "otherDic(error: {";
            bool first = true;
            // The map iterates in key order, so equal dictionaries give equal text: a=1 and b=2
            // print as "otherDic(error: {a = 1, b = 2})".
            for (const auto& [k, v] : errorDictionary) {
                s += (first ? "" : ", ") + k + " = " + v;
                first = false;
            }
            return s + "})";
        }
        case Kind::otherErr: return "otherErr(error: " + errorText + ")";
        case Kind::available: return "available";
        case Kind::permissionMissing: return "permissionMissing";
        case Kind::notCompilable: return "notCompilable";
    }
    return "available";
}

std::string describe(MenuBarIconType type) {
    switch (type) {
        case MenuBarIconType::normal: return "{ MenuBarIconType: normal }";
        case MenuBarIconType::yellow: return "{ MenuBarIconType: yellow }";
        case MenuBarIconType::red: return "{ MenuBarIconType: red }";
    }
    return "{ MenuBarIconType: normal }";
}

std::string describe(MenuBarIconTypeOrigin origin) {
    switch (origin) {
        case MenuBarIconTypeOrigin::network: return "{ MenuBarIconTypeOrigin: network }";
        case MenuBarIconTypeOrigin::bluetooth: return "{ MenuBarIconTypeOrigin: bluetooth }";
        case MenuBarIconTypeOrigin::presenter: return "{ MenuBarIconTypeOrigin: presenter }";
    }
    return "{ MenuBarIconTypeOrigin: network }";
}

}  // namespace vt
