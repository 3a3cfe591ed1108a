#include "app/view_models/paired_devices_view_model.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <asio/io_context.hpp>
#include <fstream>

#include "app/localizer.h"
#include "app/view_models/phone_name.h"
#include "recording_alerts.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace vt {
namespace {

namespace fs = std::filesystem;
using test::LogCapture;

Uuid phoneId(std::uint8_t n) {
    Uuid::Storage bytes{0xE6, 0x21, 0xE1, 0xF8, 0xC3, 0x6C, 0x49, 0x5A, 0x93, 0xFC, 0x0C, 0x24, 0x7A, 0x3E, 0x6E, n};
    return Uuid(bytes);
}

// A second connection to the store's file, as another process would hold one.
class OtherConnection {
public:
    explicit OtherConnection(const fs::path& file) {
        sqlite3_open_v2(file.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr);
    }
    ~OtherConnection() { sqlite3_close_v2(db_); }
    void exec(const char* sql) { ASSERT_EQ(sqlite3_exec(db_, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sql; }

private:
    sqlite3* db_ = nullptr;
};

class PairedDevicesViewModelTest : public ::testing::Test {
protected:
    PairedDevicesViewModelTest() {
        options.busyTimeout = std::chrono::milliseconds(0);  // a locked file fails a write at once
    }

    std::unique_ptr<PairedDeviceStore> openStore() { return std::make_unique<PairedDeviceStore>(folder, options); }
    std::shared_ptr<PairedDevicesViewModel> makeModel(PairedDeviceStore& store) {
        auto model = PairedDevicesViewModel::create(store, main, alerts);
        model->changed.connect([this] { ++changes; });
        return model;
    }
    // Runs every turn of the main actor that is due.
    void drain() {
        context.restart();
        context.poll();
    }
    static std::vector<std::string> names(const std::vector<Device>& devices) {
        std::vector<std::string> out;
        for (const auto& d : devices) out.push_back(d.name.value_or("<none>"));
        return out;
    }

    test::TempDir tmp;
    fs::path folder = tmp / "data";
    PairedDeviceStore::Options options;
    asio::io_context context;
    IoContextMainActor main{context};
    std::shared_ptr<test::RecordingAlerts> alerts = std::make_shared<test::RecordingAlerts>();
    LogCapture logs;
    int changes = 0;
};

TEST_F(PairedDevicesViewModelTest, FirstFetchThenFollowsEveryCommittedWrite) {
    auto store = openStore();
    ASSERT_FALSE(store->insertDevice(phoneId(1), "Ada's phone"));
    ASSERT_FALSE(store->insertDevice(phoneId(2), "Grace's phone"));
    auto model = makeModel(*store);
    EXPECT_TRUE(logs.hasExact(AppLogLevel::information, LogChannel::general(),
                              "PairedDevicesViewModel: Fetching paired devices for first time"));
    EXPECT_EQ(names(model->pairedDevices()), (std::vector<std::string>{"Ada's phone", "Grace's phone"}));

    // Another writer (device authorisation approving a phone): the list follows on a later turn.
    ASSERT_FALSE(store->insertDevice(phoneId(3), "Linus's phone"));
    EXPECT_EQ(model->pairedDevices().size(), 2u) << "refreshed on a later turn, not inside the write";
    drain();
    EXPECT_EQ(names(model->pairedDevices()),
              (std::vector<std::string>{"Ada's phone", "Grace's phone", "Linus's phone"}));
    EXPECT_TRUE(logs.hasExact(AppLogLevel::information, LogChannel::general(),
                              "PairedDevicesViewModel: Paired devices did change, updating list"));
    EXPECT_EQ(changes, 1) << "one change per refresh";
}

TEST_F(PairedDevicesViewModelTest, AnEmptyStoreGivesAnEmptyListWithoutAChange) {
    auto store = openStore();
    auto model = makeModel(*store);
    EXPECT_TRUE(model->pairedDevices().empty());
    EXPECT_EQ(changes, 0);
}

struct RenameCase {
    const char* name;
    std::optional<std::string> typed;  // no value: cancelled
    std::string stored;
};

class PairedDevicesRenameTest : public PairedDevicesViewModelTest, public ::testing::WithParamInterface<RenameCase> {};

TEST_P(PairedDevicesRenameTest, StoresTheTypedTextOrNothing) {
    const auto& c = GetParam();
    auto store = openStore();
    ASSERT_FALSE(store->insertDevice(phoneId(1), "Ada's phone"));
    auto model = makeModel(*store);

    model->showRenameAlert(model->pairedDevices().front());
    EXPECT_TRUE(alerts->shown.empty()) << "the alert shows on a later turn";
    drain();
    ASSERT_EQ(alerts->shown.size(), 1u);
    const auto& alert = alerts->shown.front();
    EXPECT_TRUE(alert.isTextInput);
    EXPECT_EQ(alert.title, localized("rename_title"));
    EXPECT_EQ(alert.message,
              localized("rename_description1") + shownPhoneName("Ada's phone") + localized("rename_description2"));
    EXPECT_EQ(alert.confirmTitle, localized("rename_button"));
    EXPECT_EQ(alert.cancelTitle, localized("cancel_button"));
    EXPECT_EQ(alert.placeholder, "Ada's phone");
    c.typed ? alerts->confirm(*c.typed) : alerts->cancel();
    drain();

    EXPECT_EQ(names(model->pairedDevices()), std::vector<std::string>{c.stored});
    EXPECT_TRUE(alerts->shown.empty()) << "no error alert";
    EXPECT_TRUE(logs.withPrefix(AppLogLevel::error, LogChannel::general(), "").empty()) << logs.dump();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PairedDevicesRenameTest,
    ::testing::Values(RenameCase{"NewName", std::string("Work phone"), "Work phone"},
                      // Checked trimmed, stored as typed.
                      RenameCase{"BlanksAroundAreKept", std::string("  Work phone  "), "  Work phone  "},
                      RenameCase{"EmptyField", std::string(""), "Ada's phone"},
                      RenameCase{"BlanksAndNewlinesOnly", std::string(" \t\n \r\n"), "Ada's phone"},
                      RenameCase{"UnicodeSpacesOnly", std::string("\u00A0\u3000\u2028"), "Ada's phone"},
                      RenameCase{"Cancelled", std::nullopt, "Ada's phone"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PairedDevicesViewModelTest, DeleteOneAndDeleteAllAfterConfirmation) {
    auto store = openStore();
    ASSERT_FALSE(store->insertDevice(phoneId(1), "Ada's phone"));
    ASSERT_FALSE(store->insertDevice(phoneId(2), "Grace's phone"));
    ASSERT_FALSE(store->insertDevice(phoneId(3), "Linus's phone"));
    auto model = makeModel(*store);

    model->showDeleteAlert(model->pairedDevices()[1]);
    drain();
    ASSERT_EQ(alerts->shown.size(), 1u);
    EXPECT_EQ(alerts->shown.front().title, localized("delete_title"));
    EXPECT_EQ(alerts->shown.front().message,
              localized("delete_description1") + shownPhoneName("Grace's phone") + localized("delete_description2"));
    EXPECT_EQ(alerts->shown.front().confirmTitle, localized("delete_button"));
    alerts->cancel();
    drain();
    EXPECT_EQ(model->pairedDevices().size(), 3u) << "cancelled: nothing deleted";

    model->showDeleteAlert(model->pairedDevices()[1]);
    drain();
    alerts->confirm();
    drain();
    EXPECT_EQ(names(model->pairedDevices()), (std::vector<std::string>{"Ada's phone", "Linus's phone"}));

    model->showDeleteAllAlert();
    drain();
    ASSERT_EQ(alerts->shown.size(), 1u);
    EXPECT_EQ(alerts->shown.front().title, localized("delete_all_title"));
    EXPECT_EQ(alerts->shown.front().message, localized("delete_all_description"));
    EXPECT_EQ(alerts->shown.front().confirmTitle, localized("delete_all"));
    EXPECT_EQ(alerts->shown.front().cancelTitle, localized("cancel_button"));
    alerts->confirm();
    drain();
    EXPECT_TRUE(model->pairedDevices().empty());
    EXPECT_TRUE(std::get<std::vector<Device>>(store->fetchAllDevices()).empty());
}

TEST_F(PairedDevicesViewModelTest, ARecordWithoutANameShowsTheUnknownText) {
    auto store = openStore();
    ASSERT_FALSE(store->insertDevice(phoneId(1), "x"));
    OtherConnection(folder / PairedDeviceStore::kFileName).exec("UPDATE Device SET name = NULL");
    auto model = makeModel(*store);
    ASSERT_EQ(model->pairedDevices().size(), 1u);
    const auto& device = model->pairedDevices().front();
    EXPECT_EQ(PairedDevicesViewModel::displayName(device), localized("unknown_text"));
    model->showRenameAlert(device);
    drain();
    ASSERT_EQ(alerts->shown.size(), 1u);
    EXPECT_EQ(alerts->shown.front().message,
              localized("rename_description1") + localized("unknown_text") + localized("rename_description2"));
    EXPECT_FALSE(alerts->shown.front().placeholder) << "no placeholder without a name";
}

// Every write fails while another process holds the file's write lock: each
// failure is logged with its own line, shown in an alert with one "ok" button,
// and leaves the store and the list as they were.
TEST_F(PairedDevicesViewModelTest, FailedWritesAreLoggedShownAndChangeNothing) {
    auto store = openStore();
    ASSERT_FALSE(store->insertDevice(phoneId(1), "Ada's phone"));
    ASSERT_FALSE(store->insertDevice(phoneId(2), "Grace's phone"));
    auto model = makeModel(*store);
    const auto before = model->pairedDevices();
    const auto ada = before[0];

    OtherConnection other(folder / PairedDeviceStore::kFileName);
    other.exec("BEGIN IMMEDIATE");

    struct Action {
        std::function<void()> run;
        std::string logPrefix;
    };
    const std::vector<Action> actions = {
        {[&] { model->renameDevice(ada, std::string(" New name ")); },
         "PairedDevicesViewModel: Failed to rename device " + phoneId(1).uuidString() + " to  New name : "},
        {[&] { model->deleteDevice(ada); },
         "PairedDevicesViewModel: Failed to delete device " + phoneId(1).uuidString() + ": "},
        {[&] { model->deleteAllDevices(); }, "PairedDevicesViewModel: Failed to delete all devices: "},
    };
    for (const auto& action : actions) {
        SCOPED_TRACE(action.logPrefix);
        logs.clear();
        action.run();
        drain();
        const auto lines = logs.withPrefix(AppLogLevel::error, LogChannel::general(), action.logPrefix);
        ASSERT_EQ(lines.size(), 1u) << logs.dump();
        ASSERT_EQ(alerts->shown.size(), 1u);
        const auto& alert = alerts->shown.front();
        EXPECT_EQ(alert.title, localized("error_title"));
        EXPECT_EQ(alert.confirmTitle, localized("ok"));
        EXPECT_FALSE(alert.cancelTitle);
        EXPECT_FALSE(alert.message.empty());
        EXPECT_EQ(lines[0].text, action.logPrefix + alert.message) << "the log line ends with the alert's description";
        alerts->confirm();
        EXPECT_EQ(model->pairedDevices(), before);
    }
    other.exec("ROLLBACK");

    // Nothing was left pending: the next successful write stores only itself.
    ASSERT_FALSE(store->insertDevice(phoneId(3), "Linus's phone"));
    drain();
    EXPECT_EQ(names(model->pairedDevices()),
              (std::vector<std::string>{"Ada's phone", "Grace's phone", "Linus's phone"}));
}

TEST_F(PairedDevicesViewModelTest, AStoreThatCannotBeOpenedLogsTheFirstFetchAndShowsNothing) {
    fs::create_directories(folder);
    std::ofstream(folder / PairedDeviceStore::kFileName) << "this is not a database, and never was one";
    auto store = openStore();
    ASSERT_TRUE(store->loadError());
    auto model = makeModel(*store);
    EXPECT_TRUE(model->pairedDevices().empty());
    EXPECT_EQ(logs.withPrefix(AppLogLevel::error, LogChannel::general(),
                              "PairedDevicesViewModel: Failed to fetch paired devices: ")
                  .size(),
              1u)
        << logs.dump();
}

TEST_F(PairedDevicesViewModelTest, AModelThatIsGoneHearsNothingMore) {
    auto store = openStore();
    auto model = makeModel(*store);
    model->showDeleteAllAlert();
    model.reset();
    drain();
    EXPECT_TRUE(alerts->shown.empty());
    ASSERT_FALSE(store->insertDevice(phoneId(1), "Ada's phone"));
    drain();
    EXPECT_FALSE(logs.contains("Paired devices did change"));
}

TEST(TrimmedWhitespace, TrimsUnicodeWhiteSpaceAtBothEndsOnly) {
    EXPECT_EQ(trimmedWhitespaceAndNewlines("  a b  "), "a b");
    EXPECT_EQ(trimmedWhitespaceAndNewlines("\u3000\u00A0name\u2029\n"), "name");
    EXPECT_EQ(trimmedWhitespaceAndNewlines("\t\r\n"), "");
    EXPECT_EQ(trimmedWhitespaceAndNewlines("é"), "é");
    EXPECT_EQ(trimmedWhitespaceAndNewlines("\xFF "), "\xFF") << "a broken byte is kept, not white space";
    EXPECT_EQ(trimmedWhitespaceAndNewlines(" \xE3\x80"), "\xE3\x80") << "a cut-off sequence is kept";
}

}  // namespace
}  // namespace vt
