// The volume list: every mapped drive of the file stand-in is a volume (id:
// its upper-case letter), and shares are volumes numbered from 1000 on.
// Records are only ever added. Each answers its name, display label,
// file-system kind, free space and write protection; the facts come from a
// provider, by default the host directory that the drive maps (statvfs; the
// host's drives are fixed or remote ones, so a read-only mount is not
// write-protected). Nothing here raises.
#pragma once

#include <cstdint>

#include "ovcore/base/Export.h"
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

/// Builds the list afresh from the drives (and, with ORUNFULLUNC set in the
/// environment, the shared-storage shares); a second call forgets the
/// records that AVolumeID added. Remote drives are read only while the
/// shared-storage service runs, which is asked at the first one and kept;
/// "Orun file system is running\n" is written through dprintf when it runs.
void AVolumeInitialize();
int32_t AVolumeCount();
OSVolID AVolumeFirst(unsigned char* done);
/// The id after `previous` in list order: that of the next record, after the
/// first one with id `previous`, whose id no earlier record has. A walk thus
/// answers each id once (a record sharing an earlier record's id, CX: beside
/// C:, is named by that id already) and depends on nothing but `previous`:
/// walks may nest, move between threads, and outlast AVolumeInitialize (they
/// go on from `previous` in the new list, or end when it is not there). Done
/// 1 and id 0 when `previous` is the last id or unknown.
OSVolID AVolumeNext(OSVolID previous, unsigned char* done);
/// The volume of path (a record is added for a new one); found 0 and id 0
/// for a path that starts neither with a letter nor with two backslashes,
/// and for a new UNC path once the UNC numbers (1000 to 0xFFFE, never reused
/// in a process) have run out. A lookup costs the same however many records
/// the list holds.
OSVolID AVolumeID(const char* path, unsigned char* found);
/// Copies the name (258 bytes).
bool AVolumeName(OSVolID id, char* buffer);
/// Copies the display label (260 bytes).
bool AVolumeLabel(OSVolID id, char* buffer);
bool AVolumeSpace(OSVolID id, VolSpaceInfo_t* out);
bool AVolumeInfo(OSVolID id, VolInfo_t* out);
/// Name, volID, reserved, isLocked 0 and fileSystem.
bool GetFileSysInfo(OSVolID id, VolInfo_t* out);
/// True for a CD-ROM drive, a removable drive that cannot be written, and a
/// volume of the shared-storage file system (fileSystem 9) that cannot be
/// written; false for any other drive and for an unknown id.
bool AVolumeIsLocked(OSVolID id);
bool AVolumeCanLock(OSVolID id);
void AVolumeLock(OSVolID id);
void AVolumeUnlock(OSVolID id);
/// Prints a walk of the list through dprintf.
void VolumeTest();

OVCORE_API_END
