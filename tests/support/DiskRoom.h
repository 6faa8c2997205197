// A disk whose room a test lowers to a byte limit and lifts again, as a
// disk that fills up while a file is written: a write reaching past the
// limit takes what fits, the next one fails with ENOSPC, and so does making
// a file longer than the limit. Bytes below it are written as always, as a
// full disk still lets a file's own blocks be written over.
//
//   ovtest::ScopedDiskRoom room;   // no limit yet
//   room.Lower(fs::file_size(p));  // nothing more fits
//   room.Lift();
//
// One at a time; the limit is the test thread's to change.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>

#include "ovcore/platform/Files.h"

namespace ovtest {

class ScopedDiskRoom {
public:
    ScopedDiskRoom() : installed_(ovcore::platform::FileSyscallsProvider(), Table()) { limit_ = -1; }
    ~ScopedDiskRoom() { limit_ = -1; }
    ScopedDiskRoom(const ScopedDiskRoom&) = delete;
    ScopedDiskRoom& operator=(const ScopedDiskRoom&) = delete;

    void Lower(int64_t bytes) { limit_ = bytes; }
    void Lift() { limit_ = -1; }
    bool Lowered() const { return limit_ >= 0; }
    /// The limit; -1 while lifted.
    int64_t Limit() const { return limit_; }

private:
    static const ovcore::platform::FileSyscalls& Host() {
        return ovcore::platform::FileSyscallsProvider().Host();
    }
    // The bytes of a write of size at `at` that fit; -1 (ENOSPC) for none.
    static long Fits(size_t size, int64_t at) {
        if (limit_ < 0 || at + static_cast<int64_t>(size) <= limit_) return static_cast<long>(size);
        if (at >= limit_) {
            errno = ENOSPC;
            return -1;
        }
        return static_cast<long>(limit_ - at);
    }
    static long Write(int fd, const void* buffer, size_t size) {
        const int64_t at = Host().lseek(fd, 0, SEEK_CUR);
        if (at < 0) return -1;
        const long fits = Fits(size, at);
        return fits < 0 ? -1 : Host().write(fd, buffer, static_cast<size_t>(fits));
    }
    static long PWrite(int fd, const void* buffer, size_t size, int64_t at) {
        const long fits = Fits(size, at);
        return fits < 0 ? -1 : Host().pwrite(fd, buffer, static_cast<size_t>(fits), at);
    }
    static int Truncate(int fd, int64_t length) {
        ovcore::platform::HostStat st;
        if (limit_ >= 0 && length > limit_ && Host().fstat(fd, &st) == 0 &&
            length > static_cast<int64_t>(st.size)) {
            errno = ENOSPC;
            return -1;
        }
        return Host().ftruncate(fd, length);
    }
    static int Allocate(int fd, int64_t offset, int64_t length) {
        if (limit_ >= 0 && offset + length > limit_) {
            errno = ENOSPC;
            return -1;
        }
        return Host().allocate(fd, offset, length);
    }
    static const ovcore::platform::FileSyscalls& Table() {
        static const ovcore::platform::FileSyscalls table = [] {
            ovcore::platform::FileSyscalls t = Host();
            t.write = Write;
            t.pwrite = PWrite;
            t.ftruncate = Truncate;
            t.allocate = Allocate;
            return t;
        }();
        return table;
    }

    static inline int64_t limit_ = -1;
    ovcore::platform::ScopedProvider<ovcore::platform::FileSyscalls> installed_;
};

}  // namespace ovtest
