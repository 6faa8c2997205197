// Win32-style error codes with a per-thread last error, mapped from errno.
#pragma once

#include <cstdint>

namespace ovcore::platform {

enum : uint32_t {
    kErrorSuccess = 0,
    kErrorFileNotFound = 2,
    kErrorPathNotFound = 3,
    kErrorTooManyOpenFiles = 4,
    kErrorAccessDenied = 5,
    kErrorInvalidHandle = 6,
    kErrorNotEnoughMemory = 8,
    kErrorInvalidDrive = 15,
    kErrorNotSameDevice = 17,
    kErrorWriteProtect = 19,
    kErrorSeek = 25,
    kErrorSharingViolation = 32,
    kErrorLockViolation = 33,
    kErrorHandleEof = 38,
    kErrorHandleDiskFull = 39,
    kErrorNotSupported = 50,
    kErrorBadNetPath = 53,
    kErrorFileExists = 80,
    kErrorInvalidParameter = 87,
    kErrorDiskFull = 112,
    kErrorInsufficientBuffer = 122,
    kErrorInvalidName = 123,
    kErrorSeekOnDevice = 132,
    kErrorDirNotEmpty = 145,
    kErrorAlreadyExists = 183,
    kErrorFilenameExcedRange = 206,
    kErrorDirectory = 267,
    kErrorNotOwner = 288,
    kErrorIoDevice = 1117,
    kErrorNotConnected = 2250,
    // Structured-storage codes (HRESULTs) that file errors also report.
    kStgLockViolation = 0x80030013,
    kStgWriteFault = 0x8003001D,
    kStgReadFault = 0x8003001E,
};

uint32_t GetLastError();
void SetLastError(uint32_t code);
/// The Win32-style code for an errno value.
uint32_t ErrorFromErrno(int err);
/// Sets the last error from errno and answers it.
uint32_t SetLastErrorFromErrno();
/// The system's English text for a code, one line ("" for an unknown code).
const char* ErrorText(uint32_t code);

}  // namespace ovcore::platform
