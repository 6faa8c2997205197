// The volume list: every mapped drive of the file stand-in is a volume (id:
// its upper-case letter), and shares are volumes numbered from 1000 on.
// Records are only ever added. Each answers its name, display label,
// file-system kind, free space and write protection; the facts come from a
// provider, by default the host directory that the drive maps (statvfs, a
// read-only mount is write-protected). Tests install a provider that
// describes volumes of any kind. Nothing here raises.
#pragma once

#include "ovcore/base/Export.h"

#include <cstdint>
#include <string>
#include <vector>

#include "ovcore/filesys/OSVolID.h"

OVCORE_API_BEGIN

/// fileSystem kinds.
enum : uint32_t {
    kFSUnknown = 0,
    kFSNTFS = 4,
    kFSFAT = 5,
    kFSFAT32 = 6,
    kFSHFS = 7,
    kFSCDFS = 8,
    kFSQuarn = 9
};

struct VolSpaceInfo_t {
    uint32_t totalKB, additionalTotalBytes, freeKB, additionalFreeBytes, realTotalKB, realFreeKB,
        allocBlkSize;
};

struct VolInfo_t {
    char name[256];
    OSVolID volID;
    unsigned char reserved;
    unsigned char isLocked;
    VolSpaceInfo_t space;
    uint32_t fileSystem;
    unsigned char isSystemVolume;
    unsigned char isStartupVolume;
};

/// What a provider tells of one volume root ("D:\", "\\srv\share\").
struct VolumeFacts {
    enum DriveType { kFixed, kRemovable, kCdRom, kRemote };
    DriveType type = kFixed;
    bool infoKnown = false;  // label and file-system name read
    std::string label, fileSystem;
    bool spaceKnown = false;
    uint64_t totalClusters = 0, freeClusters = 0;
    uint32_t sectorsPerCluster = 1, bytesPerSector = 512;
    bool writable = true;  // the device's write-protection answer
};

class VolumeProvider {
public:
    /// The drive roots, "C:\" etc., in order.
    virtual std::vector<std::string> DriveRoots() = 0;
    /// The facts of a root; false when nothing is known.
    virtual bool Facts(const std::string& root, VolumeFacts* out) = 0;
    /// The shares of the shared-storage network ("\\srv\share").
    virtual std::vector<std::string> SharedShares() = 0;
    /// The drive holding the system directory ("C:"), "" when unknown.
    virtual std::string SystemDrive() = 0;

protected:
    ~VolumeProvider() = default;
};

/// Installs the provider (null: the host's); the caller keeps it. Also
/// forgets the list, so that the next AVolumeInitialize builds it afresh.
void SetVolumeProviderForTesting(VolumeProvider* provider);

void AVolumeInitialize();
int32_t AVolumeCount();
OSVolID AVolumeFirst(unsigned char* done);
OSVolID AVolumeNext(OSVolID previous, unsigned char* done);
/// The volume of path (a record is added for a new one); found 0 and id 0
/// for a path that starts neither with a letter nor with two backslashes.
OSVolID AVolumeID(const char* path, unsigned char* found);
/// Copies the name (258 bytes).
bool AVolumeName(OSVolID id, char* buffer);
/// Copies the display label (260 bytes).
bool AVolumeLabel(OSVolID id, char* buffer);
bool AVolumeSpace(OSVolID id, VolSpaceInfo_t* out);
bool AVolumeInfo(OSVolID id, VolInfo_t* out);
/// Name, volID, reserved, isLocked 0 and fileSystem.
bool GetFileSysInfo(OSVolID id, VolInfo_t* out);
bool AVolumeIsLocked(OSVolID id);
bool AVolumeCanLock(OSVolID id);
void AVolumeLock(OSVolID id);
void AVolumeUnlock(OSVolID id);
/// Prints a walk of the list through dprintf.
void VolumeTest();

OVCORE_API_END
