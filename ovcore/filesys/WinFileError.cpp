#include "ovcore/filesys/WinFileError.h"

#include <cstdio>

#include "ovcore/platform/LastError.h"
#include "ovcore/runtime/XError.h"

namespace {
namespace pf = ovcore::platform;

// The storage codes are HRESULTs: callers hand them over as the (negative)
// int they are, so compare them the same way.
constexpr int AsInt(uint32_t code) { return static_cast<int>(code); }

// Raises the lower level, catches it and raises it again with a level on top.
// `fileName` null: the top level has no parameter.
[[noreturn]] void RaiseTwoLevels(int code, const char* top, const char* fileName) {
    XError err;
    try {
        RaiseSysError(code);
    } catch (...) {
        err = OvCurrentExceptionAsXError();
    }
    StSetCurrentException scope(&err);
    if (fileName)
        xreraise(err, top, "str filename", fileName, 0);
    else
        xreraise(err, top, 0);
    xraisexerror(err);  // xreraise only returns for an error without a code
}
}  // namespace

const char* WinFileErrorName(int code, const char* fallback) {
    switch (code) {
        case 2:
        case 3: return "DISK_FILE_NOT_FOUND";
        case 4: return "DISK_TOO_MANY_OPEN";
        case 5: return "DISK_ACCESS_DENIED";
        case 25:
        case 132: return "DISK_SEEK_ERROR";
        case 32: return "DISK_SHARING_VIOLATION";
        case 33: return "DISK_FILE_LOCKED";
        case 38: return "DISK_EOF";
        case 80:
        case 183: return "DISK_FILE_ALREADY_EXISTS";
        case 112: return "DISK_FULL";
        case 123: return "DISK_INVALID_FILENAME_SYNTAX";
        case 145: return "DISK_DIR_NOT_EMPTY";
        case 267: return "DISK_DIR_NOT_FOUND";
        case 1117: return "DISK_IO_ERROR";
        case AsInt(pf::kStgLockViolation): return "DISK_LOCKED";
        case AsInt(pf::kStgWriteFault): return "DISK_WRITE_ERROR";
        case AsInt(pf::kStgReadFault): return "DISK_READ_ERROR";
        default: return fallback;
    }
}

void RaiseSysError(int code) {
    char msg[512];  // the system's text, at most 511 characters
    std::snprintf(msg, sizeof msg, "%s", pf::ErrorText(static_cast<uint32_t>(code)));
    // The stack keeps its own copy of the text.
    xraiseLogged("[%x] xraise ", XError("SYS_ERROR", "int status", code, "str msg", msg, 0));
}

void xraiseWinFileError(int code, const char* fileName) {
    RaiseTwoLevels(code, WinFileErrorName(code, "FILE_OTHER"), fileName ? fileName : "");
}

void RaiseWinError(int code) { RaiseTwoLevels(code, WinFileErrorName(code, "ERROR_OTHER"), nullptr); }
