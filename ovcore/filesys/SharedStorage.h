// Shared-storage probes: whether a volume lives on the shared-storage network
// file system, and the transfer sizes its driver recommends for an open file.
// That driver and its service do not exist on this host: with no driver
// installed every probe answers "not shared storage" (unless the emulation
// value is set). Tests install a driver behind the same narrow interface,
// which sees every control call and answers it.
//
// Data from the driver is outside input: a reply that breaks the sizes'
// rules raises "QUARN_BAD_REPLY" instead of stopping.
#pragma once

#include <cstdint>

#include "ovcore/base/Export.h"
#include "ovcore/filesys/OSVolID.h"

OVCORE_API_BEGIN

struct QuarnInfo_t {
    int32_t blockSize;
    int32_t chunkSize;
    struct {
        int32_t min, max;
    } efficientRead, efficientWrite;
};

/// Control codes of the driver.
enum : uint32_t {
    QUARN_IOCTL_GET_PERF_DATA_V1 = 0x143234,
    QUARN_IOCTL_SET_MAX_TRANSFER = 0x143240,
    QUARN_IOCTL_GET_WRITE_PERMISSION = 0x143244,
};
constexpr int32_t kQuarnPerfReplySize = 0x824;

/// The driver and its service, as the probes see them.
class SharedStorageDriver {
public:
    /// One control call: `handle` is an open file's descriptor, or -1 for the
    /// driver's device. Answers 0, or a Win32 error code.
    virtual uint32_t Control(int handle, uint32_t code, const void* in, int32_t inLen, void* out,
                             int32_t outLen) = 0;
    /// Whether the service can be opened.
    virtual bool ServiceInstalled() = 0;

protected:
    ~SharedStorageDriver() = default;
};

/// Sets the emulation value (0 off): every volume then counts as shared
/// storage with sizes of `value`.
void QuarnEmulation(int32_t value);
int32_t QuarnEmulation();
/// True with emulation on, or when the volume list knows the volume and its
/// file system is the shared-storage one (9). Raises nothing.
bool IsQuarnFS(OSVolID volume);
/// Fills outInfo for the open file `ioRefNum` on `volume`. Raises the file
/// error of the last error with "GetQuarnInfo given bad ioRefNum" for -1, of
/// the driver's code with "GetQuarnInfo can't QUARN_IOCTL_GET_PERF_DATA_V1 on
/// ioRefNum", and "QUARN_BAD_REPLY" ("long blockSize", "long chunkSize") for
/// a reply whose sizes are not positive multiples of the chunk. Writes only
/// *outInfo. Asserts "outInfo".
void GetQuarnInfo(OSVolID volume, int ioRefNum, QuarnInfo_t* outInfo);
/// Sends the maximum transfer size to the driver's device. Raises nothing.
void SetQuarnMaxTransfer(int32_t maxBytes);
/// Whether the service is installed; the first call's answer is kept, and
/// with verbose it prints "Orun file system is running\n" at most once.
bool IsQuarnFSInstalled(bool verbose);
/// IsQuarnFS.
bool AVolumeIsShareable(OSVolID volume);

OVCORE_API_END
