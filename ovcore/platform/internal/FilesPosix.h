// What the parts of the file stand-in share (Files_posix.cpp: the map and the
// checked resolution; FileSyscalls_posix.cpp: the host's calls; FileOps_posix.cpp:
// questions and changes by path; FileHandle_posix.cpp: open files). Only those
// files include it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ovcore/ThreadAnnotations.h"
#include "ovcore/platform/Files.h"
#include "ovcore/platform/LastError.h"

namespace ovcore::platform::detail {

/// The table in use.
inline const FileSyscalls& Sys() { return FileSyscallsProvider().Get(); }

/// Sets the last error to `code` and answers it.
inline uint32_t Fail(uint32_t code) {
    SetLastError(code);
    return code;
}
inline uint32_t Ok() { return Fail(kErrorSuccess); }
/// The code of errno, set as the last error.
inline uint32_t FromErrno() { return SetLastErrorFromErrno(); }

/// A path resolved to the host: the host path, its volume, and for a path
/// with a last component, the host directory holding it and its Windows name.
struct Resolved {
    std::string host;
    std::string volume;
    std::string parentHost;
    std::string name;    // last component, without a stream
    std::string stream;  // named data stream, "" for the file itself
    bool isRoot = false;
};

/// The checked resolution of a Windows-form path (Files.h, ResolvePath); sets
/// the last error.
uint32_t Resolve(std::string_view path, Resolved* out);
/// One component as Windows accepts it (no colon check).
bool IsAcceptedComponent(std::string_view component);

/// The host folder of the named streams of `name` in host directory
/// `parentHost`: "<parentHost>/:streams/<name>", each stream a file in it
/// named as the stream. Every component stays within a name's 255 bytes,
/// and listings never show ":streams" (no Windows name holds a colon).
std::string StreamFolder(const std::string& parentHost, std::string_view name);
/// Makes the stream folder of `name` (and ":streams") when missing; a folder
/// removed by a delete in between is made again. Sets the last error.
uint32_t MakeStreamFolder(const std::string& parentHost, std::string_view name);

/// Renames host `from` to `to`; without replace an existing target is
/// EEXIST and nothing changes. Answers 0 or -1 with errno.
int RenameHost(const std::string& from, const std::string& to, bool replace, bool isDirectory);

/// The names of the streams of `name` in host directory `dir` into
/// *streams, and whether its stream folder exists: looked at before it is
/// listed, so a name without one costs no descriptor. 0, or -1 with errno
/// (a listing that fails is no "no streams").
int ListStreams(const std::string& dir, std::string_view name, std::vector<std::string>* streams,
                bool* folderExists);
/// A name no other change of any live process uses: `prefix`, this
/// process's id, "-" and a number of its own.
std::string ProcessUniqueName(std::string_view prefix);
/// What a change names its files and folders by (ProcessUniqueName): a
/// named temporary in a folder, a stream folder set aside in ":streams".
inline constexpr char kTempPrefix[] = ".ovcore-tmp-";
inline constexpr char kSetAsidePrefix[] = ":aside-";
/// Removes from host directory `dir` the named temporaries and set-aside
/// stream folders of processes that are gone, and this process's own that
/// no change in progress may use (NamesInUse). Best effort.
void ClearLeftovers(const std::string& dir);

/// A folder's ":streams" goes when it empties, and a change that makes an
/// entry in it (a stream's folder, a set-aside one) must find it there until
/// the entry is in. Within the process the two are ordered by this lock: a
/// maker holds it from making the root to making its entry, and
/// RemoveStreamsRoot removes an empty root under it. (Another process's
/// removal meanwhile is met by making the root again.) Only host file calls
/// run under it.
ovcore::detail::Mutex& StreamsRootLock();
/// Removes host folder `root` (a ":streams") when it is empty. Best effort;
/// errno is kept. Takes StreamsRootLock.
void RemoveStreamsRoot(const std::string& root);

/// Before a new file of `name` is made in host directory `dir`: streams
/// that a killed or failed change left there for the name (no file holds
/// them) are set aside and removed, so the new file does not take them.
/// Answers whether none stays at the name (a folder this process may not
/// look into holds none it could take); else false with errno, and the new
/// file must not be made.
bool SetAsideOrphanStreams(const std::string& dir, std::string_view name);

/// Marks the names this process's changes take from now on (numbers of
/// ProcessUniqueName) as in use until EndNames(lease): ClearLeftovers then
/// leaves them, though their process lives. Take it before the change's
/// first name. Allocates nothing; raises nothing.
int BeginNames();
void EndNames(int lease);
/// BeginNames for a scope.
class NamesInUse {
public:
    NamesInUse() : lease_(BeginNames()) {}
    ~NamesInUse() { EndNames(lease_); }
    NamesInUse(const NamesInUse&) = delete;
    NamesInUse& operator=(const NamesInUse&) = delete;

private:
    int lease_;
};

/// A plain file without write permission.
bool IsReadOnlyFile(const HostStat& st);
/// FileInfo of a host stat.
void FillInfo(const HostStat& st, FileInfo* out);

/// Opens the resolved path with open(2) flags through the table, enforcing
/// the read-only attribute and making the file of a new named stream. With
/// fileOnly, anything but a regular file is ERROR_ACCESS_DENIED, looked at
/// before the open and again on the open file (give O_NONBLOCK with it).
uint32_t OpenDescriptor(std::string_view path, int openFlags, int* fd, bool fileOnly = false);

}  // namespace ovcore::platform::detail
