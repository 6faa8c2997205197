// The registry store: values round-trip with their types, a writer killed
// in the middle of its write leaves the old values and nothing else, two processes share one
// store without losing each other's writes, and a damaged file reads as
// damaged.
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <signal.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "ovcore/platform/Files.h"
#include "ovcore/platform/LastError.h"
#include "ovcore/platform/RegistryStore.h"

#include "TestSupport.h"

namespace {
namespace OVTEST_FILE {

namespace pf = ovcore::platform;
namespace fs = std::filesystem;

class RegistryStore : public ::testing::Test {
protected:
    void SetUp() override { pf::SetRegistryRoot(ovtest::TestDir() + "/reg"); }
    void TearDown() override { pf::SetRegistryRoot(""); }

    static std::vector<uint8_t> Bytes(std::string_view text) { return {text.begin(), text.end()}; }
    static uint32_t Set(std::string_view name, std::string_view text, uint32_t type = 1) {
        return pf::RegistrySetValue(pf::kHiveCurrentUser, "App\\Settings", name, type, Bytes(text));
    }
    // Every name in a host folder, hidden ones too.
    static std::set<std::string> Names(const std::string& folder) {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder))
            names.insert(entry.path().filename().string());
        return names;
    }
    static std::string Get(std::string_view name) {
        pf::RegistryValue v;
        if (pf::RegistryQueryValue(pf::kHiveCurrentUser, "App\\Settings", name, &v) != pf::kErrorSuccess)
            return "<none>";
        return std::string(v.data.begin(), v.data.end());
    }
};

TEST_F(RegistryStore, KeysAndValuesMatchWithoutCaseAndKeepTheirTypes) {
    EXPECT_EQ(pf::RegistryOpenKey(pf::kHiveCurrentUser, "App\\Settings", false), pf::kErrorFileNotFound);
    EXPECT_EQ(Set("Width", "1"), pf::kErrorFileNotFound);  // the key must exist first
    ASSERT_EQ(pf::RegistryOpenKey(pf::kHiveCurrentUser, "App\\Settings", true), pf::kErrorSuccess);
    EXPECT_EQ(pf::RegistryOpenKey(pf::kHiveCurrentUser, "APP\\settings", false), pf::kErrorSuccess);
    EXPECT_EQ(pf::RegistryOpenKey(pf::kHiveLocalMachine, "App\\Settings", false), pf::kErrorFileNotFound);

    ASSERT_EQ(Set("Width", "640", 3), pf::kErrorSuccess);
    ASSERT_EQ(Set("", std::string("\0\1", 2), 4), pf::kErrorSuccess);  // the default value
    ASSERT_EQ(Set("WIDTH", "800", 7), pf::kErrorSuccess);              // replaces, keeps the first name
    pf::RegistryValue v;
    ASSERT_EQ(pf::RegistryQueryValue(pf::kHiveCurrentUser, "app\\SETTINGS", "width", &v), pf::kErrorSuccess);
    EXPECT_EQ(v.name, "Width");
    EXPECT_EQ(v.type, 7u);
    EXPECT_EQ(Get("Width"), "800");
    EXPECT_EQ(Get(""), std::string("\0\1", 2));
    EXPECT_EQ(Get("Height"), "<none>");

    // Components that are not folder names stay inside the store.
    for (const char* odd : {"..\\..", ".hidden\\a/b", "50%\\x"}) {
        ASSERT_EQ(pf::RegistryOpenKey(pf::kHiveLocalMachine, odd, true), pf::kErrorSuccess) << odd;
        EXPECT_EQ(pf::RegistryOpenKey(pf::kHiveLocalMachine, odd, false), pf::kErrorSuccess) << odd;
    }
    EXPECT_EQ(pf::RegistryOpenKey(pf::kHiveLocalMachine, "a\\\\b", true), pf::kErrorInvalidParameter);
    EXPECT_EQ(pf::RegistryOpenKey(7, "a", true), pf::kErrorInvalidParameter);
}

