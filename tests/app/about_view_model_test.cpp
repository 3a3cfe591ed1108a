#include "app/view_models/about_view_model.h"

#include <gtest/gtest.h>

#include <map>

namespace vt {
namespace {

// The returned reader owns the map, so it can outlive the call. A name that is not in the map
// gives nullopt, which is how the tests stand for a missing resource.
AboutViewModel::ResourceReader readerOf(std::map<std::string, std::string> files) {
    return [files = std::move(files)](const std::string& name) -> std::optional<std::string> {
        const auto it = files.find(name);
        if (it == files.end()) return std::nullopt;
        return it->second;
    };
}

// The index has five lines and three survive: "gone" has no gone.txt and "broken line" has no
// tabs. The bad URL of libzip costs it only its link, not its place in the list.
TEST(AboutViewModel, LoadsTheIndexInOrderAndSelectsTheFirstEntry) {
    AboutViewModel model(readerOf({
        {"index.tsv",
         "qt\tQt\thttps://www.qt.io\nzip\tlibzip\tnot a url\ngone\tMissing\thttps://x.org\n"
         "broken line\nsqlite\tSQLite\thttps://www.sqlite.org/copyright.html\n"},
        {"qt.txt", "Qt licence"},
        {"zip.txt", "libzip licence"},
        {"sqlite.txt", "public domain"},
    }));
    const auto& items = model.licenses();
    ASSERT_EQ(items.size(), 3u) << "an entry without a text is left out";
    EXPECT_EQ(items[0].title, "Qt");
    EXPECT_EQ(items[0].url, "https://www.qt.io");
    EXPECT_EQ(items[0].text, "Qt licence");
    EXPECT_EQ(items[1].title, "libzip");
    EXPECT_FALSE(items[1].url) << "an address that does not parse gives no link";
    EXPECT_EQ(items[2].title, "SQLite");
    ASSERT_TRUE(model.selectedLicense());
    // Equality includes the id, so this proves the selection is the first list entry itself and
    // not one built again from the same text.
    EXPECT_EQ(*model.selectedLicense(), items[0]);
    EXPECT_FALSE(model.isShowingLicenses());

    // A cleared selection still shows the first entry in the detail.
    model.setSelectedLicense(std::nullopt);
    ASSERT_TRUE(model.shownLicense());
    EXPECT_EQ(model.shownLicense()->title, "Qt");
    model.setSelectedLicense(items[2]);
    EXPECT_EQ(model.shownLicense()->title, "SQLite");
}

TEST(AboutViewModel, NoIndexMeansAnEmptyListAndNoSelection) {
    AboutViewModel model(readerOf({}));
    EXPECT_TRUE(model.licenses().empty());
    EXPECT_FALSE(model.selectedLicense());
    EXPECT_EQ(model.shownLicense(), nullptr);
}

// A copy keeps the id and stays equal; changing the id alone is enough to make it differ, with
// title, URL and text untouched.
TEST(AboutViewModel, EntriesAreDistinctByIdentity) {
    LicenseItem a{Uuid::random(), "Qt", std::string("https://www.qt.io"), "text"};
    LicenseItem b = a;
    EXPECT_EQ(a, b);
    b.id = Uuid::random();
    EXPECT_NE(a, b) << "separately made entries never compare equal";
}

TEST(AboutViewModel, ShowingLicensesNotifiesOnlyOnAChange) {
    AboutViewModel model(readerOf({}));
    int changes = 0;
    model.changed.connect([&] { ++changes; });
    model.setShowingLicenses(true);
    model.setShowingLicenses(true);
    model.setShowingLicenses(false);
    // Of the three calls, the second sets true over true and stays silent, which leaves two
    // notifications.
    EXPECT_EQ(changes, 2);
}

TEST(AboutUrls, HostOrWholeText) {
    // User info, port, path, query and fragment are dropped, and an IPv6 host keeps its brackets.
    // URLs without a host, such as mailto and urn, are shown whole.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"https://www.sqlite.org/copyright.html", "www.sqlite.org"},
        {"https://user@libzip.org:8443/x?y#z", "libzip.org"},
        {"http://[::1]:80/", "[::1]"},
        {"mailto:support@vantorelle.app", "mailto:support@vantorelle.app"},
        {"urn:isbn:0451450523", "urn:isbn:0451450523"},
    };
    for (const auto& [url, shown] : cases) EXPECT_EQ(licenseRowSubtitle(url), shown) << url;
    EXPECT_FALSE(parsedUrl("not a url"));
    EXPECT_FALSE(parsedUrl("://missing-scheme"));
    EXPECT_FALSE(parsedUrl("https://spaces in/path"));
    EXPECT_TRUE(parsedUrl("https://www.qt.io"));
}

// The display name wins over the plain name, and only nullopt falls through to the next choice, so
// an empty string counts as given.
TEST(AboutBundleValues, FallBackOnlyForMissingValues) {
    const auto none = AboutBundleValues::from(std::nullopt, std::nullopt, std::nullopt, std::nullopt);
    EXPECT_EQ(none.appName, "Vantorelle Desktop");
    EXPECT_EQ(none.versionLine(), "- (-)");
    EXPECT_EQ(AboutBundleValues::from(std::nullopt, std::string("Name"), std::string("2.1"), std::nullopt).appName,
              "Name");
    EXPECT_EQ(AboutBundleValues::from(std::string(""), std::string("Name"), std::nullopt, std::nullopt).appName, "")
        << "an empty display name is used as it is";
    // The running build's values are unknown here, so only the shape is checked: the version comes
    // first and " (" follows it directly.
    EXPECT_EQ(AboutBundleValues::current().versionLine().find(" ("), AboutBundleValues::current().appVersion.size());
}

TEST(AboutCopyright, TheSecondYearIsTheOneGiven) {
    EXPECT_EQ(AboutViewModel::copyrightLine(2031), "\u00A9 2024\u20132031 Vantorelle");
    // Only a lower bound, since the real year moves on.
    EXPECT_GE(AboutViewModel::currentYear(), 2024);
}

}  // namespace
}  // namespace vt
