// What the file locator asks of the open-file lists beyond the public
// routines of DiskRtns.h.
#pragma once

#include <cstdint>

struct fileRec_t;

namespace ovcore::detail {

/// True when a record in the open-file lists holds the file that the host
/// knows by (device, fileIndex), whatever name it was opened by. Raises
/// nothing; writes nothing.
bool IsHeldInOpenFileList(uint64_t device, uint64_t fileIndex);

/// The bytes that this thread's most recent `OVWriteFile` took, also of one
/// that raised. Unlike `OVGetLastWriteCount`, which any thread's write
/// changes, it stays true for a caller that retries what a failed write left.
/// Raises nothing; writes nothing.
uint32_t ThreadLastWriteCount();

/// Writes length bytes at offset from the file's start, as OVWriteFile does
/// (a short write goes on with the rest; the counts above), but without
/// using the file's pointer: what another call does to the pointer, on this
/// thread or another, cannot move this write. The pointer is then left
/// behind the bytes the file took, as OVWriteFile leaves it. Raises the
/// file errors (a failed move of the pointer after the write too); a
/// negative length or offset raises as OVWriteFile's negative length, with
/// nothing written. Writes the file and its pointer.
void WriteFileAt(fileRec_t** fileHdl, int64_t offset, int32_t length, const void* data);

/// Reads requestLen (above 0) bytes at offset from the file's start into
/// data, as OVReadFile does, but without using the file's pointer: what
/// another call does to the pointer, on this thread or another, cannot move
/// this read. The pointer is then left behind the bytes read, as OVReadFile
/// leaves it. Raises "DISK_EOF" and the file errors (a failed move of the
/// pointer after the read too); a negative offset raises the invalid
/// parameter error, with nothing read. Writes data and the file's pointer.
void ReadFileAt(fileRec_t** fileHdl, int64_t offset, void* data, int32_t requestLen);

}  // namespace ovcore::detail