TEST_F(RegistryStore, ADamagedValuesFileReadsAsDamaged) {
    ASSERT_EQ(pf::RegistryOpenKey(pf::kHiveCurrentUser, "App\\Settings", true), pf::kErrorSuccess);
    ASSERT_EQ(Set("Width", "640"), pf::kErrorSuccess);
    const std::string file = ovtest::TestDir() + "/reg/HKCU/app/settings/values.reg";
    const std::string whole = ovtest::ReadFile(file);
    ASSERT_FALSE(whole.empty());
    // Every cut of the file, and a length that points past its end.
    for (size_t cut = 0; cut < whole.size(); ++cut) {
        std::ofstream(file, std::ios::binary | std::ios::trunc) << whole.substr(0, cut);
        pf::RegistryValue v;
        EXPECT_NE(pf::RegistryQueryValue(pf::kHiveCurrentUser, "App\\Settings", "Width", &v),
                  pf::kErrorSuccess)
            << cut;
    }
    std::string longer = whole;
    longer[12] = '\x7f';
    std::ofstream(file, std::ios::binary | std::ios::trunc) << longer;
    EXPECT_EQ(Get("Width"), "<none>");
    EXPECT_EQ(Set("Width", "1"), pf::kErrorInvalidData);  // a damaged key is not overwritten
}

// Bytes after the last value, or a count that leaves a value over, are damage
// too: a file written by this store ends with its last value.
TEST_F(RegistryStore, BytesPastTheLastValueReadAsDamaged) {
    ASSERT_EQ(pf::RegistryOpenKey(pf::kHiveCurrentUser, "App\\Settings", true), pf::kErrorSuccess);
    ASSERT_EQ(Set("Width", "640"), pf::kErrorSuccess);
    ASSERT_EQ(Set("Height", "480"), pf::kErrorSuccess);
    const std::string file = ovtest::TestDir() + "/reg/HKCU/app/settings/values.reg";
    const std::string whole = ovtest::ReadFile(file);
    ASSERT_EQ(whole[8], '\2');  // the count
    std::string shortCount = whole;
    shortCount[8] = '\1';
    for (const std::string& damaged : {whole + '\0', whole + "more", shortCount}) {
        std::ofstream(file, std::ios::binary | std::ios::trunc) << damaged;
        pf::RegistryValue v;
        EXPECT_EQ(pf::RegistryQueryValue(pf::kHiveCurrentUser, "App\\Settings", "Width", &v),
                  pf::kErrorInvalidData)
            << damaged.size();
    }
}

// Keys with names of the store's own files: a key named like the values file
// or its temporary file lives beside its parent's values without either
// spoiling the other, in either order and any case.
TEST_F(RegistryStore, KeyNamesNeverMeetTheStoresFiles) {
    const char* const kNames[] = {"values.reg", "Values.REG", "values.tmp", "VALUES.TMP", ".values.tmp"};
    int n = 0;
    for (const char* name : kNames) {
        for (const bool keyFirst : {false, true}) {
            const std::string parent = "Parent" + std::to_string(n++);
            const std::string child = parent + "\\" + name;
            SCOPED_TRACE(child + (keyFirst ? " key first" : " values first"));
            const auto set = [](const std::string& key, std::string_view text) {
                return pf::RegistrySetValue(pf::kHiveCurrentUser, key, "V", 1, Bytes(text));
            };
            const auto get = [](const std::string& key) {
                pf::RegistryValue v;
                const uint32_t code = pf::RegistryQueryValue(pf::kHiveCurrentUser, key, "v", &v);
                return code == pf::kErrorSuccess ? std::string(v.data.begin(), v.data.end())
                                                 : "<" + std::to_string(code) + ">";
            };
            ASSERT_EQ(pf::RegistryOpenKey(pf::kHiveCurrentUser, keyFirst ? child : parent, true),
                      pf::kErrorSuccess);
            ASSERT_EQ(pf::RegistryOpenKey(pf::kHiveCurrentUser, keyFirst ? parent : child, true),
                      pf::kErrorSuccess);
            EXPECT_EQ(set(parent, "p1"), pf::kErrorSuccess);
            EXPECT_EQ(set(child, "c1"), pf::kErrorSuccess);
            EXPECT_EQ(set(parent, "p2"), pf::kErrorSuccess);
            EXPECT_EQ(get(parent), "p2");
            EXPECT_EQ(get(child), "c1");
            EXPECT_EQ(pf::RegistryOpenKey(pf::kHiveCurrentUser, child, false), pf::kErrorSuccess);
        }
    }
}

