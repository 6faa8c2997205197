// One fault plan for every disk operation. While a ScopedFileFault lives, the
// file stand-in's host calls (FileSyscalls in ovcore/platform/Files.h) go
// through a table that counts the calls of the chosen kinds and fails the
// n-th, so an open, read, write, seek, stat, truncate, sync, lock or close of
// any layer above (disk routines, file streams, locators) fails the same way.
//
//   ovtest::ScopedFileFault fault(ovtest::kFileOpRead, 1, EIO);  // the next read fails
//   EXPECT_EQ(ovtest::RaisedCode([&] { OVReadFile(f, data, 0, kFromStart, 2); }), "DISK_IO_ERROR");
//
// The calls by path have kinds of their own (a rename, an unlink, a mkdir, a
// directory listing ...), so a test can fail the n-th rename alone;
// kFileOpPath counts them all together, as one kind. A lasting plan fails
// every call of its kinds from the n-th on, as a disk that stays full:
//
//   ovtest::ScopedFileFault full({.mask = ovtest::kFileOpWrite, .n = 2, .error = ENOSPC, .lasting = true});
//
// One plan at a time; the calls may come from any thread.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <map>
#include <span>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "ovcore/platform/Files.h"

namespace ovtest {

/// Kinds of host file call.
enum FileOp : uint32_t {
    kFileOpOpen = 0x1,
    kFileOpRead = 0x2,   // read, pread
    kFileOpWrite = 0x4,  // write, pwrite
    kFileOpSeek = 0x8,
    kFileOpClose = 0x10,
    kFileOpStat = 0x20,  // of an open file
    kFileOpTruncate = 0x40,
    kFileOpSync = 0x80,
    kFileOpLock = 0x100,  // lock and unlock
    // By path:
    kFileOpPathStat = 0x200,  // and resolving a path's links
    kFileOpRename = 0x400,
    kFileOpLink = 0x800,  // also naming an unnamed open file
    kFileOpUnlink = 0x1000,
    kFileOpMkdir = 0x2000,
    kFileOpRmdir = 0x4000,
    kFileOpChmod = 0x8000,     // by path or of an open file
    kFileOpReadDir = 0x10000,  // a directory's names
    kFileOpSetTime = 0x20000,
    /// Every call by path, counted as one kind.
    kFileOpPath = kFileOpPathStat | kFileOpRename | kFileOpLink | kFileOpUnlink | kFileOpMkdir |
                  kFileOpRmdir | kFileOpChmod | kFileOpReadDir | kFileOpSetTime,
    kFileOpAllocate = 0x40000,  // reserving an open file's blocks
    kFileOpOwner = 0x80000,     // setting an open file's owner
    /// What the disk routines' transfers make: reads, writes, seeks, closes.
    kFileOpTransfers = kFileOpRead | kFileOpWrite | kFileOpSeek | kFileOpClose,
    kFileOpAll = 0xFFFFF,
};

/// A fault plan: fail the n-th call (1-based; 0 fails none) of the kinds in
/// `mask` with errno `error`. With shortWrite that call, a write, instead
/// writes half its bytes and the next write fails. With lasting every later
/// call of the kinds fails too.
struct FileFault {
    uint32_t mask = 0;
    int32_t n = 0;
    int error = EIO;
    bool shortWrite = false;
    bool lasting = false;
    /// The table the plan's calls go on to (a test's fake host); the host's
    /// own when null. It must outlive the plan.
    const ovcore::platform::FileSyscalls* under = nullptr;
};

/// Installs the counting table for its lifetime.
class ScopedFileFault {
public:
    /// Counts the calls of the kinds in `mask` and fails the n-th (1-based;
    /// 0 fails none) with errno `error`. With shortWrite that call, a write,
    /// instead writes half its bytes and the next write fails. A failing close
    /// still releases the descriptor, as the host's does.
    explicit ScopedFileFault(uint32_t mask, int32_t n = 0, int error = EIO, bool shortWrite = false);
    /// Installs `plan`.
    explicit ScopedFileFault(const FileFault& plan);
    ~ScopedFileFault();
    ScopedFileFault(const ScopedFileFault&) = delete;
    ScopedFileFault& operator=(const ScopedFileFault&) = delete;

    /// Calls of the kinds in the mask so far.
    int32_t Count() const;
    /// Whether the plan has failed a call (the n-th has come).
    bool Fired() const;

private:
    ovcore::platform::ScopedProvider<ovcore::platform::FileSyscalls> installed_;
};

/// Kinds of call a walk fails: once, or (lasting) every such call from the
/// n-th on, as a disk that stays full or a process with no descriptor left.
struct FileFaultKinds {
    uint32_t mask;
    bool lasting;
};

/// Walks every plan of `kinds` failing the 1st call of its kinds, then the
/// 2nd, ..., with an errno turning through ENOSPC, EFBIG, EMFILE, EIO and
/// EAGAIN, on the host `under` (the host's own when null). `attempt(plan)`
/// fills the files, installs the plan (a ScopedFileFault) for the change,
/// checks what it left, and answers whether the plan fired; one that did
/// not ends that kind's walk. Each step is named in the test's trace.
template <class Attempt>
void WalkFileFaults(std::span<const FileFaultKinds> kinds, const ovcore::platform::FileSyscalls* under,
                    Attempt&& attempt) {
    constexpr int kErrors[] = {ENOSPC, EFBIG, EMFILE, EIO, EAGAIN};
    for (size_t k = 0; k < kinds.size(); ++k) {
        for (int32_t n = 1;; ++n) {
            const int error = kErrors[(k + static_cast<size_t>(n)) % std::size(kErrors)];
            SCOPED_TRACE(testing::Message() << "kinds " << kinds[k].mask << (kinds[k].lasting ? " from" : "")
                                            << " call " << n << " errno " << error);
            if (!attempt(FileFault{.mask = kinds[k].mask,
                                   .n = n,
                                   .error = error,
                                   .lasting = kinds[k].lasting,
                                   .under = under}))
                break;
        }
    }
}

/// A fake host (a table to install, or a plan's `under`) on which each
/// folder directly under `root` is a file system of its own: a rename
/// between two of them fails EXDEV, one within a folder is the host's. The
/// root holds until the next call.
const ovcore::platform::FileSyscalls& SeparateDisks(const std::string& root);

/// Everything stored under the Windows paths `files` and `folders`, read
/// through the file stand-in (install no plan while it reads): each file's
/// bytes (a folder's "(folder)") and those of its named streams in `streams`
/// ("path:stream"), each
/// folder's sorted names ("folder lists"), and for a file name that nothing
/// holds, any stream a new file made there finds ("path:stream inherited",
/// which should never be: the probe file is deleted again).
std::map<std::string, std::string> StoredFiles(std::span<const char* const> files,
                                               std::span<const char* const> folders,
                                               std::span<const char* const> streams);
/// Writes a whole file (or "file:stream") through the stand-in; false when
/// any call fails.
bool WriteStored(const std::string& path, std::string_view bytes);
/// What the stand-in reads at `path` (a file or "file:stream", up to 8 KB),
/// "(none)" where it cannot.
std::string ReadStored(const std::string& path);

}  // namespace ovtest
