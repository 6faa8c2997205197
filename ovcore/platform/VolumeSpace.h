// The size, free space and write protection of the file system that holds a
// host path (statvfs). Tests may replace the provider to fake a volume.
#pragma once

#include <cstdint>

#include "ovcore/platform/Provider.h"

namespace ovcore::platform {

/// One file system's figures, in blocks of blockSize bytes.
struct VolumeSpace {
    uint32_t blockSize = 0;
    uint64_t totalBlocks = 0;
    uint64_t availableBlocks = 0;  ///< what an unprivileged user may still fill
    bool readOnly = false;         ///< mounted read-only
};

/// What the call below uses: fills *out for a host path, false when the
/// system cannot tell.
struct VolumeSpaceCalls {
    bool (*read)(const char* hostPath, VolumeSpace* out);
};

/// The figures of the file system holding `hostPath`. False, and *out
/// zero-filled, when the path cannot be examined. Raises nothing; writes
/// only *out.
[[nodiscard]] bool ReadVolumeSpace(const char* hostPath, VolumeSpace* out);

/// The provider of the figures (the host's: statvfs).
Provider<VolumeSpaceCalls>& VolumeSpaceProvider();

}  // namespace ovcore::platform
