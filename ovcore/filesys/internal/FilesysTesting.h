// Hooks that let the tests (and the fuzz targets) describe volumes of any
// kind, shorten the lock retries and count open-file entries. Not installed:
// a host never needs them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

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

/// Where the volume list learns its volumes.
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

/// Lock attempts and the sleep between them (120 and 1000 unless changed).
void SetDiskLockRetryForTesting(int32_t attempts, int32_t sleepMs);
/// Forgets every volume's latency, as before the first OvSetAdditionalIOLatency.
void ResetIOLatenciesForTesting();
/// Entries in the four open-file lists.
int32_t OVOpenFileEntryCountForTesting();
/// Forgets the manufacturer, as before the first SetManufacturer (for
/// tests). Raises nothing.
void ResetDirLocatorManufacturerForTesting();
/// Forgets the manufacturer, as before the first SetManufacturer (for
/// tests). Raises nothing.
void ResetFileLocatorManufacturerForTesting();

class SharedStorageDriver;
/// Installs the shared-storage driver (null: none, the default). The caller
/// keeps it.
void SetSharedStorageDriverForTesting(SharedStorageDriver* driver);

class AFileStream;
/// Reads the buffer state of a file stream that its interface keeps to
/// itself (defined in AFileStream.cpp). Raises nothing.
struct AFileStreamTestPeer {
    static int32_t SeqCount(const AFileStream& stream);
    static int32_t TrailingLen(const AFileStream& stream);
};
