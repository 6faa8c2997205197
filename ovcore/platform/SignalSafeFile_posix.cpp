/*
 * Keeps a bare descriptor and an ownership flag; a failed open leaves -1, which the write loop and
 * destructor both test. Folder paths are built in a stack buffer.
 */
#include "ovcore/platform/SignalSafeFile.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ovcore::platform {

SignalSafeFile SignalSafeFile::OpenForAppend(const char* nativePath) {
    return SignalSafeFile(::open(nativePath, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644), true);
}

SignalSafeFile SignalSafeFile::StandardError() { return SignalSafeFile(STDERR_FILENO, false); }

SignalSafeFile::~SignalSafeFile() {
    if (owned_ && fd_ >= 0) ::close(fd_);
}

bool SignalSafeFile::Write(const char* data, size_t size) {
    size_t done = 0;
    while (fd_ >= 0 && done < size) {
        const ssize_t n = ::write(fd_, data + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        // Zero counts as refusal too, since retrying without progress could loop forever.
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return fd_ >= 0;
}

bool MakeFoldersSignalSafe(const char* nativePath) {
    char partial[PATH_MAX];
    const size_t length = strnlen(nativePath, sizeof partial - 1);
    bool made = length > 0;
    for (size_t i = 1; i <= length; ++i) {
        // Stops at each slash after the first character and at the end: "/a/b" yields "/a", then
        // "/a/b".
        if (i < length && nativePath[i] != '/') continue;
        std::memcpy(partial, nativePath, i);
        partial[i] = 0;
        // Overwritten each round, so the full path's result decides.
        made = ::mkdir(partial, 0777) == 0 || errno == EEXIST;
    }
    return made;
}

}  // namespace ovcore::platform
