// Files written from a signal handler: open(2), write(2), close(2) and
// mkdir(2) only, no heap, no lock, no C library stream.
#pragma once

#include <cstddef>

namespace ovcore::platform {

/// A file held open for writing; closed with the object unless it is the
/// standard error. Async-signal-safe throughout.
class SignalSafeFile {
public:
    /// Opens (creating it, mode 0644 less the umask) `nativePath` for
    /// appending. IsOpen() is false when the system refuses. Raises nothing;
    /// writes nothing.
    static SignalSafeFile OpenForAppend(const char* nativePath);
    /// The process's standard error, left open at the end.
    static SignalSafeFile StandardError();

    SignalSafeFile(SignalSafeFile&& other) noexcept : fd_(other.fd_), owned_(other.owned_) { other.fd_ = -1; }
    SignalSafeFile(const SignalSafeFile&) = delete;
    SignalSafeFile& operator=(const SignalSafeFile&) = delete;
    SignalSafeFile& operator=(SignalSafeFile&&) = delete;
    ~SignalSafeFile();

    bool IsOpen() const { return fd_ >= 0; }
    /// Writes the `size` bytes of `data` at the end of the file, as many
    /// write(2) calls as it takes. False when the file is not open or the
    /// system refuses (the bytes before stay written). Raises nothing.
    [[nodiscard]] bool Write(const char* data, size_t size);

private:
    SignalSafeFile(int fd, bool owned) : fd_(fd), owned_(owned) {}
    int fd_;
    bool owned_;
};

/// Creates each missing folder of the host path `nativePath`, from the root
/// down (mode 0777 less the umask). True when the whole path is a folder
/// afterwards. Async-signal-safe; raises nothing.
[[nodiscard]] bool MakeFoldersSignalSafe(const char* nativePath);

}  // namespace ovcore::platform
