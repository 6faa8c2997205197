// The volume list over described volumes, the host's drives, and the
// shared-storage probes through a recording driver.
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ovcore/filesys/AVolume.h"
#include "ovcore/filesys/SharedStorage.h"
#include "ovcore/filesys/internal/FilesysTesting.h"
#include "ovcore/platform/Files.h"
#include "ovcore/platform/VolumeSpace.h"
#include "ovcore/runtime/XError.h"

#include "TestSupport.h"

namespace fs = std::filesystem;
namespace pf = ovcore::platform;

namespace {
namespace OVTEST_FILE {

OSVolID Id(uint16_t v) {
    OSVolID o;
    o.Set(&v);
    return o;
}
uint16_t Raw(OSVolID o) {
    uint16_t v = 0;
    o.Get(&v);
    return v;
}

class Described final : public VolumeProvider {
public:
    std::map<std::string, VolumeFacts> volumes;  // by root
    std::vector<std::string> DriveRoots() override {
        std::vector<std::string> roots;
        for (auto& [root, facts] : volumes)
            if (!root.starts_with("\\\\")) roots.push_back(root);
        return roots;
    }
    bool Facts(const std::string& root, VolumeFacts* out) override {
        auto it = volumes.find(root);
        if (it == volumes.end()) return false;
        *out = it->second;
        return true;
    }
    std::vector<std::string> SharedShares() override { return {}; }
    std::string SystemDrive() override { return "C:"; }
};

VolumeFacts Facts(const char* fsName, const char* label, uint64_t freeKB, uint64_t totalKB,
                  bool writable = true, VolumeFacts::DriveType type = VolumeFacts::kFixed) {
    VolumeFacts f;
    f.type = type;
    f.infoKnown = true;
    f.fileSystem = fsName;
    f.label = label;
    f.spaceKnown = true;
    f.bytesPerSector = 512;
    f.sectorsPerCluster = 2;
    f.totalClusters = totalKB;
    f.freeClusters = freeKB;
    f.writable = writable;
    return f;
}

class Volumes : public ::testing::Test {
protected:
    void SetUp() override {
        ovtest::BringUpMemory();  // the value-type table starts empty in each test
        provider.volumes["C:\\"] = Facts("NTFS", "System", 1024000, 4096000);
        provider.volumes["D:\\"] = Facts("FAT32", "", 10, 20, false);
        provider.volumes["E:\\"] = Facts("FAT", "Empty", 0, 0);
        provider.volumes["F:\\"] = Facts("ORUNFS", "Shared", 0x20000, 0x40000);
        SetVolumeProviderForTesting(&provider);
        AVolumeInitialize();
    }
    void TearDown() override {
        SetVolumeProviderForTesting(nullptr);
        SetSharedStorageDriverForTesting(nullptr);
        QuarnEmulation(0);
    }
    Described provider;
};

TEST_F(Volumes, DrivesAreWalkedInOrderWithTheirNamesAndLabels) {
    EXPECT_EQ(AVolumeCount(), 4);
    unsigned char done = 0;
    std::vector<uint16_t> ids;
    for (OSVolID id = AVolumeFirst(&done); !done; id = AVolumeNext(id, &done)) ids.push_back(Raw(id));
    EXPECT_EQ(ids, (std::vector<uint16_t>{'C', 'D', 'E', 'F'}));
    char label[260], name[258];
    ASSERT_TRUE(AVolumeLabel(Id('C'), label));
    EXPECT_STREQ(label, "System (C:)");
    ASSERT_TRUE(AVolumeLabel(Id('D'), label));
    EXPECT_STREQ(label, "(D:)");
    ASSERT_TRUE(AVolumeName(Id('E'), name));
    EXPECT_STREQ(name, "E:");
    EXPECT_FALSE(AVolumeName(Id('Q'), name));
    VolInfo_t info{};
    ASSERT_TRUE(AVolumeInfo(Id('C'), &info));
    EXPECT_EQ(info.fileSystem, kFSNTFS);
    EXPECT_EQ(info.isSystemVolume, 1);
    ASSERT_TRUE(GetFileSysInfo(Id('D'), &info));
    EXPECT_EQ(info.fileSystem, kFSFAT32);  // "FAT32" is not "FAT"
}

TEST_F(Volumes, PathsFindTheirVolumeOrAddOne) {
    unsigned char found = 0;
    EXPECT_EQ(Raw(AVolumeID("C:\\Temp\\x.txt", &found)), 'C');
    EXPECT_EQ(found, 1);
    EXPECT_EQ(Raw(AVolumeID("C:", &found)), 'C');
    EXPECT_EQ(Raw(AVolumeID("System (C:)", &found)), 'C');  // the label, exactly
    EXPECT_EQ(Raw(AVolumeID("CX:", &found)), 'C');          // a new record named CX:
    EXPECT_EQ(AVolumeCount(), 5);
    uint16_t unc = Raw(AVolumeID("\\\\srv\\share", &found));
    EXPECT_GE(unc, 1000);
    EXPECT_EQ(Raw(AVolumeID("\\\\srv\\share\\file", &found)), unc);
    EXPECT_EQ(Raw(AVolumeID("\\\\srv\\other", &found)), unc + 1);
    EXPECT_EQ(Raw(AVolumeID("1:", &found)), 0);
    EXPECT_EQ(found, 0);
}

// Every new UNC path takes a number of its own from 1000 up; once the
// numbers run out a new one is not found, never given the id of a drive, of
// another share or 0 as found. Known paths keep their ids meanwhile.
TEST_F(Volumes, UncNumbersThatRunOutAreNotFoundNeverReused) {
    constexpr int kNumbers = 0xFFFE - 1000 + 1;  // 0xFFFF is the unknown id
    unsigned char found = 0;
    std::vector<bool> seen(0x10000, false);
    int misses = 0;
    for (int i = 0; i < kNumbers + 200; ++i) {
        const std::string path = "\\\\srv\\s" + std::to_string(i);
        const uint16_t id = Raw(AVolumeID(path.c_str(), &found));
        if (i < kNumbers) {
            ASSERT_EQ(found, 1) << i;
            ASSERT_EQ(id, 1000 + i) << i;
            ASSERT_FALSE(seen[id]) << i;
            seen[id] = true;
        } else {
            misses += found == 0 && id == 0 ? 1 : 0;
        }
    }
    EXPECT_EQ(misses, 200);
    EXPECT_EQ(Raw(AVolumeID("\\\\srv\\s7\\file", &found)), 1007);  // still found by its share
    EXPECT_EQ(found, 1);
    EXPECT_EQ(Raw(AVolumeID("C:\\x", &found)), 'C');
    unsigned char done = 0;
    int walked = 0;
    for (OSVolID id = AVolumeFirst(&done); !done; id = AVolumeNext(id, &done)) ++walked;
    EXPECT_EQ(walked, 4 + kNumbers);  // four drives, each share once
}

TEST_F(Volumes, SpaceInKilobytesAndWriteProtection) {
    VolSpaceInfo_t space{};
    ASSERT_TRUE(AVolumeSpace(Id('C'), &space));
    EXPECT_EQ(space.freeKB, 1024000u);
    EXPECT_EQ(space.realFreeKB, 1022000u);  // NTFS keeps a reserve
    EXPECT_EQ(space.allocBlkSize, 512u);
    ASSERT_TRUE(AVolumeSpace(Id('E'), &space));  // size 0
    EXPECT_EQ(space.totalKB, 66666666u);
    EXPECT_EQ(space.freeKB, 33333333u);
    EXPECT_FALSE(AVolumeIsLocked(Id('D')));  // a fixed drive, though it cannot be written
    EXPECT_FALSE(AVolumeIsLocked(Id('C')));
    EXPECT_FALSE(AVolumeIsLocked(Id('Q')));
    EXPECT_FALSE(AVolumeCanLock(Id('C')));
}

// A walk, with `step` run before each AVolumeNext; at most 100 answers.
std::vector<uint16_t> Walk(const std::function<void()>& step = [] {}) {
    std::vector<uint16_t> ids;
    unsigned char done = 0;
    for (OSVolID id = AVolumeFirst(&done); !done && ids.size() < 100; id = AVolumeNext(id, &done)) {
        ids.push_back(Raw(id));
        step();
    }
    return ids;
}
const std::vector<uint16_t> kDrives{'C', 'D', 'E', 'F'};

// Records the control calls and answers them as told.
class RecordingDriver final : public SharedStorageDriver {
public:
    struct Call {
        int handle;
        uint32_t code;
        std::vector<unsigned char> in;
    };
    std::vector<Call> calls;
    int32_t reply[8] = {512, 0, 0, 0x20000, 0x20000, 0x40000, 0x20000, 0x40000};
    uint32_t answer = 0;
    uint32_t Control(int handle, uint32_t code, const void* in, int32_t inLen, void* out,
                     int32_t outLen) override {
        const auto* b = static_cast<const unsigned char*>(in);
        calls.push_back({handle, code, std::vector<unsigned char>(b, b + (in ? inLen : 0))});
        if (answer) return answer;
        if (code == QUARN_IOCTL_GET_PERF_DATA_V1 && outLen >= 32) std::memcpy(out, reply, sizeof reply);
        return 0;
    }
    bool ServiceInstalled() override { return true; }
};
uint32_t WordAt(const std::vector<unsigned char>& b, size_t i) {
    return uint32_t{b[i]} | uint32_t{b[i + 1]} << 8 | uint32_t{b[i + 2]} << 16 | uint32_t{b[i + 3]} << 24;
}
size_t Occurrences(const std::string& text, std::string_view part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// A second initialisation lists each drive once. Records that share an id
// (CX: beside C:, a lower-case d:\x.txt beside D:) are named by that id
// already: the walk answers each id once, at its first record.
TEST_F(Volumes, TheWalkAnswersEachIdOnce) {
    AVolumeInitialize();
    EXPECT_EQ(AVolumeCount(), 4);
    EXPECT_EQ(Walk(), kDrives);
    unsigned char found = 0;
    EXPECT_EQ(Raw(AVolumeID("CX:", &found)), 'C');
    EXPECT_EQ(Raw(AVolumeID("d:\\x.txt", &found)), 'D');
    EXPECT_EQ(AVolumeCount(), 6);
    EXPECT_EQ(Walk(), kDrives);
    EXPECT_EQ(Raw(AVolumeNext(Id('E'), &found)), 'F');
    EXPECT_EQ(found, 0);
    EXPECT_EQ(Raw(AVolumeNext(Id('F'), &found)), 0);
    EXPECT_EQ(found, 1);
    EXPECT_EQ(Raw(AVolumeNext(Id('Q'), &found)), 0);  // unknown
    EXPECT_EQ(found, 1);
    AVolumeInitialize();
    EXPECT_EQ(AVolumeCount(), 4);
    EXPECT_EQ(Walk(), kDrives);
}

// A walk stands where its last answer is: a walk nested in it, a step taken
// on another thread, or the list built again between steps (as VolumeTest
// does) neither cuts it short nor sends it round again.
TEST_F(Volumes, EachWalkKeepsItsOwnPlace) {
    provider.volumes["CX:\\"] = Facts("FAT", "Twin", 10, 20);  // a second drive with the id C
    AVolumeInitialize();
    ASSERT_EQ(AVolumeCount(), 5);
    EXPECT_EQ(Walk(), kDrives);
    std::vector<std::vector<uint16_t>> inner;
    EXPECT_EQ(Walk([&] { inner.push_back(Walk()); }), kDrives);
    EXPECT_EQ(inner, std::vector<std::vector<uint16_t>>(4, kDrives));

    std::vector<uint16_t> threaded;
    unsigned char done = 0;
    for (OSVolID id = AVolumeFirst(&done); !done && threaded.size() < 100;) {
        threaded.push_back(Raw(id));
        std::thread([&] { id = AVolumeNext(id, &done); }).join();
    }
    EXPECT_EQ(threaded, kDrives);

    EXPECT_EQ(Walk([] { AVolumeInitialize(); }), kDrives);
    unsigned char found = 0;
    EXPECT_EQ(Walk([&] {
                  AVolumeInitialize();
                  AVolumeID("c:\\late", &found);  // gone again at the next step
              }),
              kDrives);

    ovtest::CapturePrintf printed;
    VolumeTest();
    const std::string text = printed.Text();
    EXPECT_EQ(Occurrences(text, "  re-access via name: name=<"), 4u) << text;
    EXPECT_NE(text.find("--- 4. name=<F:> ---\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("--- 5."), std::string::npos) << text;
    EXPECT_NE(text.find("...finished walking volumes...\n\n***end volume API test***\n\n"),
              std::string::npos);
}

// Drive types: a CD-ROM is always write-protected, a removable drive when it
// cannot be written; a fixed or remote drive only when it is shared storage
// that cannot be written. A remote drive is asked for its label and file
// system only while the shared-storage service runs, which the list asks
// once ("Orun file system is running\n" when it does).
TEST_F(Volumes, WriteProtectionByDriveType) {
    const struct {
        const char* root;
        VolumeFacts::DriveType type;
        const char* fileSystem;
        uint32_t kind;
        bool writable;
        bool locked;
    } cases[] = {
        {"G:\\", VolumeFacts::kCdRom, "CDFS", kFSCDFS, true, true},
        {"H:\\", VolumeFacts::kRemovable, "FAT", kFSFAT, false, true},
        {"I:\\", VolumeFacts::kRemovable, "FAT", kFSFAT, true, false},
        {"J:\\", VolumeFacts::kRemote, "FAT", kFSFAT, false, false},
        {"K:\\", VolumeFacts::kFixed, "NTFS", kFSNTFS, false, false},
        {"L:\\", VolumeFacts::kFixed, "ORUNFS", kFSQuarn, false, true},
        {"M:\\", VolumeFacts::kFixed, "ORUNFS", kFSQuarn, true, false},
        {"N:\\", VolumeFacts::kRemote, "ORUNFS", kFSQuarn, false, true},  // only while the service runs
        {"O:\\", VolumeFacts::kRemote, "ORUNFS", kFSQuarn, true, false},
    };
    for (const auto& c : cases)
        provider.volumes[c.root] = Facts(c.fileSystem, "Disk", 10, 20, c.writable, c.type);
    RecordingDriver driver;
    for (const bool service : {false, true}) {
        SCOPED_TRACE(service);
        SetVolumeProviderForTesting(&provider);  // asks the service again
        SetSharedStorageDriverForTesting(service ? &driver : nullptr);
        ovtest::CapturePrintf printed;
        AVolumeInitialize();
        AVolumeInitialize();
        EXPECT_EQ(Occurrences(printed.Text(), "Orun file system is running\n"), service ? 1u : 0u);
        for (const auto& c : cases) {
            SCOPED_TRACE(c.root);
            const OSVolID id = Id(static_cast<uint16_t>(c.root[0]));
            const bool asked = c.type != VolumeFacts::kRemote || service;
            const bool locked = c.locked && asked;
            EXPECT_EQ(AVolumeIsLocked(id), locked);
            VolInfo_t info{};
            ASSERT_TRUE(AVolumeInfo(id, &info));
            EXPECT_EQ(info.isLocked, locked);
            const std::string label = std::string("Disk (") + c.root[0] + ":)";
            EXPECT_EQ(info.name, asked ? label : label.substr(5));
            EXPECT_EQ(info.fileSystem, asked ? c.kind : kFSUnknown);
            EXPECT_EQ(info.isSystemVolume, 0);
        }
    }
}

TEST_F(Volumes, LookupsWhileAnotherThreadAddsVolumes) {
    std::thread adder([] {
        unsigned char found = 0;
        for (int i = 0; i < 300; ++i) AVolumeID(("\\\\host\\s" + std::to_string(i)).c_str(), &found);
    });
    char label[260];
    int seen = 0;
    for (int i = 0; i < 300; ++i) seen += AVolumeLabel(Id('F'), label) ? 1 : 0;
    adder.join();
    EXPECT_EQ(seen, 300);
    EXPECT_EQ(AVolumeCount(), 304);
}

TEST(HostVolumes, MappedDrivesAreVolumesWithTheirSpace) {
    pf::ResetDriveMapForTesting();
    std::string dir = ovtest::TestDir() + "/vol";
    fs::create_directories(dir);
    pf::MapDrive('V', dir);
    pf::SetVolumeLabel('V', "Media");
    SetVolumeProviderForTesting(nullptr);
    AVolumeInitialize();
    char label[260];
    ASSERT_TRUE(AVolumeLabel(Id('V'), label));
    EXPECT_STREQ(label, "Media (V:)");
    VolSpaceInfo_t space{};
    EXPECT_TRUE(AVolumeSpace(Id('V'), &space));
    EXPECT_GT(space.totalKB, 0u);
    EXPECT_FALSE(AVolumeIsLocked(Id('V')));
    SetVolumeProviderForTesting(nullptr);
    pf::ResetDriveMapForTesting();
}

// The host's volumes take their space and write protection from the
// platform's figures of the mapped directory.
pf::VolumeSpace gSpace;
bool gSpaceKnown = true;
std::string gSpacePath;

TEST(HostVolumes, SpaceAndProtectionComeFromTheFileSystemsFigures) {
    constexpr pf::VolumeSpaceCalls kFake{[](const char* hostPath, pf::VolumeSpace* out) {
        gSpacePath = hostPath;
        *out = gSpace;
        return gSpaceKnown;
    }};
    pf::ScopedProvider fake(pf::VolumeSpaceProvider(), kFake);
    pf::ResetDriveMapForTesting();
    const std::string dir = ovtest::TestDir() + "/vol";
    fs::create_directories(dir);
    pf::MapDrive('V', dir);
    SetVolumeProviderForTesting(nullptr);
    AVolumeInitialize();
    const struct {
        pf::VolumeSpace space;
        bool known;
        uint32_t totalKB, totalBytes, freeKB, freeBytes;
        bool locked;
    } cases[] = {
        {{4096, 1000, 250, false}, true, 4000, 0, 1000, 0, false},
        {{512, 3, 1, true}, true, 1, 512, 0, 512, false},  // a read-only mount of a fixed drive is not locked
        {{512, 1, 1, false}, true, 66666666, 512, 33333333, 512, false},  // under 1 KB: the stand-in figures
        {{}, false, 0, 0, 0, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.space.totalBlocks);
        gSpace = c.space;
        gSpaceKnown = c.known;
        VolSpaceInfo_t space{};
        EXPECT_EQ(AVolumeSpace(Id('V'), &space), c.known);
        EXPECT_EQ(gSpacePath, dir);
        EXPECT_EQ(space.totalKB, c.totalKB);
        EXPECT_EQ(space.additionalTotalBytes, c.totalBytes);
        EXPECT_EQ(space.freeKB, c.freeKB);
        EXPECT_EQ(space.additionalFreeBytes, c.freeBytes);
        if (c.known) {
            EXPECT_EQ(space.allocBlkSize, c.space.blockSize);
        }
        EXPECT_EQ(AVolumeIsLocked(Id('V')), c.locked);
    }
    SetVolumeProviderForTesting(nullptr);
    pf::ResetDriveMapForTesting();
}

TEST_F(Volumes, SharedStorageProbesAnswerThroughTheDriver) {
    EXPECT_FALSE(IsQuarnFS(Id('C')));
    EXPECT_TRUE(IsQuarnFS(Id('F')));  // its file system is the shared one
    QuarnInfo_t info{};
    // No driver: the query fails with a file error, not a stop.
    EXPECT_EQ(ovtest::RaisedCode([&] { GetQuarnInfo(Id('F'), 5, &info); }), "FILE_OTHER");
    EXPECT_EQ(ovtest::RaisedCode([&] { GetQuarnInfo(Id('F'), -1, &info); }), "FILE_OTHER");

    RecordingDriver driver;
    SetSharedStorageDriverForTesting(&driver);
    driver.reply[5] = 0x2000000;  // capped at 16 MiB
    GetQuarnInfo(Id('F'), 5, &info);
    EXPECT_EQ(info.blockSize, 512);
    EXPECT_EQ(info.chunkSize, 0x20000);
    EXPECT_EQ(info.efficientRead.max, 0x1000000);
    ASSERT_EQ(driver.calls.size(), 1u);
    EXPECT_EQ(driver.calls[0].handle, 5);
    EXPECT_EQ(driver.calls[0].code, QUARN_IOCTL_GET_PERF_DATA_V1);
    // A share's volume asks its handle the same way.
    GetQuarnInfo(Id(1000), 6, &info);
    // Broken replies from outside raise.
    for (int field : {0, 3, 4}) {
        RecordingDriver bad;
        bad.reply[field] = field == 4 ? 0x20001 : 0;
        SetSharedStorageDriverForTesting(&bad);
        EXPECT_EQ(ovtest::RaisedCode([&] { GetQuarnInfo(Id('F'), 5, &info); }), "QUARN_BAD_REPLY") << field;
    }
    SetSharedStorageDriverForTesting(&driver);
    driver.answer = 31;
    EXPECT_EQ(ovtest::RaisedCode([&] { GetQuarnInfo(Id('F'), 5, &info); }), "FILE_OTHER");
    driver.answer = 0;
    driver.calls.clear();
    SetQuarnMaxTransfer(0);
    SetQuarnMaxTransfer(1048576);
    ASSERT_EQ(driver.calls.size(), 2u);
    EXPECT_EQ(WordAt(driver.calls[0].in, 0), 0x330u);
    EXPECT_EQ(WordAt(driver.calls[0].in, 4), 0u);
    EXPECT_EQ(WordAt(driver.calls[1].in, 0), 0x300u);
    EXPECT_EQ(WordAt(driver.calls[1].in, 4), 2048u);
    EXPECT_EQ(WordAt(driver.calls[1].in, 8), 1024u);
}

TEST_F(Volumes, EmulationMakesEveryVolumeShared) {
    QuarnEmulation(0x40000);
    EXPECT_TRUE(IsQuarnFS(Id('C')));
    EXPECT_TRUE(AVolumeIsShareable(Id('Z')));
    QuarnInfo_t info{};
    GetQuarnInfo(Id('C'), 3, &info);
    EXPECT_EQ(info.blockSize, 512);
    EXPECT_EQ(info.chunkSize, 0x20000);
    EXPECT_EQ(info.efficientWrite.min, 0x40000);
    EXPECT_EQ(info.efficientRead.max, 0x40000);
}

}  // namespace OVTEST_FILE
}  // namespace
