#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/view_models/change_signal.h"
#include "core/uuid.h"

namespace vt {

// One third-party component's licence notice, shown verbatim.
struct LicenseItem {
    Uuid id = Uuid::random();
    std::string title;
    // No value when the address does not parse as a URL.
    std::optional<std::string> url;
    std::string text;

    friend bool operator==(const LicenseItem&, const LicenseItem&) = default;
};

// A URL with a scheme and no blanks or control characters, else no value.
std::optional<std::string> parsedUrl(std::string_view text);
// The host of a URL with an authority ("https://www.sqlite.org/x" gives "www.sqlite.org"), else no value.
std::optional<std::string> urlHost(std::string_view url);
// What a licence row shows under the title: the host, else the whole URL.
std::string licenseRowSubtitle(const std::string& url);

// The name, version and build the about window shows, with the fallbacks for
// missing values: the product's name, "-" for the version and the build.
struct AboutBundleValues {
    std::string appName;
    std::string appVersion;
    std::string buildNumber;

    static AboutBundleValues from(const std::optional<std::string>& displayName, const std::optional<std::string>& name,
                                  const std::optional<std::string>& version, const std::optional<std::string>& build);
    // This build's values, read once per process.
    static const AboutBundleValues& current();

    // "1.0.0 (1)"
    std::string versionLine() const { return appVersion + " (" + buildNumber + ")"; }
};

// The about window's model: whether the licences sheet shows, the licence
// list and the entry chosen in it. Main actor only.
class AboutViewModel {
public:
    // Reads a licence file by name ("index.tsv", "<id>.txt"); no value when missing.
    using ResourceReader = std::function<std::optional<std::string>(const std::string& name)>;

    explicit AboutViewModel(ResourceReader reader);

    ChangeSignal changed;

    bool isShowingLicenses() const { return isShowingLicenses_; }
    void setShowingLicenses(bool showing);
    const std::vector<LicenseItem>& licenses() const { return licenses_; }
    const std::optional<LicenseItem>& selectedLicense() const { return selectedLicense_; }
    void setSelectedLicense(std::optional<LicenseItem> item);
    // The entry the detail pane shows: the selected one, else the first.
    const LicenseItem* shownLicense() const;

    // The components this executable links, in the order of the index: each line
    // "<id>\t<title>\t<url>", its text in "<id>.txt". Entries without a readable
    // text are left out.
    static std::vector<LicenseItem> licenseItems(const ResourceReader& reader);
    void loadLicenses();

    // "© 2024–2026 Vantorelle", the second year the current one.
    static std::string copyrightLine(int currentYear);
    static int currentYear();

private:
    ResourceReader reader_;
    bool isShowingLicenses_ = false;
    std::vector<LicenseItem> licenses_;
    std::optional<LicenseItem> selectedLicense_;
};

}  // namespace vt
