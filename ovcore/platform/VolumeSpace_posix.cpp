/*
 * Reports size, free space and write protection of the file system behind a path, by way of a
 * replaceable provider table whose host entry calls statvfs. ReadVolumeSpace clears the record
 * before the call and again after a failure.
 */
#include "ovcore/platform/VolumeSpace.h"

#include <sys/statvfs.h>

namespace ovcore::platform {
namespace {

bool SystemVolumeSpace(const char* hostPath, VolumeSpace* out) {
    struct statvfs vfs {};
    if (::statvfs(hostPath, &vfs) != 0) return false;
    // statvfs counts blocks in units of f_frsize; f_bsize stands in when that is zero.
    out->blockSize = static_cast<uint32_t>(vfs.f_frsize ? vfs.f_frsize : vfs.f_bsize);
    out->totalBlocks = vfs.f_blocks;
    out->availableBlocks = vfs.f_bavail;
    out->readOnly = (vfs.f_flag & ST_RDONLY) != 0;
    return true;
}

constexpr VolumeSpaceCalls kHostVolumeSpace{&SystemVolumeSpace};
constinit Provider<VolumeSpaceCalls> gVolumeSpace{&kHostVolumeSpace};

}  // namespace

Provider<VolumeSpaceCalls>& VolumeSpaceProvider() { return gVolumeSpace; }

bool ReadVolumeSpace(const char* hostPath, VolumeSpace* out) {
    *out = VolumeSpace{};
    // A null path fails here, before the table is asked.
    if (hostPath != nullptr && gVolumeSpace.Get().read(hostPath, out)) return true;
    *out = VolumeSpace{};
    return false;
}

}  // namespace ovcore::platform
