/*
 * Keeps a Win32-style last error for each thread, translates errno values into such codes and
 * gives the English text for a code. A failing system call leads from errno through the
 * translation into the thread's slot, where a caller reads it later and can pass it on for its
 * text. The two switches are separate: a new code needs a case in the text switch, and also one in
 * the errno switch if a system call can cause it.
 */
#include "ovcore/platform/LastError.h"

#include <cerrno>

namespace ovcore::platform {
namespace {
// One slot per thread, so a failure on one thread does not overwrite the code another is about to
// read. Each thread starts at kErrorSuccess.
thread_local uint32_t tLastError = kErrorSuccess;
}

uint32_t GetLastError() { return tLastError; }
void SetLastError(uint32_t code) { tLastError = code; }

// Several errno values share a code, so the original errno cannot be recovered from the answer.
// For example, EMFILE and ENFILE both become 4, whose text is "The system cannot open the file."
uint32_t ErrorFromErrno(int err) {
    switch (err) {
        case 0: return kErrorSuccess;
        case ENOENT: return kErrorFileNotFound;
        case ENOTDIR: return kErrorPathNotFound;
        case EMFILE:
        case ENFILE: return kErrorTooManyOpenFiles;
        case EACCES:
        case EPERM: return kErrorAccessDenied;
        case EBADF: return kErrorInvalidHandle;
        case ENOMEM: return kErrorNotEnoughMemory;
        case EROFS: return kErrorWriteProtect;
        case EBUSY:
        case ETXTBSY: return kErrorSharingViolation;
        case ENOSPC: return kErrorDiskFull;
        case ENOTSUP: return kErrorNotSupported;
        case EEXIST: return kErrorAlreadyExists;
        case EINVAL: return kErrorInvalidParameter;
        case ENAMETOOLONG: return kErrorFilenameExcedRange;
        case ENOTEMPTY: return kErrorDirNotEmpty;
        // Using a directory where a file is needed is reported as denied access, the same code as
        // EACCES, not as kErrorDirectory.
        case EISDIR: return kErrorAccessDenied;
        case EXDEV: return kErrorNotSameDevice;
        case EIO: return kErrorIoDevice;
        // An exhausted quota and a file grown past its size limit both count as a full disk, 112
        // like ENOSPC; kErrorHandleDiskFull (39) is not produced here.
        case EDQUOT:
        case EFBIG: return kErrorDiskFull;
        case ESPIPE: return kErrorSeekOnDevice;
        case ELOOP: return kErrorPathNotFound;
        // An unlisted errno such as EINTR becomes 87, the same as EINVAL. It must not become
        // kErrorSuccess, or a failed call would look as if it had worked.
        default: return kErrorInvalidParameter;
    }
}

uint32_t SetLastErrorFromErrno() {
    // errno must still be that of the failed call, so call this before any cleanup that could
    // change it.
    tLastError = ErrorFromErrno(errno);
    return tLastError;
}

// The answers are string literals: they stay valid for the whole run and must not be freed.
const char* ErrorText(uint32_t code) {
    switch (code) {
        case kErrorSuccess: return "The operation completed successfully.";
        case kErrorFileNotFound: return "The system cannot find the file specified.";
        case kErrorPathNotFound: return "The system cannot find the path specified.";
        case kErrorTooManyOpenFiles: return "The system cannot open the file.";
        case kErrorAccessDenied: return "Access is denied.";
        case kErrorInvalidHandle: return "The handle is invalid.";
        case kErrorNotEnoughMemory: return "Not enough storage is available to process this command.";
        case kErrorInvalidDrive: return "The system cannot find the drive specified.";
        case kErrorNotSameDevice: return "The system cannot move the file to a different disk drive.";
        case kErrorWriteProtect: return "The media is write protected.";
        case kErrorSeek: return "The drive cannot locate a specific area or track on the disk.";
        case kErrorSharingViolation:
            return "The process cannot access the file because it is being used by another process.";
        case kErrorLockViolation:
            return "The process cannot access the file because another process has locked a portion of the "
                   "file.";
        case kErrorHandleEof: return "Reached the end of the file.";
        case kErrorHandleDiskFull: return "The disk is full.";
        case kErrorNotSupported: return "The request is not supported.";
        case kErrorBadNetPath: return "The network path was not found.";
        case kErrorFileExists: return "The file exists.";
        case kErrorInvalidParameter: return "The parameter is incorrect.";
        case kErrorDiskFull: return "There is not enough space on the disk.";
        case kErrorInsufficientBuffer: return "The data area passed to a system call is too small.";
        case kErrorInvalidName: return "The filename, directory name, or volume label syntax is incorrect.";
        case kErrorSeekOnDevice: return "The file pointer cannot be set on the specified device or file.";
        case kErrorAlreadyExists: return "Cannot create a file when that file already exists.";
        case kErrorFilenameExcedRange: return "The filename or extension is too long.";
        case kErrorDirNotEmpty: return "The directory is not empty.";
        case kErrorDirectory: return "The directory name is invalid.";
        case kErrorNotOwner: return "Attempt to release mutex not owned by caller.";
        case kErrorIoDevice: return "The request could not be performed because of an I/O device error.";
        case kErrorNotConnected: return "This network connection does not exist.";
        case kStgLockViolation: return "A lock violation has occurred.";
        case kStgWriteFault: return "A disk error occurred during a write operation.";
        case kStgReadFault: return "A disk error occurred during a read operation.";
        // An empty string rather than null, so the result can be used as text without a check.
        default: return "";
    }
}

}  // namespace ovcore::platform