// A key named like the values file was once kept in a folder of that name,
// where its parent could hold no values. Such a store reads as it did, and
// the parent takes values from then on.
TEST_F(RegistryStore, KeysInOldValuesFileFoldersStayReadable) {
    ASSERT_EQ(pf::RegistryOpenKey(pf::kHiveCurrentUser, "Tmp", true), pf::kErrorSuccess);
    ASSERT_EQ(pf::RegistrySetValue(pf::kHiveCurrentUser, "Tmp", "V", 1, Bytes("old")), pf::kErrorSuccess);
    const std::string hive = ovtest::TestDir() + "/reg/HKCU";
    const std::string oldKey = hive + "/old/values.reg/values.reg";
    fs::create_directories(oldKey);
    ovtest::CopyFile(hive + "/tmp/values.reg", oldKey + "/values.reg");
    const auto get = [](std::string_view key) {
        pf::RegistryValue v;
        const uint32_t code = pf::RegistryQueryValue(pf::kHiveCurrentUser, key, "V", &v);
        return code == pf::kErrorSuccess ? std::string(v.data.begin(), v.data.end())
                                         : "<" + std::to_string(code) + ">";
    };
    const std::string missing = "<" + std::to_string(pf::kErrorFileNotFound) + ">";
    EXPECT_EQ(pf::RegistryOpenKey(pf::kHiveCurrentUser, "Old\\Values.reg\\values.reg", false),
              pf::kErrorSuccess);
    EXPECT_EQ(get("Old\\values.reg\\Values.reg"), "old");
    EXPECT_EQ(get("Old\\values.reg"), missing);  // a key without values
    EXPECT_EQ(get("Old"), missing);
    EXPECT_EQ(pf::RegistrySetValue(pf::kHiveCurrentUser, "Old", "V", 1, Bytes("parent")), pf::kErrorSuccess);
    EXPECT_EQ(pf::RegistrySetValue(pf::kHiveCurrentUser, "Old\\values.reg", "V", 1, Bytes("middle")),
              pf::kErrorSuccess);
    EXPECT_EQ(get("Old"), "parent");
    EXPECT_EQ(get("Old\\values.reg"), "middle");
    EXPECT_EQ(get("Old\\values.reg\\values.reg"), "old");
}

// Components that would climb out of the store ("..") are folders inside it:
// nothing is made outside the root, and the key reads back.
TEST_F(RegistryStore, KeysStayInsideTheRoot) {
    const std::string root = ovtest::TestDir() + "/reg";
    for (const char* key : {"..\\..\\escape", "..\\..\\..\\up", ".\\.\\here"}) {
        SCOPED_TRACE(key);
        ASSERT_EQ(pf::RegistryOpenKey(pf::kHiveLocalMachine, key, true), pf::kErrorSuccess);
        ASSERT_EQ(pf::RegistrySetValue(pf::kHiveLocalMachine, key, "V", 1, Bytes(key)), pf::kErrorSuccess);
        pf::RegistryValue v;
        ASSERT_EQ(pf::RegistryQueryValue(pf::kHiveLocalMachine, key, "V", &v), pf::kErrorSuccess);
        EXPECT_EQ(std::string(v.data.begin(), v.data.end()), key);
    }
    EXPECT_FALSE(fs::exists(ovtest::TestDir() + "/escape"));
    EXPECT_FALSE(fs::exists(fs::path(ovtest::TestDir()).parent_path() / "up"));
    for (const auto& entry : fs::recursive_directory_iterator(ovtest::TestDir()))
        EXPECT_TRUE(entry.path().string().starts_with(root)) << entry.path();
    EXPECT_TRUE(fs::is_regular_file(root + "/HKLM/%2E./%2E./escape/values.reg"));
}

// Writes half of the new values file, then dies before it is in place.
long WriteHalfThenDie(int fd, const void* buffer, size_t size) {
    (void)pf::FileSyscallsProvider().Host().write(fd, buffer, size / 2);
    ::raise(SIGKILL);
    return -1;
}

