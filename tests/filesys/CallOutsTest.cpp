// The call-outs of filesys, one row each as docs/callouts.md lists them: a
// host routine that re-enters the same object, uses another object of the
// same kind, disposes of the caller's object, or raises. Each case ends in
// the row's answer; ASan sees any freed memory. Every host routine also
// checks that it runs with no library lock held.
#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ovcore/ThreadAnnotations.h"
#include "ovcore/filesys/ADirLocator.h"
#include "ovcore/filesys/AFileLocator.h"
#include "ovcore/filesys/AVolume.h"
#include "ovcore/filesys/CoreWinDirLocator.h"
#include "ovcore/filesys/FSutils.h"
#include "ovcore/filesys/SharedStorage.h"
#include "ovcore/filesys/internal/FilesysTesting.h"
#include "ovcore/objsys/AObjDoc.h"
#include "ovcore/platform/Files.h"
#include "ovcore/runtime/UIThreadSafeInstalls.h"
#include "ovcore/runtime/XError.h"

#include "TestSupport.h"

namespace fs = std::filesystem;
namespace pf = ovcore::platform;

namespace {
namespace OVTEST_FILE {

enum class HostDoes { kReEnter, kOtherObject, kDeleteCaller, kRaise };
constexpr HostDoes kEveryCase[] = {HostDoes::kReEnter, HostDoes::kOtherObject, HostDoes::kDeleteCaller,
                                   HostDoes::kRaise};
const char* Name(HostDoes c) {
    switch (c) {
        case HostDoes::kReEnter: return "re-enter";
        case HostDoes::kOtherObject: return "other object";
        case HostDoes::kDeleteCaller: return "delete caller's object";
        case HostDoes::kRaise: return "raise";
    }
    return "";
}

// What the host routines of the running case see.
struct Host {
    HostDoes does = HostDoes::kReEnter;
    int calls = 0;
    int depth = 0;
    bool lockHeld = false;
    ADirLocator* callersDir = nullptr;  // the caller's object, for kDeleteCaller
    std::vector<std::string> names;     // what the outermost walk saw
    void Enter() {
#ifndef NDEBUG
        if (ovcore::detail::LibraryLocksHeld() != 0) lockHeld = true;
#endif
        ++calls;
    }
};
Host gHost;

[[noreturn]] void HostRaises() { throw XError("HOST_RAISED", 0); }

ADirLocator* Dir(const char* path) { return CoreWinDirLocator::New(path, ""); }

unsigned char CountChain(ADirLocator*, AFileSystemLocator*, char*, dirEntryType_t, unsigned long,
                         unsigned long, int, long) {
    ++gHost.calls;
    return false;
}
unsigned char CountItem(ADirLocator*, AFileSystemLocator*, char*, dirEntryType_t, unsigned long,
                        unsigned long, int, long) {
    ++gHost.calls;
    return false;
}
unsigned char CountSimple(AFileLocator*, ADirLocator*, long, long) {
    ++gHost.calls;
    return false;
}

// One host routine for the walks: the first call does the case's thing, the
// outermost walk records the names it is given.
template <class Again, class Other>
unsigned char HostStep(const char* name, Again again, Other other) {
    gHost.Enter();
    if (gHost.depth == 0) gHost.names.emplace_back(name);
    if (gHost.calls != 1) return false;
    switch (gHost.does) {
        case HostDoes::kReEnter:
            ++gHost.depth;
            again();
            --gHost.depth;
            break;
        case HostDoes::kOtherObject:
            ++gHost.depth;
            other();
            --gHost.depth;
            break;
        case HostDoes::kDeleteCaller:
            gHost.callersDir->Dispose();
            gHost.callersDir = nullptr;
            break;
        case HostDoes::kRaise: HostRaises();
    }
    return false;
}

unsigned char ChainStep(ADirLocator*, AFileSystemLocator* item, char* name, dirEntryType_t, unsigned long,
                        unsigned long, int, long) {
    (void)item;
    return HostStep(
        name, [] { ForEachDirInChain(gHost.callersDir, &CountChain, 0); },
        [] {
            ADirLocator* other = Dir("D:\\other\\");
            ForEachDirInChain(other, &CountChain, 0);
            other->Dispose();
        });
}

unsigned char ItemStep(ADirLocator*, AFileSystemLocator*, char* name, dirEntryType_t, unsigned long,
                       unsigned long, int, long) {
    return HostStep(
        name, [] { ForEachItemInDir(gHost.callersDir, &CountItem, 0, true, true); },
        [] {
            ADirLocator* other = Dir("D:\\other\\");
            ForEachItemInDir(other, &CountItem, 0, true, true);
            other->Dispose();
        });
}

unsigned char SimpleStep(AFileLocator* file, ADirLocator* dir, long, long) {
    char name[256] = "";
    if (file) file->GetName(name, sizeof name);
    if (dir) dir->GetName(name, sizeof name);
    return HostStep(
        name, [] { ForEachItemInDir(gHost.callersDir, &CountSimple, 0, 0); },
        [] {
            ADirLocator* other = Dir("D:\\other\\");
            ForEachItemInDir(other, &CountSimple, 0, 0);
            other->Dispose();
        });
}

// The registry reader: answers "C:\App" for every value asked.
bool OtherReader(int, const char*, const char*, char* value, int32_t size) {
    std::snprintf(value, static_cast<size_t>(size), "%s", "D:\\Other");
    return true;
}
bool HostReader(int, const char*, const char*, char* value, int32_t size) {
    gHost.Enter();
    if (gHost.calls == 1) {
        char nested[260] = "";
        switch (gHost.does) {
            case HostDoes::kReEnter: EXPECT_TRUE(ApplicationLocation(2, nested)); break;
            case HostDoes::kOtherObject: (void)SetRegistryStringReader(&OtherReader); break;
            case HostDoes::kDeleteCaller: (void)SetRegistryStringReader(nullptr); break;
            case HostDoes::kRaise: HostRaises();
        }
    }
    std::snprintf(value, static_cast<size_t>(size), "%s", "C:\\App");
    return true;
}

// The host's printf, reached by the volume list's service notice.
int HostPrintf(const char*, va_list) {
    gHost.Enter();
    if (gHost.calls != 1) return 0;
    unsigned char found = 0;
    switch (gHost.does) {
        case HostDoes::kReEnter: (void)AVolumeID("C:\\", &found); break;
        case HostDoes::kOtherObject: {
            // Another thread looks a volume up while the notice is written,
            // as a UI thread posting each line would: the list is not held.
            // Detached, so that a list held here shows as a failure, not a hang.
            auto done = std::make_shared<std::promise<int32_t>>();
            std::future<int32_t> count = done->get_future();
            std::thread([done] { done->set_value(AVolumeCount()); }).detach();
            EXPECT_EQ(count.wait_for(std::chrono::seconds(60)), std::future_status::ready);
            break;
        }
        case HostDoes::kDeleteCaller: AVolumeInitialize(); break;  // the list made afresh
        case HostDoes::kRaise: HostRaises();
    }
    return 0;
}

class ServiceRuns final : public SharedStorageDriver {
public:
    uint32_t Control(int, uint32_t, const void*, int32_t, void*, int32_t) override { return 1; }
    bool ServiceInstalled() override { return true; }
};

class RemoteDrive final : public VolumeProvider {
public:
    std::vector<std::string> DriveRoots() override { return {"C:\\", "N:\\"}; }
    bool Facts(const std::string& root, VolumeFacts* out) override {
        out->type = root == "N:\\" ? VolumeFacts::kRemote : VolumeFacts::kFixed;
        out->infoKnown = true;
        out->fileSystem = "NTFS";
        return true;
    }
    std::vector<std::string> SharedShares() override { return {}; }
    std::string SystemDrive() override { return "C:"; }
};

class CallOuts : public ::testing::Test {
protected:
    void SetUp() override {
        ovtest::BringUpMemory();
        pf::ResetDriveMapForTesting();
        const std::string root = ovtest::TestDir() + "/drive";
        for (const char* d : {"/walk/sub", "/other/deeper"}) fs::create_directories(root + d);
        for (const char* f : {"/walk/a", "/walk/b", "/walk/c", "/other/x"}) ovtest::WriteFile(root + f, "x");
        pf::MapDrive('D', root);
        ADirLocator::SetManufacturer(nullptr);
        AFileLocator::SetManufacturer(nullptr);
        SetDefaultFileCreator(0x4F564344);  // listings stamp each entry with it
        gHost = Host{};
    }
    void TearDown() override {
        if (gHost.callersDir) gHost.callersDir->Dispose();
        gHost = Host{};
        pf::ResetDriveMapForTesting();
    }
};

struct Row {
    const char* callOut;
    // Runs the call-out once with gHost set up for the case; checks the
    // row's answer.
    std::function<void(HostDoes)> run;
};

void ExpectRaised(const XError& e, HostDoes c) {
    if (c == HostDoes::kRaise)
        EXPECT_STREQ(e.GetCode(), "HOST_RAISED");
    else
        EXPECT_EQ(e.GetCode(), nullptr) << e.GetCode();
}

// Walk rows: the walk visits every entry it listed whatever the routine
// does (the names it hands over are whole), except that a raise ends it and
// passes on; nothing the walk made is left behind.
TEST_F(CallOuts, EachRowEndsInItsAnswer) {
    const Row rows[] = {
        {"ForEachDirInChain callback",
         [](HostDoes c) {
             gHost.callersDir = Dir("D:\\walk\\sub\\");
             ExpectRaised(ovtest::Caught([] { ForEachDirInChain(gHost.callersDir, &ChainStep, 0); }), c);
             if (c != HostDoes::kRaise) {
                 EXPECT_EQ(gHost.names, (std::vector<std::string>{"", "sub", "walk", "(D:)"}));
             }
         }},
        {"ForEachItemInDir callback",
         [](HostDoes c) {
             gHost.callersDir = Dir("D:\\walk\\");
             ExpectRaised(
                 ovtest::Caught([] { ForEachItemInDir(gHost.callersDir, &ItemStep, 0, true, true); }), c);
             if (c != HostDoes::kRaise) {
                 std::sort(gHost.names.begin(), gHost.names.end());
                 EXPECT_EQ(gHost.names, (std::vector<std::string>{"a", "b", "c", "sub"}));
             }
         }},
        {"ForEachItemInDir simple callback",
         [](HostDoes c) {
             gHost.callersDir = Dir("D:\\walk\\");
             ExpectRaised(ovtest::Caught([] { ForEachItemInDir(gHost.callersDir, &SimpleStep, 0, 0); }), c);
             if (c != HostDoes::kRaise) {
                 std::sort(gHost.names.begin(), gHost.names.end());
                 EXPECT_EQ(gHost.names, (std::vector<std::string>{"a", "b", "c", "sub"}));
             }
         }},
        {"registry string reader",
         [](HostDoes c) {
             const RegistryStringReader old = SetRegistryStringReader(&HostReader);
             char path[260] = "unchanged";
             unsigned char answer = 0;
             ExpectRaised(ovtest::Caught([&] { answer = ApplicationLocation(2, path); }), c);
             (void)SetRegistryStringReader(old);
             switch (c) {
                 case HostDoes::kReEnter: EXPECT_STREQ(path, "C:\\App\\C:\\App"); break;
                 case HostDoes::kOtherObject: EXPECT_STREQ(path, "C:\\App\\D:\\Other"); break;
                 case HostDoes::kDeleteCaller:
                     // The lookup's later reads find no reader: not installed.
                     EXPECT_FALSE(answer);
                     EXPECT_STREQ(path, "unchanged");
                     break;
                 case HostDoes::kRaise: EXPECT_STREQ(path, "unchanged"); break;
             }
         }},
        {"host printf of the volume list's notice",
         [](HostDoes c) {
             RemoteDrive provider;
             ServiceRuns driver;
             SetVolumeProviderForTesting(&provider);
             SetSharedStorageDriverForTesting(&driver);
             const PrintfProc old = dbgInstallPrintf(&HostPrintf);
             ExpectRaised(ovtest::Caught([] { AVolumeInitialize(); }), c);
             (void)dbgInstallPrintf(old);
             EXPECT_EQ(AVolumeCount(), 2);
             SetSharedStorageDriverForTesting(nullptr);
             SetVolumeProviderForTesting(nullptr);
         }},
    };
    for (const Row& row : rows) {
        for (const HostDoes c : kEveryCase) {
            SCOPED_TRACE(std::string(row.callOut) + ", " + Name(c));
            gHost = Host{};
            gHost.does = c;
            const ovtest::MemCounts before = ovtest::MemNow();
            row.run(c);
            if (gHost.callersDir) gHost.callersDir->Dispose();
            gHost.callersDir = nullptr;
            EXPECT_GE(gHost.calls, 1);
            EXPECT_FALSE(gHost.lockHeld);
            EXPECT_EQ(ovtest::MemNow(), before);
        }
    }
}

}  // namespace OVTEST_FILE
}  // namespace
