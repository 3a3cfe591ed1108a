#include "app/view_models/about_view_model.h"

#include <chrono>
#include <ctime>

#include "app/localizer.h"
#include "app/product.h"
#include "core/build_info.h"

namespace vt {

namespace {

bool isSchemeCharacter(char c, bool first) {
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (first) return letter;
    return letter || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

// The text after "scheme:" when `text` starts with a valid scheme.
std::optional<std::string_view> afterScheme(std::string_view text) {
    const auto colon = text.find(':');
    if (colon == std::string_view::npos || colon == 0) return std::nullopt;
    for (std::size_t i = 0; i < colon; ++i)
        if (!isSchemeCharacter(text[i], i == 0)) return std::nullopt;
    return text.substr(colon + 1);
}

std::vector<std::string_view> splitLines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        auto end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

}  // namespace

std::optional<std::string> parsedUrl(std::string_view text) {
    if (!afterScheme(text)) return std::nullopt;
    for (char c : text)
        if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F) return std::nullopt;
    return std::string(text);
}

std::optional<std::string> urlHost(std::string_view url) {
    auto rest = afterScheme(url);
    if (!rest || rest->substr(0, 2) != "//") return std::nullopt;
    auto authority = rest->substr(2);
    authority = authority.substr(0, authority.find_first_of("/?#"));
    if (const auto at = authority.rfind('@'); at != std::string_view::npos) authority = authority.substr(at + 1);
    if (!authority.empty() && authority.front() == '[') {
        const auto close = authority.find(']');
        authority = close == std::string_view::npos ? std::string_view{} : authority.substr(0, close + 1);
    } else {
        authority = authority.substr(0, authority.find(':'));
    }
    if (authority.empty()) return std::nullopt;
    return std::string(authority);
}

std::string licenseRowSubtitle(const std::string& url) { return urlHost(url).value_or(url); }

AboutBundleValues AboutBundleValues::from(const std::optional<std::string>& displayName,
                                          const std::optional<std::string>& name,
                                          const std::optional<std::string>& version,
                                          const std::optional<std::string>& build) {
    // An empty text is a value: only a missing one falls through.
    return {displayName ? *displayName
            : name      ? *name
                        : std::string(product::kDisplayName),
            version.value_or("-"), build.value_or("-")};
}

const AboutBundleValues& AboutBundleValues::current() {
    static const AboutBundleValues values = from(std::string(product::kDisplayName), std::nullopt,
                                                 std::string(build_info::version), std::string(build_info::build));
    return values;
}

AboutViewModel::AboutViewModel(ResourceReader reader) : reader_(std::move(reader)) { loadLicenses(); }

void AboutViewModel::setShowingLicenses(bool showing) {
    if (isShowingLicenses_ == showing) return;
    isShowingLicenses_ = showing;
    changed.emit();
}

void AboutViewModel::setSelectedLicense(std::optional<LicenseItem> item) {
    selectedLicense_ = std::move(item);
    changed.emit();
}

const LicenseItem* AboutViewModel::shownLicense() const {
    if (selectedLicense_) return &*selectedLicense_;
    return licenses_.empty() ? nullptr : &licenses_.front();
}

std::vector<LicenseItem> AboutViewModel::licenseItems(const ResourceReader& reader) {
    std::vector<LicenseItem> items;
    if (!reader) return items;
    const auto index = reader("index.tsv");
    if (!index) return items;
    for (const auto line : splitLines(*index)) {
        const auto tab1 = line.find('\t');
        const auto tab2 = tab1 == std::string_view::npos ? tab1 : line.find('\t', tab1 + 1);
        if (tab2 == std::string_view::npos) continue;
        const std::string id(line.substr(0, tab1));
        auto text = reader(id + ".txt");
        if (!text || text->empty()) continue;
        LicenseItem item;
        item.title = std::string(line.substr(tab1 + 1, tab2 - tab1 - 1));
        item.url = parsedUrl(line.substr(tab2 + 1));
        item.text = std::move(*text);
        items.push_back(std::move(item));
    }
    return items;
}

void AboutViewModel::loadLicenses() {
    licenses_ = licenseItems(reader_);
    changed.emit();
    selectedLicense_ = licenses_.empty() ? std::nullopt : std::optional<LicenseItem>(licenses_.front());
    changed.emit();
}

std::string AboutViewModel::copyrightLine(int currentYear) {
    return formatChecked(localized("about_copyright"),
                         {std::to_string(product::kFirstCopyrightYear), std::to_string(currentYear), product::kMaker});
}

int AboutViewModel::currentYear() {
    const auto t = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm tm{};
    ::localtime_r(&t, &tm);
    return tm.tm_year + 1900;
}

}  // namespace vt