TEST_F(RegistryStore, AWriterKilledMidWriteLeavesTheOldValuesAndNothingElse) {
    ASSERT_EQ(pf::RegistryOpenKey(pf::kHiveCurrentUser, "App\\Settings", true), pf::kErrorSuccess);
    ASSERT_EQ(Set("Width", "640"), pf::kErrorSuccess);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        pf::FileSyscalls dying = pf::FileSyscallsProvider().Host();
        dying.write = &WriteHalfThenDie;
        pf::ScopedProvider fake(pf::FileSyscallsProvider(), dying);
        (void)Set("Width", "a much longer new value");
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(ovtest::WaitForChild(child, &status), child);
    ASSERT_TRUE(WIFSIGNALED(status));
    ASSERT_EQ(WTERMSIG(status), SIGKILL);  // killed in the middle of the write
    // The half-written file had no name: the key's folder holds its values alone.
    EXPECT_EQ(Names(ovtest::TestDir() + "/reg/HKCU/app/settings"), std::set<std::string>{"values.reg"});
    EXPECT_EQ(Get("Width"), "640");
    ASSERT_EQ(Set("Width", "800"), pf::kErrorSuccess);  // the lock died with the writer
    EXPECT_EQ(Get("Width"), "800");
}

// A key folder that takes no new file (as root, whom the kernel lets: the
// refusal is the host's answer to a new name in it).
int RefuseNewFilesInKeys(const char* path, int flags, uint32_t mode) {
    if (std::strstr(path, "/app/settings") && ((flags & O_TMPFILE) == O_TMPFILE || (flags & O_CREAT))) {
        errno = EACCES;
        return -1;
    }
    return pf::FileSyscallsProvider().Host().open(path, flags, mode);
}

