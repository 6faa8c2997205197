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
    kErrorWriteProtect = 19,
    kErrorSharingViolation = 32,
    kErrorHandleDiskFull = 39,
    kErrorNotSupported = 50,
    kErrorFileExists = 80,
    kErrorInvalidParameter = 87,
    kErrorDiskFull = 112,
    kErrorInsufficientBuffer = 122,
    kErrorDirNotEmpty = 145,
    kErrorAlreadyExists = 183,
    kErrorFilenameExcedRange = 206,
    kErrorNotOwner = 288,
};

uint32_t GetLastError();
void SetLastError(uint32_t code);
/// The Win32-style code for an errno value.
uint32_t ErrorFromErrno(int err);
/// Sets the last error from errno and answers it.
uint32_t SetLastErrorFromErrno();
/// A short English text for a code ("" for an unknown code).
const char* ErrorText(uint32_t code);

}  // namespace ovcore::platform
