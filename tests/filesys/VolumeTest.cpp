// The volume list over described volumes, the host's drives, and the
// shared-storage probes through a recording driver.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "TestSupport.h"
#include "ovcore/runtime/XError.h"
#include "ovcore/filesys/AVolume.h"
#include "ovcore/filesys/internal/FilesysTesting.h"
#include "ovcore/filesys/SharedStorage.h"
#include "ovcore/platform/Files.h"
#include "ovcore/platform/VolumeSpace.h"

namespace fs = std::filesystem;
namespace pf = ovcore::platform;

namespace {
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
            if (root.size() == 3) roots.push_back(root);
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
}  // namespace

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

TEST_F(Volumes, SpaceInKilobytesAndWriteProtection) {
    VolSpaceInfo_t space{};
    ASSERT_TRUE(AVolumeSpace(Id('C'), &space));
    EXPECT_EQ(space.freeKB, 1024000u);
    EXPECT_EQ(space.realFreeKB, 1022000u);  // NTFS keeps a reserve
    EXPECT_EQ(space.allocBlkSize, 512u);
    ASSERT_TRUE(AVolumeSpace(Id('E'), &space));  // size 0
    EXPECT_EQ(space.totalKB, 66666666u);
    EXPECT_EQ(space.freeKB, 33333333u);
    EXPECT_TRUE(AVolumeIsLocked(Id('D')));
    EXPECT_FALSE(AVolumeIsLocked(Id('C')));
    EXPECT_FALSE(AVolumeIsLocked(Id('Q')));
    EXPECT_FALSE(AVolumeCanLock(Id('C')));
}

namespace {
std::vector<uint16_t> Walk() {
    std::vector<uint16_t> ids;
    unsigned char done = 0;
    for (OSVolID id = AVolumeFirst(&done); !done && ids.size() < 100; id = AVolumeNext(id, &done))
        ids.push_back(Raw(id));
    return ids;
}
}  // namespace

// A second initialisation lists each drive once; records that share an id
// (CX: beside C:, a lower-case d:\x.txt beside D:) still end the walk.
TEST_F(Volumes, TheWalkEndsAfterEveryRecordOnce) {
    AVolumeInitialize();
    EXPECT_EQ(AVolumeCount(), 4);
    EXPECT_EQ(Walk(), (std::vector<uint16_t>{'C', 'D', 'E', 'F'}));
    unsigned char found = 0;
    EXPECT_EQ(Raw(AVolumeID("CX:", &found)), 'C');
    EXPECT_EQ(Raw(AVolumeID("d:\\x.txt", &found)), 'D');
    EXPECT_EQ(AVolumeCount(), 6);
    EXPECT_EQ(Walk(), (std::vector<uint16_t>{'C', 'D', 'E', 'F', 'C', 'D'}));
    // An id that the walk did not answer last is looked up from the start.
    EXPECT_EQ(Raw(AVolumeNext(Id('E'), &found)), 'F');
    EXPECT_EQ(found, 0);
    AVolumeInitialize();
    EXPECT_EQ(AVolumeCount(), 4);
    EXPECT_EQ(Walk(), (std::vector<uint16_t>{'C', 'D', 'E', 'F'}));
}

// Drive types: a CD-ROM is always write-protected, a removable drive and a
// remote one as the device answers; a remote drive without the shared-storage
// service is not asked for its label or file system.
TEST_F(Volumes, CdRomRemovableAndRemoteDrives) {
    const struct {
        const char* root;
        VolumeFacts::DriveType type;
        bool writable;
        bool locked;
        const char* label;
        uint32_t fileSystem;
    } cases[] = {
        {"G:\\", VolumeFacts::kCdRom, true, true, "Disc (G:)", kFSCDFS},
        {"H:\\", VolumeFacts::kRemovable, false, true, "Stick (H:)", kFSFAT},
        {"I:\\", VolumeFacts::kRemovable, true, false, "Stick (I:)", kFSFAT},
        {"J:\\", VolumeFacts::kRemote, true, false, "Net (J:)", kFSFAT},
    };
    // The service probe is answered once per process (a fake driver of
    // another test may have answered it): with the service the remote drive
    // is asked like any other.
    const bool service = IsQuarnFSInstalled(false);
    for (const auto& c : cases) {
        const bool cd = c.type == VolumeFacts::kCdRom;
        provider.volumes[c.root] = Facts(cd ? "CDFS" : "FAT",
                                         cd                               ? "Disc"
                                         : c.type == VolumeFacts::kRemote ? "Net"
                                                                          : "Stick",
                                         10, 20, c.writable, c.type);
    }
    AVolumeInitialize();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.root);
        const OSVolID id = Id(static_cast<uint16_t>(c.root[0]));
        EXPECT_EQ(AVolumeIsLocked(id), c.locked);
        VolInfo_t info{};
        ASSERT_TRUE(AVolumeInfo(id, &info));
        EXPECT_EQ(info.isLocked, c.locked);
        const bool asked = c.type != VolumeFacts::kRemote || service;
        EXPECT_STREQ(info.name, asked ? c.label : "(J:)");
        EXPECT_EQ(info.fileSystem, asked ? c.fileSystem : kFSUnknown);
        EXPECT_EQ(info.isSystemVolume, 0);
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
        {{512, 3, 1, true}, true, 1, 512, 0, 512, true},  // a read-only mount is write-protected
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

namespace {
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
}  // namespace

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
