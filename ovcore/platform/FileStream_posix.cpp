// Text streams of the file stand-in (Files.h, OpenFile): a C stream over a
// File, so that what stdio reads, writes, seeks and closes goes through the
// one system-call table like every other disk operation. A replaced file
// handed over as such a stream (FileReplacer::CommitAsStream) is made here
// too.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <span>
#include <stdio_ext.h>
#include <unordered_map>

#include "ovcore/ThreadAnnotations.h"
#include "ovcore/platform/Files.h"
#include "ovcore/platform/LastError.h"

namespace ovcore::platform {
namespace {

// The Files of the open streams, each with its stream once made. glibc
// keeps a stream's cookie where a leak checker cannot see it, so a stream
// left open at exit, as stdio allows (a log a host never closes), would read
// as a leaked File; listed here, it stays reachable, and a stream's File can
// be found (AppendWhole cuts the file back through it).
class OpenStreams {
public:
    // False when memory runs out.
    static bool Add(File* file) noexcept {
        try {
            Self& self = Get();
            const ovcore::detail::MutexHeld hold(self.lock);
            self.files.emplace(file, nullptr);
            return true;
        } catch (const std::bad_alloc&) {
            return false;
        }
    }
    // Names the stream over an added File; allocates nothing.
    static void SetStream(File* file, std::FILE* stream) noexcept {
        Self& self = Get();
        const ovcore::detail::MutexHeld hold(self.lock);
        self.files.at(file) = stream;
    }
    static void Remove(File* file) noexcept {
        Self& self = Get();
        const ovcore::detail::MutexHeld hold(self.lock);
        self.files.erase(file);
    }
    // The File under a stream of OpenFile; null for another stream.
    static File* Of(std::FILE* stream) noexcept {
        Self& self = Get();
        const ovcore::detail::MutexHeld hold(self.lock);
        for (const auto& [file, itsStream] : self.files)
            if (itsStream == stream) return file;
        return nullptr;
    }

private:
    struct Self {
        ovcore::detail::Mutex lock;
        std::unordered_map<File*, std::FILE*> files OV_GUARDED_BY(lock);
    };
    static Self& Get() {
        static auto* self = new Self;  // outlives every stream, also at exit
        return *self;
    }
};

// The stream's callbacks; stdio locks the stream around each, so the File
// is used by one thread at a time. A failure leaves errno and the last error
// as the File's call set them.

ssize_t StreamRead(void* cookie, char* buffer, size_t size) {
    size_t got = 0;
    const std::span<std::byte> into(reinterpret_cast<std::byte*>(buffer), size);
    if (static_cast<File*>(cookie)->Read(into, &got) != kErrorSuccess) return -1;
    return static_cast<ssize_t>(got);
}

// stdio hands its buffer over once and does not write a short count's rest
// again, so this does, as the host's own streams do. Answers the bytes
// written: fewer than asked (0 when none, never negative, as stdio wants)
// is a failure, with a host that takes nothing reported as a full disk.
ssize_t StreamWrite(void* cookie, const char* buffer, size_t size) {
    auto* file = static_cast<File*>(cookie);
    const std::span<const std::byte> all(reinterpret_cast<const std::byte*>(buffer), size);
    size_t done = 0;
    while (done < size) {
        size_t wrote = 0;
        if (file->Write(all.subspan(done), &wrote) != kErrorSuccess) break;
        if (wrote == 0) {
            errno = ENOSPC;
            SetLastError(kErrorDiskFull);
            break;
        }
        done += wrote;
    }
    return static_cast<ssize_t>(done);
}

int StreamSeek(void* cookie, off64_t* offset, int whence) {
    const SeekFrom from = whence == SEEK_SET   ? SeekFrom::kStart
                          : whence == SEEK_END ? SeekFrom::kEnd
                                               : SeekFrom::kCurrent;
    uint64_t at = 0;
    if (static_cast<File*>(cookie)->Seek(*offset, from, &at) != kErrorSuccess) return -1;
    *offset = static_cast<off64_t>(at);
    return 0;
}

// The File goes whatever the close answers; EOF reports data the host may
// have lost, and fclose passes it on. A close that succeeds leaves the last
// error alone, as it leaves errno: fclose's failed flush keeps its code.
int StreamClose(void* cookie) {
    const std::unique_ptr<File> file(static_cast<File*>(cookie));
    OpenStreams::Remove(file.get());
    const uint32_t before = GetLastError();
    if (file->Close() != kErrorSuccess) return EOF;
    SetLastError(before);
    return 0;
}

constexpr cookie_io_functions_t kStreamCalls = {
    .read = StreamRead,
    .write = StreamWrite,
    .seek = StreamSeek,
    .close = StreamClose,
};

// The OpenMode of an fopen mode; 0 for one this does not take.
uint32_t ModeOf(const char* mode) {
    const bool plus = std::strchr(mode, '+') != nullptr;
    switch (mode[0]) {
        case 'r': return plus ? kOpenReadWrite : kOpenRead;
        case 'w': return (plus ? kOpenReadWrite : kOpenWrite) | kOpenCreate | kOpenTruncate;
        case 'a': return (plus ? kOpenReadWrite : kOpenWrite) | kOpenCreate | kOpenAppend;
        default: return 0;
    }
}

// The stream over an empty File of its own, listed; null with the last
// error set when memory runs out. The caller gives the File its file.
std::FILE* NewStream(const char* mode, File** into) {
    std::unique_ptr<File> file(new (std::nothrow) File);
    if (!file) {
        SetLastError(kErrorNotEnoughMemory);
        return nullptr;
    }
    if (!OpenStreams::Add(file.get())) {
        SetLastError(kErrorNotEnoughMemory);
        return nullptr;
    }
    std::FILE* stream = ::fopencookie(file.get(), mode, kStreamCalls);
    if (!stream) {
        OpenStreams::Remove(file.get());
        SetLastErrorFromErrno();
        return nullptr;
    }
    *into = file.release();  // the stream's close callback owns it now
    return stream;
}

// Closes a stream of NewStream whose File got no file (nothing to write or
// close); answers null with the last error `code` and errno as they were.
std::FILE* DropStream(std::FILE* stream, uint32_t code) {
    const int err = errno;
    std::fclose(stream);
    errno = err;
    SetLastError(code);
    return nullptr;
}

}  // namespace

void DiscardBuffered(std::FILE* stream) {
    __fpurge(stream);
    std::clearerr(stream);
}

bool AppendWhole(std::FILE* stream, std::string_view bytes) {
    if (__fwritable(stream) == 0) {
        errno = EBADF;
        SetLastError(kErrorAccessDenied);
        return false;
    }
    long before = -1;
    if (std::fseek(stream, 0, SEEK_END) == 0) before = std::ftell(stream);
    if (before >= 0 && std::fwrite(bytes.data(), 1, bytes.size(), stream) == bytes.size() &&
        std::fflush(stream) == 0)
        return true;
    // Taken back; the failure's own errno and last error are what the caller reads.
    const int failure = errno;
    const uint32_t error = GetLastError();
    DiscardBuffered(stream);
    if (File* const file = OpenStreams::Of(stream); file && before >= 0)
        (void)file->Truncate(static_cast<uint64_t>(before));
    (void)std::fseek(stream, 0, SEEK_END);
    errno = failure;
    SetLastError(error);
    return false;
}

std::FILE* OpenFile(std::string_view path, const char* mode) {
    const uint32_t openMode = ModeOf(mode);
    if (openMode == 0) {
        SetLastError(kErrorInvalidParameter);
        return nullptr;
    }
    File* file = nullptr;
    std::FILE* stream = NewStream(mode, &file);
    if (!stream) return nullptr;
    uint32_t code = File::Open(path, openMode, file);
    // As fopen's, a stream that only appends starts at the end (ftell answers
    // the size); one that also reads starts at the beginning.
    if (code == kErrorSuccess && mode[0] == 'a' && !(openMode & kOpenRead))
        code = file->Seek(0, SeekFrom::kEnd, nullptr);
    if (code != kErrorSuccess) return DropStream(stream, code);
    OpenStreams::SetStream(file, stream);
    return stream;
}

std::FILE* FileReplacer::CommitAsStream() {
    if (!keepOpen_ || way_ == Way::kNone) {
        SetLastError(kErrorInvalidHandle);
        return nullptr;
    }
    // Made first: once the new file is in place nothing may fail.
    File* file = nullptr;
    std::FILE* stream = NewStream("a+", &file);
    if (!stream) return nullptr;
    if (const uint32_t code = Place(file)) return DropStream(stream, code);
    OpenStreams::SetStream(file, stream);
    return stream;
}

}  // namespace ovcore::platform