// What a write keeps of the values file it replaces, and that it never
// writes the file in place: each case makes the key's files, sets a value
// over "640" and checks what the write answered and left.
TEST_F(RegistryStore, AWriteKeepsTheFilesModeAndLinkAndNeverWritesInPlace) {
    const std::string folder = ovtest::TestDir() + "/reg/HKCU/app/settings";
    const std::string values = folder + "/values.reg";
    const std::string elsewhere = ovtest::TestDir() + "/elsewhere";
    struct Case {
        const char* what;
        std::function<void()> make;
        std::function<void()> check;
        uint32_t code = pf::kErrorSuccess;
    };
    std::string old;  // the values file holding "640"
    const Case cases[] = {
        {"a file only its owner reads keeps its mode", [&] { ::chmod(values.c_str(), 0600); },
         [&] {
             EXPECT_EQ(fs::status(values).permissions() & fs::perms::all,
                       fs::perms::owner_read | fs::perms::owner_write);
         }},
        {"a link has its file replaced and stays",
         [&] {
             fs::create_directories(elsewhere);
             fs::rename(values, elsewhere + "/values.reg");
             fs::create_symlink(elsewhere + "/values.reg", values);
         },
         [&] {
             EXPECT_TRUE(fs::is_symlink(values));
             EXPECT_EQ(Names(elsewhere), std::set<std::string>{"values.reg"});
         }},
        {"a file of two names has its own name replaced",
         [&] { fs::create_hard_link(values, folder + "/other"); },
         [&] {
             EXPECT_EQ(ovtest::ReadFile(folder + "/other"), old);
             EXPECT_EQ(fs::hard_link_count(values), 1u);
         }},
        {"an earlier store's temporary file is left alone",
         [&] { ovtest::WriteFile(folder + "/.values.tmp", "stale"); },
         [&] { EXPECT_EQ(ovtest::ReadFile(folder + "/.values.tmp"), "stale"); }},
        {"a folder that takes no new file keeps the old values", [] {},
         [&] { EXPECT_EQ(ovtest::ReadFile(values), old); }, pf::kErrorAccessDenied},
    };
    {
        // A new values file is made as the store's other files are, never
        // one that anybody may write.
        const mode_t mask = ::umask(0);
        const uint32_t made = pf::RegistryOpenKey(pf::kHiveCurrentUser, "App\\New", true);
        const uint32_t set = pf::RegistrySetValue(pf::kHiveCurrentUser, "App\\New", "V", 1, Bytes("v"));
        ::umask(mask);
        ASSERT_EQ(made, pf::kErrorSuccess);
        ASSERT_EQ(set, pf::kErrorSuccess);
        EXPECT_EQ(
            fs::status(ovtest::TestDir() + "/reg/HKCU/app/new/values.reg").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(ovtest::TestDir() + "/reg");
        fs::remove_all(elsewhere);
        ASSERT_EQ(pf::RegistryOpenKey(pf::kHiveCurrentUser, "App\\Settings", true), pf::kErrorSuccess);
        ASSERT_EQ(Set("Width", "640"), pf::kErrorSuccess);
        old = ovtest::ReadFile(values);
        c.make();
        const auto before = Names(folder);
        {
            pf::FileSyscalls refusing = pf::FileSyscallsProvider().Host();
            refusing.open = RefuseNewFilesInKeys;
            const bool refuse = c.code != pf::kErrorSuccess;
            pf::ScopedProvider installed(pf::FileSyscallsProvider(),
                                         refuse ? refusing : pf::FileSyscallsProvider().Get());
            EXPECT_EQ(Set("Width", "800"), c.code);
        }
        EXPECT_EQ(Get("Width"), c.code == pf::kErrorSuccess ? "800" : "640");
        EXPECT_EQ(Names(folder), before);
        c.check();
    }
}

TEST_F(RegistryStore, TwoProcessesShareTheStoreWithoutLosingWrites) {
    ASSERT_EQ(pf::RegistryOpenKey(pf::kHiveCurrentUser, "App\\Settings", true), pf::kErrorSuccess);
    constexpr int kEach = 60;
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        int failures = 0;
        for (int i = 0; i < kEach; ++i)
            failures += Set("child" + std::to_string(i), "c") != pf::kErrorSuccess;
        ::_exit(failures);
    }
    int failures = 0;
    for (int i = 0; i < kEach; ++i) failures += Set("parent" + std::to_string(i), "p") != pf::kErrorSuccess;
    int status = 0;
    ASSERT_EQ(ovtest::WaitForChild(child, &status), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(failures, 0);
    for (int i = 0; i < kEach; ++i) {
        EXPECT_EQ(Get("child" + std::to_string(i)), "c") << i;
        EXPECT_EQ(Get("parent" + std::to_string(i)), "p") << i;
    }
}

uint32_t FullDisk(const std::string&, std::span<const uint8_t>) { return pf::kErrorDiskFull; }

TEST_F(RegistryStore, AFailedWriteReportsItsCodeAndKeepsTheValues) {
    ASSERT_EQ(pf::RegistryOpenKey(pf::kHiveCurrentUser, "App\\Settings", true), pf::kErrorSuccess);
    ASSERT_EQ(Set("Width", "640"), pf::kErrorSuccess);
    pf::RegistryStoreCalls full = pf::RegistryStoreProvider().Host();
    full.writeFile = &FullDisk;
    pf::ScopedProvider fake(pf::RegistryStoreProvider(), full);
    EXPECT_EQ(Set("Width", "800"), pf::kErrorDiskFull);
    EXPECT_EQ(Get("Width"), "640");
}

// Another thread's SetRegistryRoot lands while a writer holds the store's
// lock: the writer still writes below the root whose lock it holds, so a
// write that answered success is in that root and two writers of one key
// never hold the locks of different roots.
std::string gRootAfterLock;
uint32_t LockThenSwitchRoot(const std::string& path, bool exclusive, int* token) {
    const uint32_t code = pf::RegistryStoreProvider().Host().lock(path, exclusive, token);
    if (!gRootAfterLock.empty()) pf::SetRegistryRoot(gRootAfterLock);
    return code;
}

TEST_F(RegistryStore, ARootSwitchedMidOperationLosesNoWrite) {
    const std::string first = ovtest::TestDir() + "/reg";
    const std::string second = ovtest::TestDir() + "/reg2";
    for (const std::string& root : {second, first}) {
        pf::SetRegistryRoot(root);
        ASSERT_EQ(pf::RegistryOpenKey(pf::kHiveCurrentUser, "App\\Settings", true), pf::kErrorSuccess);
    }
    pf::RegistryStoreCalls switching = pf::RegistryStoreProvider().Host();
    switching.lock = &LockThenSwitchRoot;
    {
        pf::ScopedProvider fake(pf::RegistryStoreProvider(), switching);
        gRootAfterLock = second;
        EXPECT_EQ(Set("Width", "640"), pf::kErrorSuccess);
        gRootAfterLock = first;
        EXPECT_EQ(pf::RegistryOpenKey(pf::kHiveCurrentUser, "App\\Made", true), pf::kErrorSuccess);
        gRootAfterLock.clear();
    }
    pf::SetRegistryRoot(first);
    EXPECT_EQ(Get("Width"), "640");  // where the lock was taken
    pf::SetRegistryRoot(second);
    EXPECT_EQ(Get("Width"), "<none>");
    EXPECT_EQ(pf::RegistryOpenKey(pf::kHiveCurrentUser, "App\\Made", false), pf::kErrorSuccess);
    pf::SetRegistryRoot(first);
    EXPECT_EQ(pf::RegistryOpenKey(pf::kHiveCurrentUser, "App\\Made", false), pf::kErrorFileNotFound);
}

// A store this user may read but not write: another user's (a child that
// drops root), or a read-only folder (a child that is no root). Reading
// needs only read access, with the lock file there or never made; writing
// is still refused. The child answers 0 when all of that holds.
int ReadOnlyStoreReader(const std::string& store) {
    if (::getuid() == 0) {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) return 10;
    } else {
        for (const auto& e : fs::recursive_directory_iterator(store))
            fs::permissions(e.path(), fs::perms::owner_write, fs::perm_options::remove);
        fs::permissions(store, fs::perms::owner_write, fs::perm_options::remove);
    }
    pf::RegistryValue v;
    if (pf::RegistryQueryValue(pf::kHiveCurrentUser, "App\\Settings", "Width", &v) != pf::kErrorSuccess)
        return 1;
    if (std::string(v.data.begin(), v.data.end()) != "640") return 2;
    if (pf::RegistryOpenKey(pf::kHiveCurrentUser, "App\\Settings", false) != pf::kErrorSuccess) return 3;
    const std::vector<uint8_t> bytes{'8'};
    if (pf::RegistrySetValue(pf::kHiveCurrentUser, "App\\Settings", "Width", 1, bytes) == pf::kErrorSuccess)
        return 4;
    return 0;
}

