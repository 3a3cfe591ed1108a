#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "connection/core_data_manager.h"
#include "connection/paired_device_store.h"
#include "core/standard_folders.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace vt {

void PrintTo(const Device& d, std::ostream* os) {
    *os << "{" << d.objectId << " " << (d.uuid ? d.uuid->uuidString() : "no uuid") << " "
        << (d.name ? "\"" + *d.name + "\"" : "no name") << "}";
}

namespace {

namespace fs = std::filesystem;

constexpr const char* kUnknownName = "Unknown device";

Uuid uuidNumber(std::uint32_t n) {
    Uuid::Storage bytes{0xE6, 0x21, 0xE1, 0xF8, 0xC3, 0x6C, 0x49, 0x5A, 0x93, 0xFC};
    bytes[12] = static_cast<std::uint8_t>(n >> 24);
    bytes[13] = static_cast<std::uint8_t>(n >> 16);
    bytes[14] = static_cast<std::uint8_t>(n >> 8);
    bytes[15] = static_cast<std::uint8_t>(n);
    return Uuid(bytes);
}

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::set<std::string> namesIn(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
    return names;
}

void writeFile(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

unsigned modeOf(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

std::vector<Device> devicesOf(const PairedDeviceStore& store) {
    auto result = store.fetchAllDevices();
    if (const auto* error = std::get_if<StoreError>(&result)) {
        ADD_FAILURE() << "fetch failed: " << error->description;
        return {};
    }
    return std::get<std::vector<Device>>(result);
}

// The database as a second connection sees it, the way tests arrange what the
// store will meet (triggers that fail a write, a lock held by another process).
class RawDatabase {
public:
    explicit RawDatabase(const fs::path& file) {
        EXPECT_EQ(sqlite3_open_v2(file.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    }
    ~RawDatabase() { sqlite3_close_v2(db_); }
    void exec(const std::string& sql) {
        char* message = nullptr;
        EXPECT_EQ(sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message), SQLITE_OK)
            << sql << ": " << (message ? message : "");
        sqlite3_free(message);
    }
    std::string text(const std::string& sql) {
        sqlite3_stmt* stmt = nullptr;
        std::string result = "<no row>";
        if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) return sqlite3_errmsg(db_);
        if (sqlite3_step(stmt) == SQLITE_ROW) result = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
        sqlite3_finalize(stmt);
        return result;
    }

private:
    sqlite3* db_ = nullptr;
};

class PairedDeviceStoreTest : public ::testing::Test {
protected:
    test::TempDir tmp;
    fs::path folder = tmp / "data" / "vantorelle-desktop";
    fs::path file = folder / PairedDeviceStore::kFileName;
};

TEST_F(PairedDeviceStoreTest, OpeningLogsTheLoadAndKeepsFolderAndFilesPrivate) {
    // Once fresh, once over a folder and a file left with loose modes.
    for (bool existing : {false, true}) {
        SCOPED_TRACE(existing ? "existing" : "fresh");
        fs::remove_all(tmp / "data");
        if (existing) {
            fs::create_directories(folder);
            fs::permissions(folder, fs::perms(0755));
            writeFile(file, "");
            fs::permissions(file, fs::perms(0644));
        }
        test::LogCapture logs;
        CoreDataManager manager(folder);
        ASSERT_FALSE(manager.persistentStoreContainer().loadError()) << logs.dump();
        const auto texts = logs.texts();
        EXPECT_EQ(texts, (std::vector<std::string>{"CoreDataManager: Loading CoreData persistent stores",
                                                   "CoreDataManager: Loaded CoreData persistent stores"}));
        EXPECT_TRUE(logs.hasExact(AppLogLevel::information, LogChannel::general(),
                                  "CoreDataManager: Loaded CoreData persistent stores"));
        EXPECT_EQ(modeOf(folder), 0700u);
        EXPECT_EQ(modeOf(file), 0600u);
        // The write-ahead log and its index exist while the store is open.
        EXPECT_EQ(modeOf(file.string() + "-wal"), 0600u);
        EXPECT_EQ(modeOf(file.string() + "-shm"), 0600u);
    }
}

TEST(CoreDataManagerTest, TheSharedInstanceKeepsItsStoreInTheDataFolder) {
    // Only where the tests' environment points the data folder into the build tree.
    if (!std::getenv("XDG_DATA_HOME")) GTEST_SKIP() << "XDG_DATA_HOME is not set";
    auto& manager = CoreDataManager::shared();
    EXPECT_EQ(&manager, &CoreDataManager::shared());
    EXPECT_EQ(manager.persistentStoreContainer().fileURL(),
              folders::applicationSupportDirectory() / PairedDeviceStore::kFileName);
    EXPECT_FALSE(manager.persistentStoreContainer().loadError());
    EXPECT_EQ(modeOf(folders::applicationSupportDirectory()), 0700u);
}

TEST_F(PairedDeviceStoreTest, SavingStoresEachPhoneOnceAndReportsEachCommittedWrite) {
    test::LogCapture logs;
    const Uuid phone = uuidNumber(1);
    const Uuid nameless = uuidNumber(2);
    {
        PairedDeviceStore store(folder);
        int reports = 0;
        store.addObserver([&] { ++reports; });

        savePairedDevice(store, phone, std::string("Ada's phone"), kUnknownName);
        EXPECT_EQ(reports, 1);
        EXPECT_TRUE(
            logs.hasExact(AppLogLevel::information, LogChannel::general(),
                          "DeviceAuthorizationManager: Saving device " + phone.uuidString() + " as paired device"));

        savePairedDevice(store, phone, std::string("Another name"), kUnknownName);
        EXPECT_EQ(reports, 1) << "nothing was written, so nothing is reported";
        EXPECT_TRUE(logs.hasExact(
            AppLogLevel::information, LogChannel::general(),
            "DeviceAuthorizationManager: Device " + phone.uuidString() + " is already saved as paired device"));

        savePairedDevice(store, nameless, std::nullopt, kUnknownName);
        EXPECT_EQ(reports, 2);
        EXPECT_EQ(logs.withPrefix(AppLogLevel::error, LogChannel::general(), "").size(), 0u) << logs.dump();
    }
    PairedDeviceStore reopened(folder);
    const auto devices = devicesOf(reopened);
    ASSERT_EQ(devices.size(), 2u);
    EXPECT_EQ(devices[0].uuid, phone);
    EXPECT_EQ(devices[0].name, "Ada's phone");
    EXPECT_EQ(devices[1].uuid, nameless);
    EXPECT_EQ(devices[1].name, kUnknownName);
}

TEST_F(PairedDeviceStoreTest, RenameDeleteAndDeleteAllCommitAndReport) {
    PairedDeviceStore store(folder);
    for (std::uint32_t n = 1; n <= 3; ++n)
        ASSERT_FALSE(store.insertDevice(uuidNumber(n), "phone " + std::to_string(n)));
    int reports = 0;
    const auto token = store.addObserver([&] { ++reports; });
    auto devices = devicesOf(store);
    ASSERT_EQ(devices.size(), 3u);

    EXPECT_FALSE(store.renameDevice(devices[0].objectId, "  Kitchen iPad  "));
    EXPECT_FALSE(store.deleteDevice(devices[1].objectId));
    EXPECT_EQ(reports, 2);
    devices = devicesOf(PairedDeviceStore(folder));
    ASSERT_EQ(devices.size(), 2u);
    EXPECT_EQ(devices[0].name, "  Kitchen iPad  ");
    EXPECT_EQ(devices[1].uuid, uuidNumber(3));

    // A record that is gone cannot be renamed or deleted again; that is no change.
    const auto goneId = devices[1].objectId + 100;
    EXPECT_TRUE(store.renameDevice(goneId, "x"));
    EXPECT_TRUE(store.deleteDevice(goneId));
    EXPECT_EQ(reports, 2);

    std::size_t deleted = 0;
    EXPECT_FALSE(store.deleteAllDevices(&deleted));
    EXPECT_EQ(deleted, 2u);
    EXPECT_EQ(reports, 3);
    EXPECT_TRUE(devicesOf(PairedDeviceStore(folder)).empty());
    EXPECT_FALSE(store.deleteAllDevices(&deleted));
    EXPECT_EQ(deleted, 0u);
    EXPECT_EQ(reports, 3) << "deleting nothing changes nothing";

    store.removeObserver(token);
    ASSERT_FALSE(store.insertDevice(uuidNumber(9), "after"));
    EXPECT_EQ(reports, 3);
}

TEST_F(PairedDeviceStoreTest, TheIdentifierIsUniqueInTheFileItself) {
    PairedDeviceStore store(folder);
    ASSERT_FALSE(store.insertDevice(uuidNumber(1), "first"));
    int reports = 0;
    store.addObserver([&] { ++reports; });
    const auto error = store.insertDevice(uuidNumber(1), "second");
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code, SQLITE_CONSTRAINT_UNIQUE) << error->description;
    EXPECT_EQ(reports, 0);
    ASSERT_EQ(devicesOf(store).size(), 1u);
    EXPECT_EQ(devicesOf(store)[0].name, "first");
    // Another writer of the file meets the same rule.
    RawDatabase raw(file);
    EXPECT_EQ(raw.text("SELECT count(*) FROM sqlite_master WHERE type='index' AND name='Device_uuid' "
                       "AND sql LIKE 'CREATE UNIQUE INDEX%'"),
              "1");
}

// Names come from phones: they are data, byte for byte, never statement text.
TEST_F(PairedDeviceStoreTest, NamesFromPhonesAreStoredByteForByte) {
    const std::vector<std::string> names = {
        "Robert'); DROP TABLE Device;--",
        std::string("nul\0inside", 10),
        "not utf-8 \xC3\x28 \xFF",
        "emoji \xF0\x9F\x93\xB1 and \"quotes\"",
        "",
        std::string(10000, 'n'),
    };
    {
        PairedDeviceStore store(folder);
        for (std::size_t i = 0; i < names.size(); ++i) {
            ASSERT_FALSE(store.insertDevice(uuidNumber(static_cast<std::uint32_t>(i)), names[i]));
        }
    }
    const auto devices = devicesOf(PairedDeviceStore(folder));
    ASSERT_EQ(devices.size(), names.size());
    for (std::size_t i = 0; i < names.size(); ++i) EXPECT_EQ(devices[i].name, names[i]) << i;
}

// A write that fails part of the way leaves the store exactly as it was, tells
// no observer, and leaves nothing behind that a later write would commit.
struct FailedWriteCase {
    const char* name;
    // A trigger that makes the write fail inside its transaction.
    const char* trigger;
    std::function<std::optional<StoreError>(PairedDeviceStore&, const std::vector<Device>&)> write;
};

void PrintTo(const FailedWriteCase& c, std::ostream* os) { *os << c.name; }

class PairedDeviceStoreFailedWriteTest : public PairedDeviceStoreTest,
                                         public ::testing::WithParamInterface<FailedWriteCase> {};

TEST_P(PairedDeviceStoreFailedWriteTest, LeavesMemoryAndDiskAsTheyWere) {
    const auto& c = GetParam();
    PairedDeviceStore store(folder);
    for (std::uint32_t n = 1; n <= 3; ++n)
        ASSERT_FALSE(store.insertDevice(uuidNumber(n), "phone " + std::to_string(n)));
    const auto before = devicesOf(store);
    int reports = 0;
    store.addObserver([&] { ++reports; });
    {
        RawDatabase raw(file);
        raw.exec(c.trigger);
    }

    const auto error = c.write(store, before);

    ASSERT_TRUE(error);
    EXPECT_NE(error->description.find("injected failure"), std::string::npos) << error->description;
    EXPECT_EQ(reports, 0);
    EXPECT_EQ(devicesOf(store), before);
    EXPECT_EQ(devicesOf(PairedDeviceStore(folder)), before);

    RawDatabase(file).exec("DROP TRIGGER fail");
    ASSERT_FALSE(store.insertDevice(uuidNumber(50), "later"));
    auto expected = before;
    const auto after = devicesOf(PairedDeviceStore(folder));
    ASSERT_EQ(after.size(), before.size() + 1);
    expected.push_back(after.back());
    EXPECT_EQ(after, expected) << "the later write committed only itself";
    EXPECT_EQ(after.back().uuid, uuidNumber(50));
}

INSTANTIATE_TEST_SUITE_P(
    Writes, PairedDeviceStoreFailedWriteTest,
    ::testing::Values(
        FailedWriteCase{
            "Insert", "CREATE TRIGGER fail BEFORE INSERT ON Device BEGIN SELECT RAISE(ABORT, 'injected failure'); END",
            [](PairedDeviceStore& s, const auto&) { return s.insertDevice(uuidNumber(7), "new"); }},
        FailedWriteCase{
            "Rename", "CREATE TRIGGER fail BEFORE UPDATE ON Device BEGIN SELECT RAISE(ABORT, 'injected failure'); END",
            [](PairedDeviceStore& s, const auto& d) { return s.renameDevice(d[0].objectId, "renamed"); }},
        FailedWriteCase{
            "Delete", "CREATE TRIGGER fail BEFORE DELETE ON Device BEGIN SELECT RAISE(ABORT, 'injected failure'); END",
            [](PairedDeviceStore& s, const auto& d) { return s.deleteDevice(d[1].objectId); }},
        // The first record is already deleted inside the transaction when the second fails.
        FailedWriteCase{"DeleteAllPartway",
                        "CREATE TRIGGER fail BEFORE DELETE ON Device WHEN old.id = (SELECT max(id) FROM Device) "
                        "BEGIN SELECT RAISE(ABORT, 'injected failure'); END",
                        [](PairedDeviceStore& s, const auto&) { return s.deleteAllDevices(); }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PairedDeviceStoreTest, AFailedApprovalIsLoggedAndNotLeftPending) {
    PairedDeviceStore store(folder);
    RawDatabase(file).exec(
        "CREATE TRIGGER fail BEFORE INSERT ON Device BEGIN SELECT RAISE(ABORT, 'injected failure'); END");
    test::LogCapture logs;
    const Uuid phone = uuidNumber(4);

    savePairedDevice(store, phone, std::string("Grace"), kUnknownName);

    EXPECT_TRUE(logs.hasExact(AppLogLevel::error, LogChannel::general(),
                              "DeviceAuthorizationManager: Failed to save device " + phone.uuidString() +
                                  " as paired device: Cannot save the device: injected failure"))
        << logs.dump();
    RawDatabase(file).exec("DROP TRIGGER fail");
    ASSERT_FALSE(store.insertDevice(uuidNumber(5), "someone else"));
    const auto devices = devicesOf(PairedDeviceStore(folder));
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_EQ(devices[0].uuid, uuidNumber(5));
}

TEST_F(PairedDeviceStoreTest, AWriteWhileAnotherProcessHoldsTheLockFailsAndChangesNothing) {
    PairedDeviceStore::Options options;
    options.busyTimeout = std::chrono::milliseconds(0);
    PairedDeviceStore store(folder, options);
    ASSERT_FALSE(store.insertDevice(uuidNumber(1), "one"));
    {
        RawDatabase other(file);
        other.exec("BEGIN IMMEDIATE");
        const auto error = store.insertDevice(uuidNumber(2), "two");
        ASSERT_TRUE(error);
        EXPECT_EQ(error->code & 0xFF, SQLITE_BUSY) << error->description;
        other.exec("ROLLBACK");
    }
    ASSERT_FALSE(store.insertDevice(uuidNumber(3), "three"));
    const auto devices = devicesOf(PairedDeviceStore(folder));
    ASSERT_EQ(devices.size(), 2u);
    EXPECT_EQ(devices[1].uuid, uuidNumber(3));
}

// Files the store cannot use: a clear error, no crash, and the user's file left
// exactly where and as it was.
struct UnusableCase {
    const char* name;
    std::function<void(const fs::path& folder, const fs::path& file)> arrange;
};

void PrintTo(const UnusableCase& c, std::ostream* os) { *os << c.name; }

class PairedDeviceStoreUnusableTest : public PairedDeviceStoreTest,
                                      public ::testing::WithParamInterface<UnusableCase> {};

TEST_P(PairedDeviceStoreUnusableTest, ReportsTheFailureAndTouchesNothing) {
    GetParam().arrange(folder, file);
    const bool folderExists = fs::is_directory(folder);
    const auto namesBefore = folderExists ? namesIn(folder) : std::set<std::string>{};
    const auto bytesBefore = fs::is_regular_file(file) ? readFile(file) : "";
    test::LogCapture logs;

    CoreDataManager manager(folder);
    auto& store = manager.persistentStoreContainer();

    ASSERT_TRUE(store.loadError());
    const auto failures = logs.withPrefix(AppLogLevel::error, LogChannel::general(),
                                          "CoreDataManager: Failed to load CoreData persistent stores: ");
    ASSERT_EQ(failures.size(), 1u) << logs.dump();
    EXPECT_EQ(failures[0].text,
              "CoreDataManager: Failed to load CoreData persistent stores: " + store.loadError()->description);
    EXPECT_EQ(logs.count("Loaded CoreData"), 0u);
    EXPECT_TRUE(std::holds_alternative<StoreError>(store.fetchAllDevices()));
    EXPECT_TRUE(std::holds_alternative<StoreError>(store.countDevices(uuidNumber(1))));
    EXPECT_TRUE(store.insertDevice(uuidNumber(1), "x"));
    EXPECT_TRUE(store.deleteAllDevices());
    savePairedDevice(store, uuidNumber(1), std::nullopt, kUnknownName);
    EXPECT_EQ(
        logs.withPrefix(AppLogLevel::error, LogChannel::general(), "DeviceAuthorizationManager: Failed to save device ")
            .size(),
        1u);

    if (folderExists) {
        EXPECT_EQ(namesIn(folder), namesBefore) << "nothing moved aside, nothing added";
    }
    if (!bytesBefore.empty()) {
        EXPECT_EQ(readFile(file), bytesBefore);
    }
}

// A store of 100 phones (a few pages of records), closed again.
void fillStore(const fs::path& folder) {
    PairedDeviceStore store(folder);
    for (std::uint32_t n = 0; n < 100; ++n) {
        ASSERT_FALSE(store.insertDevice(uuidNumber(n), "a phone with a longish name, number " + std::to_string(n)));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Files, PairedDeviceStoreUnusableTest,
    ::testing::Values(
        UnusableCase{"FolderIsAFile", [](const fs::path& folder, const fs::path&) { writeFile(folder, "x"); }},
        UnusableCase{"FileIsAFolder", [](const fs::path&, const fs::path& file) { fs::create_directories(file); }},
        UnusableCase{"FileIsALink",
                     [](const fs::path& folder, const fs::path& file) {
                         fillStore(folder.parent_path() / "elsewhere");
                         fs::create_directories(folder);
                         fs::create_symlink(folder.parent_path() / "elsewhere" / PairedDeviceStore::kFileName, file);
                     }},
        UnusableCase{"NotADatabase",
                     [](const fs::path&, const fs::path& file) {
                         writeFile(file, "These are the user's notes, not a database.\n");
                     }},
        UnusableCase{"DamagedPage",
                     [](const fs::path& folder, const fs::path& file) {
                         fillStore(folder);
                         // Page 2 holds the table's records; its header no longer names a page type.
                         std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
                         f.seekp(4096);
                         f << std::string(64, '\x7F');
                     }},
        UnusableCase{"NewerLayout",
                     [](const fs::path& folder, const fs::path& file) {
                         fillStore(folder);
                         RawDatabase(file).exec("PRAGMA user_version=99");
                     }}),
    [](const auto& info) { return std::string(info.param.name); });

// Permissions stop only other users: root passes every mode check.
bool permissionsBindUs() { return ::geteuid() != 0; }

struct ReadOnlyCase {
    const char* name;
    // Modes put on the folder and the file once the store holds its records.
    unsigned folderMode;
    unsigned fileMode;
};

void PrintTo(const ReadOnlyCase& c, std::ostream* os) { *os << c.name; }

class PairedDeviceStoreReadOnlyTest : public PairedDeviceStoreTest,
                                      public ::testing::WithParamInterface<ReadOnlyCase> {};

// Holds the database's write lock from a connection of its own, so that every
// write of another connection fails as a write to a read-only file would.
class HeldWriteLock {
public:
    explicit HeldWriteLock(const fs::path& file) {
        if (sqlite3_open_v2(file.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK ||
            sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK)
            ADD_FAILURE() << "could not take the write lock: " << sqlite3_errmsg(db_);
    }
    ~HeldWriteLock() {
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        sqlite3_close(db_);
    }
    HeldWriteLock(const HeldWriteLock&) = delete;
    HeldWriteLock& operator=(const HeldWriteLock&) = delete;

private:
    sqlite3* db_ = nullptr;
};

TEST_P(PairedDeviceStoreReadOnlyTest, WritesFailAndTheRecordsStay) {
    const auto& c = GetParam();
    fillStore(folder);
    const auto before = devicesOf(PairedDeviceStore(folder));
    fs::permissions(file, fs::perms(c.fileMode));
    fs::permissions(folder, fs::perms(c.folderMode));
    {
        // Root writes whatever the modes say: there the writes are made to fail by another writer's lock.
        PairedDeviceStore::Options options;
        options.busyTimeout = std::chrono::milliseconds(10);
        PairedDeviceStore store(folder, options);
        std::optional<HeldWriteLock> lock;
        if (!permissionsBindUs()) {
            EXPECT_FALSE(store.loadError());
            lock.emplace(file);
        }
        int reports = 0;
        store.addObserver([&] { ++reports; });
        if (!store.loadError()) {
            EXPECT_TRUE(store.insertDevice(uuidNumber(1000), "new"));
            EXPECT_TRUE(store.deleteAllDevices());
            EXPECT_EQ(reports, 0);
            EXPECT_EQ(devicesOf(store), before) << "memory keeps what the file holds";
        }
    }
    fs::permissions(folder, fs::perms(0700));
    fs::permissions(file, fs::perms(0600));
    EXPECT_EQ(devicesOf(PairedDeviceStore(folder)), before);
}

INSTANTIATE_TEST_SUITE_P(Modes, PairedDeviceStoreReadOnlyTest,
                         ::testing::Values(ReadOnlyCase{"ReadOnlyFile", 0700, 0400},
                                           ReadOnlyCase{"ReadOnlyFolder", 0500, 0600},
                                           ReadOnlyCase{"BothReadOnly", 0500, 0400}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PairedDeviceStoreTest, AFolderThatCannotBeWrittenGivesALoadError) {
    if (!permissionsBindUs()) GTEST_SKIP() << "running as root, which no file mode stops";
    fs::create_directories(folder);
    fs::permissions(folder, fs::perms(0500));
    PairedDeviceStore store(folder);
    EXPECT_TRUE(store.loadError());
    EXPECT_TRUE(store.insertDevice(uuidNumber(1), "x"));
    fs::permissions(folder, fs::perms(0700));
    EXPECT_FALSE(fs::exists(file));
}

// ---- the process dies in the middle of a write ----

// The child's side of a pipe: one byte per event, so the parent can wait for it.
void tell(int fd) {
    const char byte = 'x';
    (void)!::write(fd, &byte, 1);
}

// Runs `child` in a forked process and returns its pid; the child never returns.
pid_t forkChild(const std::function<void()>& child) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        // A child outliving a test run that was cut short would write forever.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        child();
        ::_exit(0);
    }
    return pid;
}

void killAndReap(pid_t pid) {
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the child ended early; status " << status;
}

TEST_F(PairedDeviceStoreTest, AWriterKilledBeforeItsCommitLeavesTheLastCommittedState) {
    fillStore(folder);
    const auto before = devicesOf(PairedDeviceStore(folder));
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);

    const pid_t pid = forkChild([&] {
        ::close(pipeFds[0]);
        PairedDeviceStore::Options options;
        options.beforeCommit = [&] {
            tell(pipeFds[1]);
            for (;;) ::pause();
        };
        PairedDeviceStore store(folder, options);
        if (store.loadError()) ::_exit(2);
        store.deleteAllDevices();
        ::_exit(3);
    });
    ::close(pipeFds[1]);
    char byte = 0;
    ASSERT_EQ(::read(pipeFds[0], &byte, 1), 1) << "the child never reached its commit";
    killAndReap(pid);
    ::close(pipeFds[0]);

    PairedDeviceStore reopened(folder);
    ASSERT_FALSE(reopened.loadError()) << reopened.loadError()->description;
    EXPECT_EQ(RawDatabase(file).text("PRAGMA integrity_check"), "ok");
    EXPECT_EQ(devicesOf(reopened), before);
}

TEST_F(PairedDeviceStoreTest, AWriterKilledAtAnyMomentLeavesAWholeFileWithEveryConfirmedWrite) {
    constexpr int kConfirmedBeforeKill = 40;
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    const pid_t pid = forkChild([&] {
        ::close(pipeFds[0]);
        PairedDeviceStore store(folder);
        if (store.loadError()) ::_exit(2);
        for (std::uint32_t n = 0;; ++n) {
            if (store.insertDevice(uuidNumber(n), "phone " + std::to_string(n))) ::_exit(3);
            tell(pipeFds[1]);
        }
    });
    ::close(pipeFds[1]);
    char byte = 0;
    int confirmed = 0;
    while (confirmed < kConfirmedBeforeKill && ::read(pipeFds[0], &byte, 1) == 1) ++confirmed;
    ASSERT_EQ(confirmed, kConfirmedBeforeKill) << "the child stopped writing";
    killAndReap(pid);
    // Confirmations the child sent before it died still count.
    while (::read(pipeFds[0], &byte, 1) == 1) ++confirmed;
    ::close(pipeFds[0]);

    PairedDeviceStore reopened(folder);
    ASSERT_FALSE(reopened.loadError()) << reopened.loadError()->description;
    EXPECT_EQ(RawDatabase(file).text("PRAGMA integrity_check"), "ok");
    const auto devices = devicesOf(reopened);
    // The write in flight at the kill may or may not have committed.
    ASSERT_GE(devices.size(), static_cast<std::size_t>(confirmed));
    ASSERT_LE(devices.size(), static_cast<std::size_t>(confirmed) + 1);
    for (std::size_t n = 0; n < devices.size(); ++n) {
        EXPECT_EQ(devices[n].uuid, uuidNumber(static_cast<std::uint32_t>(n)));
        EXPECT_EQ(devices[n].name, "phone " + std::to_string(n));
    }
}

}  // namespace
}  // namespace vt
