// The file utilities over a temporary drive T: the temporary-files directory
// and its names, the entry and parent walks, unique names, the file search,
// the access-denied message and the companion-application lookup.
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "ovcore/filesys/ADirLocator.h"
#include "ovcore/filesys/AFileLocator.h"
#include "ovcore/filesys/FSutils.h"
#include "ovcore/filesys/SharedStorage.h"
#include "ovcore/lists/COvList.h"
#include "ovcore/objsys/AObjDoc.h"
#include "ovcore/platform/Files.h"
#include "ovcore/platform/HostNames.h"
#include "ovcore/runtime/RuntimeHooks.h"
#include "ovcore/runtime/UIThreadSafeInstalls.h"
#include "ovcore/runtime/XError.h"

#include "Deadline.h"
#include "FakeTime.h"
#include "FileFaults.h"
#include "TestSupport.h"

namespace fs = std::filesystem;

namespace {
namespace OVTEST_FILE {

// The tests build small trees below a host directory mapped as T:, run the file utilities on them
// and compare paths, call sequences and raised codes. Callbacks receive a recorder's address
// through the refCon argument and write down what each walk passes them, optionally stopping or
// raising on a chosen call. Many tests take a memory count before the work and compare it
// afterwards, so a locator or listing left behind fails them. Hooks for the dialog, texts,
// registry, host name and clock replace the system's answers, and they are process-wide, so each
// is put back after use.
std::string Full(const AFileSystemLocator* locator) {
    char path[1024] = "";
    return locator->GetFullPath(path, sizeof path);
}

class FSutils : public ::testing::Test {
protected:
    // T: must be mapped before any locator is used, since all the locators here name paths on that
    // drive.
    void SetUp() override {
        ovtest::BringUpMemory();  // the value-type table starts empty in each test
        root = ovtest::TestDir();
        ovcore::platform::MapDrive('T', root);
        ADirLocator::SetManufacturer(nullptr);
        AFileLocator::SetManufacturer(nullptr);
        SetDefaultFileCreator(0x4F564344);  // listings stamp each entry with it
    }
    // The temporary directory, the storage emulation and the drive mapping all outlive the
    // fixture, so each is undone here, even for tests that never set them.
    void TearDown() override {
        DisposeFSTempDir();
        QuarnEmulation(0);
        ovcore::platform::MapDrive('T', "");
    }
    // Parent directories are made as needed, and rel is written with forward slashes because it
    // goes straight to the host. An existing file is cut back to the single byte.
    void Touch(const std::string& rel) {
        fs::create_directories((fs::path(root) / rel).parent_path());
        std::ofstream(fs::path(root) / rel) << "x";
    }
    // A new locator of T:\<rel>, owned by the caller.
    ADirLocator* Dir(const std::string& rel) {
        fs::create_directories(fs::path(root) / rel);
        ADirLocator* dir = ADirLocator::New();
        std::string path = "T:\\" + rel;
        size_t sep = path.rfind('\\');
        dir->Set(path.substr(0, sep == 2 ? 3 : sep).c_str(), path.c_str() + sep + 1);
        return dir;
    }
    std::string root;
};

// ---- temporary files ----

TEST_F(FSutils, TempFileNames) {
    // The library takes ownership of this locator, so it is passed without a DirLocatorPtr;
    // TearDown has it disposed.
    SetFSTempDir(Dir("tmp"));
    ASSERT_TRUE(HasFSTempDir());
    FileLocatorPtr file(AFileLocator::New());
    struct Case {
        std::string prefix;
        std::string name;
    };
    const Case cases[] = {
        {"", "tmp"},
        {"log", "log"},
        {std::string(300, 'p'), std::string(255, 'p')},  // kept to 255 characters
    };
    for (const Case& c : cases) {
        // The function takes a writable char pointer, so each case hands it a copy of its own.
        std::string prefix = c.prefix;
        // The answer is the caller's own locator, filled in, and not a new one to dispose.
        EXPECT_EQ(GetTempFile(prefix.data(), false, 0, file.get()), file.get());
        EXPECT_EQ(Full(file.get()), "T:\\tmp\\" + c.name);
    }
    EXPECT_EQ(GetTempFile(nullptr, false, 0, file.get()), file.get());
    EXPECT_EQ(Full(file.get()), "T:\\tmp\\tmp");
    EXPECT_FALSE(fs::exists(fs::path(root) / "tmp" / "tmp"));  // nothing is created

    // Numbered names in one second differ: seconds plus a counter, mod 100000.
    std::string first, second;
    {
        // A fixed clock puts both calls in the same second, so only the counter can make the names
        // differ.
        const ovtest::FixedWallClock clock(1234567);
        char empty[] = "";
        GetTempFile(empty, true, 0, file.get());
        first = Full(file.get());
        GetTempFile(empty, true, 0, file.get());
        second = Full(file.get());
    }
    // The text T:\tmp\tmp is 10 characters long, so whatever follows position 10 is the number.
    ASSERT_EQ(first.substr(0, 10), "T:\\tmp\\tmp");
    ASSERT_EQ(second.substr(0, 10), "T:\\tmp\\tmp");
    const long n1 = std::stol(first.substr(10)), n2 = std::stol(second.substr(10));
    // The modulus covers the wrap, where 99999 is followed by 0.
    EXPECT_EQ(n2, (n1 + 1) % 100000);
    // The seconds contribute 1234567 % 100000 = 34567. Taking that off, with 100000 added to stay
    // above zero, leaves the counter's share: 34570 gives 3, and 10 gives 65443. The counter's
    // start is not fixed, so only its range below 65536 is checked.
    EXPECT_EQ((n1 - 1234567 % 100000 + 100000) % 100000 < 65536, true);
}

TEST_F(FSutils, TempFileOnAShareableVolumeCarriesTheComputerName) {
    SetFSTempDir(Dir("tmp"));
    QuarnEmulation(4096);  // every volume counts as shared storage
    char host[256] = "";
    // One byte is held back and the buffer starts zeroed, so the name is terminated even if it is
    // cut.
    ASSERT_EQ(gethostname(host, sizeof host - 1), 0);
    FileLocatorPtr file(AFileLocator::New());
    char prefix[] = "p";
    GetTempFile(prefix, true, 0, file.get());
    // Seven characters, T:\tmp\, come before the file name.
    const std::string name = Full(file.get()).substr(7);
    // Longer than the one-letter prefix plus the host name means at least one digit stands between
    // them.
    ASSERT_GT(name.size(), std::strlen(host) + 1);
    EXPECT_EQ(name.substr(name.size() - std::strlen(host)), host);
    // Not numbered: no number and no computer name.
    GetTempFile(prefix, false, 0, file.get());
    EXPECT_EQ(Full(file.get()), "T:\\tmp\\p");
}

TEST_F(FSutils, TempFileNamesCarryWhatTheSystemCallsTheComputer) {
    SetFSTempDir(Dir("tmp"));
    QuarnEmulation(4096);                // every volume counts as shared storage
    // The lambdas below must convert to plain function pointers and so cannot capture; a static
    // variable lets each case change what they answer.
    static const char* gName = nullptr;  // null: the system does not tell
    constexpr ovcore::platform::HostNamesCalls kFake{[](std::string* out) {
                                                         if (gName) *out = gName;
                                                         return gName != nullptr;
                                                     },
                                                     [](std::string*) { return false; }};
    // The fake calls stay in place until this object goes out of scope, which ends with the test.
    ovcore::platform::ScopedProvider names(ovcore::platform::HostNamesProvider(), kFake);
    // A name the system refuses to tell and one it tells as empty must both leave the file name
    // ending in its number.
    const struct {
        const char* computer;
        const char* suffix;
    } cases[] = {{"build-07", "build-07"}, {nullptr, ""}, {"", ""}};
    FileLocatorPtr file(AFileLocator::New());
    for (const auto& c : cases) {
        gName = c.computer;
        char prefix[] = "p";
        GetTempFile(prefix, true, 0, file.get());
        const std::string name = Full(file.get()).substr(7);  // after "T:\tmp\"
        ASSERT_GT(name.size(), std::strlen(c.suffix) + 1) << name;
        // What lies between the prefix letter and the suffix must be all digits. For
        // p34567build-07, 14 characters with a suffix of 8, this takes 14 - 1 - 8 = 5 characters
        // from position 1: 34567.
        const std::string number = name.substr(1, name.size() - 1 - std::strlen(c.suffix));
        EXPECT_EQ(name.front(), 'p') << name;
        EXPECT_EQ(number.find_first_not_of("0123456789"), std::string::npos) << name;
        EXPECT_EQ(name.substr(name.size() - std::strlen(c.suffix)), c.suffix) << name;
    }
}

TEST_F(FSutils, TempDirectoryIsOwnedAndItsAbsenceFatal) {
    const ovtest::MemCounts before = ovtest::MemNow();
    {
        // While this object lives a fatal assertion is recorded and the call returns, so the test
        // can look at the null answer. The inner scope ends it, and the file locator, before
        // memory is compared.
        ovtest::RecordingFatal fatal;
        FileLocatorPtr file(AFileLocator::New());
        EXPECT_FALSE(HasFSTempDir());
        EXPECT_EQ(GetTempFile(nullptr, true, 0, file.get()), nullptr);
        EXPECT_EQ(fatal.LastMessage(), "Assertion failed: sTempFileDir != NULL");
        SetFSTempDir(Dir("one"));
        SetFSTempDir(Dir("two"));  // the first is disposed
        GetTempFile(nullptr, false, 0, file.get());
        EXPECT_EQ(Full(file.get()), "T:\\two\\tmp");
        DisposeFSTempDir();
        EXPECT_FALSE(HasFSTempDir());
        DisposeFSTempDir();  // twice is harmless
        // The single fatal is the request made without a directory; replacing the directory and
        // disposing it twice add none.
        EXPECT_EQ(fatal.Count(), 1u);
    }
    EXPECT_EQ(ovtest::MemNow(), before);
}

// ---- entry walks ----

struct Call {
    // Paths are kept as text because the walk disposes the locators it makes, so the pointers
    // would not outlive the callback.
    std::string parent, item, name;
    int kind, index;
    // Compares all five members, which lets a whole vector of calls be checked against an expected
    // one.
    bool operator==(const Call&) const = default;
};
// Lets a failed comparison print the calls in readable form.
std::ostream& operator<<(std::ostream& os, const Call& c) {
    return os << "{" << c.parent << ", " << c.item << ", " << c.name << ", " << c.kind << ", " << c.index
              << "}";
}

struct Recorder {
    // Calls are counted from 1 once stored, so the default of -1 for the two settings below never
    // matches.
    std::vector<Call> calls;
    int stopAt = -1;   // answer nonzero on this call
    int raiseAt = -1;  // raise `code` on this call
    const char* code = nullptr;
};

unsigned char Record(ADirLocator* parent, AFileSystemLocator* item, char* name, dirEntryType_t kind,
                     unsigned long, unsigned long, int index, long refCon) {
    // The recorder's address travels through the walk as a long, which relies on a long being wide
    // enough for a pointer.
    auto* r = reinterpret_cast<Recorder*>(refCon);
    // Stored before any raise or stop, so the call that ends a walk is counted too. The parent is
    // null at the top of a chain walk.
    r->calls.push_back({parent ? Full(parent) : "null", item ? Full(item) : "null", name, kind, index});
    const int n = static_cast<int>(r->calls.size());
    // The unary plus is what raises the XError; building one alone does not.
    if (n == r->raiseAt) +XError(r->code, 0);
    return n == r->stopAt;
}

TEST_F(FSutils, EntryWalksSelectKindsAndStop) {
    Touch("w/a.txt");
    Touch("w/b.txt");
    fs::create_directories(fs::path(root) / "w" / "sub");
    DirLocatorPtr dir(Dir("w"));
    const ovtest::MemCounts before = ovtest::MemNow();
    struct Case {
        int files, dirs, stopAt;
        size_t calls;
        unsigned char answer;
    };
    // The directory holds two files and one subdirectory. Files only gives 2 calls, directories
    // only 1, both 3, and neither 0. The last two rows stop on call 1 and call 2, and the
    // callback's nonzero answer becomes the walk's answer.
    const Case cases[] = {
        {1, 0, -1, 2, 0}, {0, 1, -1, 1, 0}, {1, 1, -1, 3, 0},
        {0, 0, -1, 0, 0}, {1, 1, 1, 1, 1},  {1, 0, 2, 2, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.files << c.dirs << c.stopAt);
        Recorder r;
        r.stopAt = c.stopAt;
        EXPECT_EQ(ForEachItemInDir(dir.get(), Record, reinterpret_cast<long>(&r), c.files, c.dirs), c.answer);
        ASSERT_EQ(r.calls.size(), c.calls);
        for (size_t i = 0; i < r.calls.size(); ++i) {
            // The index counts the entries handed to the callback, not those listed: with files
            // left out, sub still gets index 0.
            EXPECT_EQ(r.calls[i].index, static_cast<int>(i));
            EXPECT_EQ(r.calls[i].parent, "T:\\w");
            EXPECT_EQ(r.calls[i].item, "T:\\w\\" + r.calls[i].name);
            EXPECT_EQ(r.calls[i].kind, r.calls[i].name == "sub" ? 2 : 1);
        }
    }
    // The two narrower walks must choose and number entries just as the general one does with a
    // single kind switched on.
    Recorder files, dirs;
    ForEachFile(dir.get(), Record, reinterpret_cast<long>(&files));
    ForEachSubDir(dir.get(), Record, reinterpret_cast<long>(&dirs));
    ASSERT_EQ(files.calls.size(), 2u);
    EXPECT_EQ(files.calls[1].index, 1);
    ASSERT_EQ(dirs.calls.size(), 1u);
    EXPECT_EQ(dirs.calls[0].name, "sub");
    EXPECT_EQ(ovtest::MemNow(), before);
}

// A walk given no callback is refused before it reads the directory.
TEST_F(FSutils, WalksWithoutACallbackAreRefused) {
    Touch("n/a.txt");
    DirLocatorPtr dir(Dir("n"));
    // The callback-typed nulls select which ForEachItemInDir is called; the two forms report the
    // same method name.
    const std::pair<const char*, std::function<void()>> walks[] = {
        {"ForEachDirInChain", [&] { ForEachDirInChain(dir.get(), nullptr, 0); }},
        {"ForEachItemInDir", [&] { ForEachItemInDir(dir.get(), ForEachItemProc{}, 0, true, true); }},
        {"ForEachFile", [&] { ForEachFile(dir.get(), nullptr, 0); }},
        {"ForEachSubDir", [&] { ForEachSubDir(dir.get(), nullptr, 0); }},
        {"ForEachItemInDir", [&] { ForEachItemInDir(dir.get(), ForEachSimpleProc{}, 0, 0); }},
    };
    for (const auto& [method, walk] : walks) {
        // The code alone would be the same for every walk, so the methodName parameter is checked
        // as well, to show which of them refused.
        const XError e = ovtest::Caught(walk);
        EXPECT_STREQ(e.GetCode(), "CORE_PTR_IS_NULL") << method;
        EXPECT_EQ(ovtest::StrParm(e, e.GetTopLevel(), "methodName"), method);
    }
}

TEST_F(FSutils, EntryWalkDropsMissingFilesAndRaisesOtherErrorsWithNothingLeft) {
    Touch("e/a");
    Touch("e/b");
    Touch("e/c");
    DirLocatorPtr dir(Dir("e"));
    const ovtest::MemCounts before = ovtest::MemNow();
    struct Case {
        const char* code;
        std::string raised;
        size_t calls;
    };
    // The error is raised on the second of three entries. The first two codes count as an entry
    // that vanished or cannot be named, so the walk goes on to the third and nothing is raised.
    // Access denied ends the walk after two calls and reaches the caller.
    const Case cases[] = {
        {"DISK_FILE_NOT_FOUND", "", 3},
        {"DISK_INVALID_FILENAME_SYNTAX", "", 3},
        {"DISK_ACCESS_DENIED", "DISK_ACCESS_DENIED", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        Recorder r;
        r.raiseAt = 2;
        r.code = c.code;
        // RaisedCode answers an empty string when nothing was raised, which is what the first two
        // rows expect.
        EXPECT_EQ(ovtest::RaisedCode([&] { ForEachFile(dir.get(), Record, reinterpret_cast<long>(&r)); }),
                  c.raised);
        EXPECT_EQ(r.calls.size(), c.calls);
        EXPECT_EQ(ovtest::MemNow(), before);  // the entry's locator and the listing
    }
}

unsigned char RecordType(ADirLocator*, AFileSystemLocator*, char* name, dirEntryType_t kind, unsigned long,
                         unsigned long fileType, int, long refCon) {
    // The map is keyed by name, so the order of the listing does not matter. A directory would be
    // stored with type 0.
    auto* types = reinterpret_cast<std::map<std::string, unsigned long>*>(refCon);
    (*types)[name] = kind == kDirEntryFile ? fileType : 0;
    return 0;
}

// A pipe that no one writes is listed, with the type of a plain file, and the
// walk ends: its type is never read from it.
TEST_F(FSutils, EntryWalksEndOverAPipe) {
    Touch("p/a.txt");
    Touch("p/noext");
    // Opening a pipe for reading blocks until someone opens it for writing, so a walk that looked
    // into the file for its type would hang here.
    ASSERT_EQ(::mkfifo((fs::path(root) / "p" / "pipe").c_str(), 0666), 0);
    DirLocatorPtr dir(Dir("p"));
    std::map<std::string, unsigned long> files, all;
    {
        // Turns such a hang into a failure with this text in place of a test run that never ends.
        ovtest::Deadline deadline("walks over a directory holding a pipe");
        EXPECT_EQ(ForEachFile(dir.get(), RecordType, reinterpret_cast<long>(&files)), 0);
        EXPECT_EQ(ForEachItemInDir(dir.get(), RecordType, reinterpret_cast<long>(&all), true, true), 0);
    }
    const std::map<std::string, unsigned long> expected = {
        {"a.txt", 0x54455854}, {"noext", 0x4F547266}, {"pipe", 0x4F547266}};  // 'TEXT', 'OTrf'
    EXPECT_EQ(files, expected);
    // The directory has no subdirectories, so asking for both kinds gives the same map as files
    // alone.
    EXPECT_EQ(all, expected);
}

struct SimpleRecorder {
    std::vector<std::string> seen;
    // The count is at least 1 when compared, so 0 means never stop.
    size_t stopAt = 0;
    const char* raise = nullptr;
};

unsigned char RecordSimple(AFileLocator* file, ADirLocator* dir, long refCon1, long refCon2) {
    auto* r = reinterpret_cast<SimpleRecorder*>(refCon1);
    // Each walk passes 7 as its second reference value, which shows that both values reach the
    // callback unchanged.
    EXPECT_EQ(refCon2, 7);
    // Exactly one of the two locators is given per entry, and which one tells a file from a
    // directory.
    EXPECT_NE(file == nullptr, dir == nullptr);
    r->seen.push_back(file ? "f " + Full(file) : "d " + Full(dir));
    if (r->raise) +XError(r->raise, 0);
    return r->seen.size() == r->stopAt;
}

TEST_F(FSutils, SimpleWalkReusesItsLocatorsAndRaisesEveryError) {
    Touch("s/f");
    fs::create_directories(fs::path(root) / "s" / "d");
    DirLocatorPtr dir(Dir("s"));
    const ovtest::MemCounts before = ovtest::MemNow();
    SimpleRecorder all;
    EXPECT_EQ(ForEachItemInDir(dir.get(), RecordSimple, reinterpret_cast<long>(&all), 7), 0);
    // The order of a directory listing is not fixed, so the entries are sorted before they are
    // compared.
    std::sort(all.seen.begin(), all.seen.end());
    EXPECT_EQ(all.seen, (std::vector<std::string>{"d T:\\s\\d", "f T:\\s\\f"}));

    SimpleRecorder first;
    // Either entry may come first, so only the number of calls is checked.
    first.stopAt = 1;
    EXPECT_EQ(ForEachItemInDir(dir.get(), RecordSimple, reinterpret_cast<long>(&first), 7), 1);
    EXPECT_EQ(first.seen.size(), 1u);

    SimpleRecorder failing;
    failing.raise = "DISK_FILE_NOT_FOUND";  // not dropped here
    EXPECT_EQ(ovtest::RaisedCode(
                  [&] { ForEachItemInDir(dir.get(), RecordSimple, reinterpret_cast<long>(&failing), 7); }),
              "DISK_FILE_NOT_FOUND");
    // The raise ended the walk on its first entry, unlike ForEachFile, which goes on after this
    // same code.
    EXPECT_EQ(failing.seen.size(), 1u);
    EXPECT_EQ(ovtest::MemNow(), before);
}

// ---- the chain of parents ----

TEST_F(FSutils, ChainWalkGoesUpToTheTopAndDisposesWhatItMade) {
    DirLocatorPtr dir(Dir("a\\b"));
    const ovtest::MemCounts before = ovtest::MemNow();
    Recorder all;
    // A walk that reaches the top answers 1, the same as one stopped by its callback, so the
    // answer does not tell the two apart.
    EXPECT_EQ(ForEachDirInChain(dir.get(), Record, reinterpret_cast<long>(&all)), 1);
    // Steps are numbered from 1 here, while the entry walks count from 0. The top has no parent,
    // and its name is not prescribed: it is copied from the recorded call, with the size check
    // keeping the index in range when the walk was shorter.
    const std::vector<Call> expected = {
        {"T:\\a", "T:\\a\\b", "b", 2, 1},
        {"T:\\", "T:\\a", "a", 2, 2},
        {"null", "T:\\", all.calls.size() == 3 ? all.calls[2].name : "", 2, 3},
    };
    EXPECT_EQ(all.calls, expected);
    EXPECT_EQ(ovtest::MemNow(), before);

    // Stopped by an answer or by an error at each step: nothing is left.
    for (int at = 1; at <= 3; ++at) {
        SCOPED_TRACE(at);
        Recorder stop;
        stop.stopAt = at;
        EXPECT_EQ(ForEachDirInChain(dir.get(), Record, reinterpret_cast<long>(&stop)), 1);
        EXPECT_EQ(stop.calls.size(), static_cast<size_t>(at));
        Recorder raise;
        raise.raiseAt = at;
        raise.code = "DISK_FILE_NOT_FOUND";
        EXPECT_EQ(
            ovtest::RaisedCode([&] { ForEachDirInChain(dir.get(), Record, reinterpret_cast<long>(&raise)); }),
            "DISK_FILE_NOT_FOUND");
        EXPECT_EQ(ovtest::MemNow(), before);
    }
    EXPECT_EQ(Full(dir.get()), "T:\\a\\b");  // the caller's locator is kept

    ovtest::RecordingFatal fatal;
    // The reference value is 0, so Record would crash if it were called: a null start must be
    // refused before the first callback.
    EXPECT_EQ(ForEachDirInChain(nullptr, Record, 0), 0);
    EXPECT_EQ(fatal.LastMessage(), "Assertion failed: (dirLoc)!=0");
}

// ---- unique names ----

TEST_F(FSutils, UniqueNames) {
    struct Case {
        std::vector<std::string> present;  // a trailing '/' makes a directory
        std::string name, result;
        bool same;
    };
    const std::string stem30(30, 's');
    // A bare stem also counts as taken: report blocks report.txt, and report1 blocks report1.txt,
    // so the answer moves on to 2. In .txt the stem is empty and the number comes first. The last
    // row cuts a stem of 30 characters to 24 before adding the number, giving 24 + 1 + 4 = 29
    // characters.
    const Case cases[] = {
        {{}, "report.txt", "report.txt", true},
        {{"report.txt"}, "report.txt", "report1.txt", false},
        {{"report"}, "report.txt", "report1.txt", false},
        {{"report/"}, "report.txt", "report1.txt", false},
        {{"report.txt", "report1"}, "report.txt", "report2.txt", false},
        {{"report.txt", "report1.txt"}, "report.txt", "report2.txt", false},
        {{"data"}, "data", "data1", false},
        {{"abc"}, "abc", "abc1", false},  // under four characters: no extension
        {{".txt"}, ".txt", "1.txt", false},
        {{stem30 + ".txt"}, stem30 + ".txt", std::string(24, 's') + "1.txt", false},
    };
    int k = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case gets its own directory, u0, u1 and so on, so files of one case cannot block
        // names in another.
        const std::string rel = ovtest::Cat({"u", std::to_string(k++)});
        fs::create_directories(fs::path(root) / rel);
        for (const std::string& p : c.present) {
            if (p.back() == '/')
                fs::create_directories(fs::path(root) / rel / p.substr(0, p.size() - 1));
            else
                Touch(rel + "/" + p);
        }
        DirLocatorPtr dir(Dir(rel));
        std::string name = c.name;
        char result[256] = "";
        // The answer is 1 only when the name asked for is returned unchanged.
        EXPECT_EQ(MakeUniqueName(dir.get(), result, name.data(), nullptr), c.same);
        EXPECT_EQ(std::string(result), c.result);
    }
}

TEST_F(FSutils, UniqueNameIsFreeInTheOtherDirectoryTooAndStaysInItsBuffer) {
    // Neither directory alone leads to 2: x.doc is taken in the first and x1.doc in the second, so
    // a number must be free in both.
    Touch("one/x.doc");
    Touch("two/x1.doc");
    DirLocatorPtr one(Dir("one")), two(Dir("two"));
    const ovtest::MemCounts before = ovtest::MemNow();
    char name[] = "x.doc";
    char result[256];
    EXPECT_EQ(MakeUniqueName(one.get(), result, name, two.get()), 0);
    EXPECT_STREQ(result, "x2.doc");

    // A name that does not fit a name's 255 characters is cut, not copied past.
    std::string longName(400, 'n');
    // A name of 255 characters and its NUL fill bytes 0 to 255; byte 256 is a guard that must keep
    // its mark.
    char bounded[257];
    std::memset(bounded, '#', sizeof bounded);
    // The answer is 0 although nothing was in the way, because the cut name is no longer the one
    // asked for.
    EXPECT_EQ(MakeUniqueName(one.get(), bounded, longName.data(), nullptr), 0);
    EXPECT_EQ(std::string(bounded), std::string(255, 'n'));
    EXPECT_EQ(bounded[256], '#');
    // The name answered is the one checked: the cut name is taken.
    Touch("one/" + std::string(255, 'n'));
    EXPECT_EQ(MakeUniqueName(one.get(), bounded, longName.data(), nullptr), 0);
    // Once a number is needed the stem is cut to 24 characters, so the answer is far shorter than
    // the 255 that were taken.
    EXPECT_EQ(std::string(bounded), std::string(24, 'n') + "1");
    EXPECT_EQ(ovtest::MemNow(), before);
}

// ---- file search ----

TEST_F(FSutils, SearchFindsTheHoldingDirectoryDepthFirst) {
    Touch("t/x/y/needle.txt");
    Touch("t/top.txt");
    fs::create_directories(fs::path(root) / "t" / "empty");
    DirLocatorPtr dir(Dir("t"));
    const ovtest::MemCounts before = ovtest::MemNow();
    struct Case {
        const char* name;
        const char* found;  // null: none
    };
    const Case cases[] = {
        {"needle.txt", "T:\\t\\x\\y"},
        {"top.txt", "T:\\t"},
        {"Needle.txt", nullptr},  // case counts
        {"y", nullptr},           // directories are no hits
        {"missing", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string name = c.name;
        // The answer is the directory holding the file, not the file itself. A hit at the start
        // directory returns the caller's own locator; a hit further down returns a new one that
        // the caller must dispose.
        ADirLocator* found = OVSearchFile(dir.get(), name.data(), 0);
        if (!c.found) {
            EXPECT_EQ(found, nullptr);
            continue;
        }
        ASSERT_NE(found, nullptr);
        EXPECT_EQ(Full(found), c.found);
        // Disposing the start locator here would free it a second time when its DirLocatorPtr
        // goes.
        if (found != dir.get())
            found->Dispose();
        else
            EXPECT_STREQ(c.found, "T:\\t");
    }
    EXPECT_EQ(ovtest::MemNow(), before);
}

TEST_F(FSutils, SearchEndsInALoopOfLinksAndOnAnUnreadableDirectory) {
    fs::create_directories(fs::path(root) / "l");
    // The link points back to its own directory, so l\again\again and so on could be followed
    // without end. The search must still finish and answer null.
    fs::create_directory_symlink(fs::path(root) / "l", fs::path(root) / "l" / "again");
    DirLocatorPtr dir(Dir("l"));
    DirLocatorPtr missing(ADirLocator::New());
    // No such directory is made on the host, so this search starts from a folder that cannot be
    // listed.
    missing->Set("T:\\", "nothing");
    const ovtest::MemCounts before = ovtest::MemNow();
    char name[] = "absent";
    EXPECT_EQ(OVSearchFile(dir.get(), name, 0), nullptr);
    EXPECT_EQ(OVSearchFile(missing.get(), name, 0), nullptr);
    EXPECT_EQ(ovtest::MemNow(), before);
}

// A listing that fails (no descriptor left, a device error) raises, from
// ReadDir, the walks and the search alike, rather than pass for an empty
// folder and answer "not found" for a file that is there; a missing folder
// still lists as empty. Table: each failing listing, at the top or one level
// down.
TEST_F(FSutils, AListingThatFailsRaisesAndIsNoEmptyFolder) {
    // The file lies one level down, so the search makes two listings: s first, then sub.
    Touch("s/sub/needle.txt");
    DirLocatorPtr dir(Dir("s"));
    const ovtest::MemCounts before = ovtest::MemNow();
    struct Case {
        int error;
        // For EAGAIN no particular code is expected, only that something is raised.
        const char* code;
    } cases[] = {{EMFILE, "DISK_TOO_MANY_OPEN"}, {EIO, "DISK_IO_ERROR"}, {EAGAIN, nullptr}};
    for (const Case& c : cases) {
        for (const int32_t n : {1, 2}) {
            SCOPED_TRACE(testing::Message() << c.error << " listing " << n);
            char name[] = "needle.txt";
            // The fault hits the n-th listing: 1 fails at the start directory, 2 in the
            // subdirectory.
            ovtest::ScopedFileFault fault(ovtest::kFileOpReadDir, n, c.error);
            const XError e = ovtest::Caught([&] { (void)OVSearchFile(dir.get(), name, 0); });
            EXPECT_NE(e.GetCode(), nullptr);
            if (c.code) {
                EXPECT_TRUE(e.FindCode(c.code)) << e.GetCode();
            }
        }
        ovtest::ScopedFileFault fault(ovtest::kFileOpReadDir, 1, c.error);
        EXPECT_NE(ovtest::RaisedCode([&] {
                      // If the listing wrongly succeeded, the list and its items would still be
                      // disposed, so the later memory check would not fail as well.
                      COvList* l = dir->ReadDir();
                      l->DisposeItems();
                      l->Dispose();
                  }),
                  "");
    }
    // A folder the host may not read is no directory to enter: it lists as
    // empty, at the top or one level down, and the search goes on past it.
    for (const int32_t n : {1, 2}) {
        SCOPED_TRACE(testing::Message() << "EACCES listing " << n);
        char name[] = "needle.txt";
        ovtest::ScopedFileFault fault(ovtest::kFileOpReadDir, n, EACCES);
        ADirLocator* notFound = nullptr;
        // The file lies in or below the folder that cannot be read, so the right outcome is a null
        // answer with nothing raised.
        EXPECT_EQ(ovtest::RaisedCode([&] { notFound = OVSearchFile(dir.get(), name, 0); }), "");
        EXPECT_EQ(notFound, nullptr);
    }
    EXPECT_EQ(ovtest::MemNow(), before);
    // Without a fault the same search finds the file; a missing folder is empty.
    char name[] = "needle.txt";
    // Shows that the null answers above came from the faults and not from a file that could never
    // be found.
    ADirLocator* found = OVSearchFile(dir.get(), name, 0);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(Full(found), "T:\\s\\sub");
    found->Dispose();
    DirLocatorPtr missing(ADirLocator::New());
    missing->Set("T:\\", "nothing");
    // A missing folder gives an empty list and not null, and the caller still has to dispose it.
    COvList* empty = missing->ReadDir();
    EXPECT_EQ(empty->GetNumItems(), 0);
    empty->Dispose();
}

// ---- messages ----

struct Dialog {
    std::string msg, buttons, file;
    // The starting values differ from what the test expects, 1, 0 and 1 with no help text, so a
    // dialog that was never shown cannot pass.
    int defbut = 0, icon = -1, cleanup = -1;
    bool help = true;
} gDialog;

// Stands in for the real dialog: it copies the texts, since the pointers may not last beyond the
// call, and answers 1 without waiting for a user.
int16_t RecordDialog(char* msg, char* buttons, int16_t defbut, UIicon_t icon, char* help,
                     unsigned char cleanup, char* file) {
    gDialog = {msg, buttons, file, defbut, icon, cleanup, help != nullptr};
    return 1;
}

const char* Shout(const char* key) {
    // One static buffer serves every call, so a returned text lasts only until the next. The
    // message joins two translated parts, so its expected text comes out only if each is copied
    // before the next is asked for.
    static std::string text;
    text = std::string("<") + key + ">";
    return text.c_str();
}

TEST_F(FSutils, AccessDeniedMessage) {
    // The previous dialog is kept and put back at the end of the test.
    UIDialogProc saved = InstallUIdialog(RecordDialog);
    FileLocatorPtr file(AFileLocator::New());
    file->Set("T:\\dir", "locked.txt");
    AccessDeniedExcMsg(file.get());
    EXPECT_EQ(gDialog.msg, "Access denied to: T:\\dir\\locked.txt\nChanges will not be saved.");
    EXPECT_EQ(gDialog.buttons, "OK");
    EXPECT_EQ(gDialog.defbut, 1);
    EXPECT_EQ(gDialog.icon, 0);
    EXPECT_FALSE(gDialog.help);
    EXPECT_EQ(gDialog.cleanup, 1);
    EXPECT_EQ(gDialog.file, "FSutils.cpp");

    // A path past a name's 255 characters is named whole.
    const std::string deep = ovtest::Cat({"T:\\", std::string(200, 'd'), "\\", std::string(100, 'e')});
    file->Set(deep.c_str(), "locked.txt");
    AccessDeniedExcMsg(file.get());
    EXPECT_EQ(gDialog.msg,
              ovtest::Cat({"Access denied to: ", deep, "\\locked.txt\nChanges will not be saved."}));

    UserTextProc oldText = SetUserTextHook(Shout);  // each fixed part is translated
    // With no locator the path part is left empty, and the two fixed parts still make up the
    // message.
    AccessDeniedExcMsg(nullptr);
    SetUserTextHook(oldText);
    InstallUIdialog(saved);
    EXPECT_EQ(gDialog.msg, "<Access denied to: ><\nChanges will not be saved.>");
    EXPECT_EQ(gDialog.buttons, "<OK>");
}

// ---- companion applications ----

std::map<std::string, std::string> gRegistry;  // "root|key|value" -> text

// Looks the value up under root, key and value name joined by bars. A miss returns false and
// leaves the buffer alone; a hit is cut to the buffer's size. An empty value name gives a key
// ending in a bar, as in the App Paths entry below.
bool ReadRegistry(int root, const char* key, const char* valueName, char* value, int32_t size) {
    auto it = gRegistry.find(std::to_string(root) + "|" + key + "|" + valueName);
    if (it == gRegistry.end()) return false;
    std::snprintf(value, static_cast<size_t>(size), "%s", it->second.c_str());
    return true;
}

TEST_F(FSutils, CompanionApplications) {
    char path[260] = "unchanged";
    char name[256] = "unchanged";
    EXPECT_EQ(ApplicationLocation(2, path), 0);  // no registry: nothing is installed
    EXPECT_STREQ(path, "unchanged");

    RegistryStringReader saved = SetRegistryStringReader(ReadRegistry);
    // Only two applications are registered. One is described by a directory and a file name to be
    // joined, the other by a full path under the empty value name.
    gRegistry = {
        {"1|SOFTWARE\\Orunsoft\\Picture Viewer|InstallDir", "C:\\Apps\\Viewer"},
        {"1|SOFTWARE\\Orunsoft\\Picture Viewer|Executable", "picview.exe"},
        {"0|SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\movplay.exe|", "D:\\Movie\\movplay.exe"},
    };
    struct Case {
        int index;
        const char* path;  // null: not found
        const char* name;
    };
    // Index 1 falls through to the application that index 3 names directly and reports its name
    // too. Index 5 is answered from the App Paths entry. 2 and 6 have no entry, and 0 and 7 find
    // nothing either.
    const Case cases[] = {
        {1, "C:\\Apps\\Viewer\\picview.exe", "Picture Viewer"},  // 2 is missing, 3 answers
        {2, nullptr, nullptr},
        {3, "C:\\Apps\\Viewer\\picview.exe", "Picture Viewer"},
        {5, "D:\\Movie\\movplay.exe", "Movie Player"},
        {6, nullptr, nullptr},
        {0, nullptr, nullptr},
        {7, nullptr, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.index);
        // Both buffers are reset for each case, so a failed lookup can be seen to have written
        // nothing.
        std::strcpy(path, "unchanged");
        std::strcpy(name, "unchanged");
        EXPECT_EQ(ApplicationLocation(c.index, path), c.path != nullptr);
        // Path and name are looked up by separate calls, which must agree on whether the
        // application is found.
        EXPECT_EQ(ApplicationName(c.index, name), c.path != nullptr);
        EXPECT_STREQ(path, c.path ? c.path : "unchanged");
        EXPECT_STREQ(name, c.name ? c.name : "unchanged");
    }
    SetRegistryStringReader(saved);
}

}  // namespace OVTEST_FILE
}  // namespace