TEST_F(RegistryStore, AStoreThisUserCannotWriteCanBeRead) {
    for (const bool lockFileMade : {true, false}) {
        SCOPED_TRACE(lockFileMade ? "lock file made" : "no lock file");
        // A folder every user may pass through, as another user's home is.
        std::string dir = "/tmp/ovcore-regXXXXXX";
        ASSERT_NE(::mkdtemp(dir.data()), nullptr);
        fs::permissions(dir, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                 fs::perms::others_read | fs::perms::others_exec);
        const std::string store = dir + "/reg";
        pf::SetRegistryRoot(store);
        ASSERT_EQ(pf::RegistryOpenKey(pf::kHiveCurrentUser, "App\\Settings", true), pf::kErrorSuccess);
        ASSERT_EQ(Set("Width", "640"), pf::kErrorSuccess);
        if (!lockFileMade) fs::remove(store + "/store.lock");
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) ::_exit(ReadOnlyStoreReader(store));
        int status = 0;
        ASSERT_EQ(ovtest::WaitForChild(child, &status), child);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
        EXPECT_EQ(fs::exists(store + "/store.lock"), lockFileMade);
        for (const auto& e : fs::recursive_directory_iterator(dir))
            if (e.is_directory()) fs::permissions(e.path(), fs::perms::owner_all, fs::perm_options::add);
        fs::remove_all(dir);
    }
}

TEST_F(RegistryStore, TheDefaultRootIsTheUsersConfigurationFolder) {
    pf::SetRegistryRoot("");
    const char* config = std::getenv("XDG_CONFIG_HOME");
    const char* home = std::getenv("HOME");
    const std::string expected = config && *config
                                     ? ovtest::Cat({config, "/ovcore/registry"})
                                     : ovtest::Cat({home && *home ? home : ".", "/.config/ovcore/registry"});
    EXPECT_EQ(pf::RegistryRoot(), expected);
}

}  // namespace OVTEST_FILE
}  // namespace
