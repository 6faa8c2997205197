#include "ovcore/filesys/CoreWinFileLocator.h"

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ovcore/base/OsLog.h"
#include "ovcore/base/internal/CaseBlind.h"
#include "ovcore/debug/DebugFlags.h"
#include "ovcore/filesys/ADirLocator.h"
#include "ovcore/filesys/AFileStream.h"
#include "ovcore/filesys/DiskRtns.h"
#include "ovcore/filesys/WinFileError.h"
#include "ovcore/filesys/internal/LocatorRecord.h"
#include "ovcore/filesys/internal/OpenFiles.h"
#include "ovcore/filesys/internal/OutOfMemory.h"
#include "ovcore/mem/OvHandle.h"
#include "ovcore/object/ObjectOwner.h"
#include "ovcore/objsys/PClassRegistry.h"
#include "ovcore/platform/Files.h"
#include "ovcore/platform/LastError.h"
#include "ovcore/runtime/Fatal.h"
#include "ovcore/runtime/XError.h"

namespace pf = ovcore::platform;

namespace {
class BuiltInFiles final : public AFileLocatorManufacturer {
public:
    AFileLocator* New() override { return new CoreWinFileLocator; }
};

constexpr int kErrorFileTooLarge = 223;
constexpr int32_t kMaxCopyTarget = 260;

// The extension of the last component, dot included ("" when none).
std::string_view Extension(std::string_view path) {
    size_t nameStart = path.find_last_of("\\/:");
    std::string_view name = nameStart == std::string_view::npos ? path : path.substr(nameStart + 1);
    size_t dot = name.rfind('.');
    return dot == std::string_view::npos ? std::string_view() : name.substr(dot);
}

struct TypeByExtension {
    const char* extension;
    uint32_t type;
};
constexpr TypeByExtension kTypes[] = {
    {".ovb", 0x4F546F62}, {".ovp", 0x4F54706A}, {".ovs", 0x4F547066}, {".ove", 0x4F546538},
    {".ovx", 0x4F547069}, {".txt", 0x54455854}, {".ovc", 0x4F547363}, {".edl", 0x54455854},
    {".omf", 0x4F4D4649}, {".aaf", 0x41414666}, {".pct", 0x50494354}, {".wav", 0x57415645},
    {".htm", 0x54455854}, {".ctl", 0x464D5366}, {".aif", 0x41494646}, {".mov", 0x4D6F6F56},
};
constexpr uint32_t kDefaultType = 0x4F547266;  // 'OTrf'

// The extension SetFileType gives each type.
constexpr TypeByExtension kExtensions[] = {
    {".ovb", 0x4F546F62}, {".ovp", 0x4F54706A}, {".ovs", 0x4F547066},
    {".ove", 0x4F546538}, {".ovc", 0x4F547363}, {".wav", 0x57415645},
    {".aif", 0x41494646}, {".tdf", 0x4F746466}, {".tsrc", 0x4F747363},
};

[[noreturn]] void RaiseLastFileError(const char* path) {
    xraiseWinFileError(static_cast<int>(pf::GetLastError()), path);
}

uint32_t LittleWord(const unsigned char* at, bool swapped) {
    uint32_t v = uint32_t{at[0]} | uint32_t{at[1]} << 8 | uint32_t{at[2]} << 16 | uint32_t{at[3]} << 24;
    return swapped ? __builtin_bswap32(v) : v;
}
}  // namespace

namespace ovcore::detail {
// The header of an object document: a file too short to hold it, or one
// whose byte-order marks are broken, is not a document.
uint32_t DocumentTypeFromHeader(const unsigned char* header, long length) {
    if (length < 71) return kDefaultType;
    if (std::memcmp(header + 2, "Domain", 6) != 0) return kDefaultType;
    bool swapped;
    if (header[0] == 6 && header[1] == 0)
        swapped = false;
    else if (header[0] == 0 && header[1] == 6)
        swapped = true;
    else
        return kDefaultType;
    if (LittleWord(header + 8, swapped) != 0x4F424A44) return kDefaultType;  // 'OBJD'
    if (static_cast<signed char>(header[21]) < 4) return 0x4F547878;         // 'OTxx'
    if (std::memcmp(header + 51, "IIII", 4) == 0)
        swapped = false;
    else if (std::memcmp(header + 51, "MMMM", 4) == 0)
        swapped = true;
    else
        return kDefaultType;
    return LittleWord(header + 63, swapped);
}
}  // namespace ovcore::detail

AFileLocatorManufacturer* CoreWinFileLocator::BuiltInManufacturer() {
    static BuiltInFiles manufacturer;
    return &manufacturer;
}

CoreWinFileLocator* CoreWinFileLocator::New(const char* directory, const char* name) {
    return ovcore::NewObject(new CoreWinFileLocator, [&](CoreWinFileLocator& locator) {
        locator.ICoreWinFileLocator(directory, name);
    });
}

OV_DEFINE_PERSISTENT(CoreWinFileLocator)

uint32_t CoreWinFileLocator::GetFileTypeBasedOnExtension(const char* name, unsigned char* isDefault) {
    if (isDefault) *isDefault = 0;
    std::string_view extension = Extension(name ? name : "");
    if (extension.size() != 4) return kDefaultType;
    for (const TypeByExtension& entry : kTypes)
        if (ovcore::detail::StartsWithNoCase(entry.extension, extension)) return entry.type;
    if (isDefault) *isDefault = 1;
    return kDefaultType;
}

void CoreWinFileLocator::ICoreWinFileLocator(const char* directory, const char* name) {
    IFileLocator();
    IWinFileSystemObject(directory, name);
}

void CoreWinFileLocator::Set(const char* directory, const char* name) {
    ICoreWinFileLocator(directory, name);
}

void CoreWinFileLocator::Delete() {
    if (int32_t forced = GetForceDiskDeleteErr()) xraiseWinFileError(forced, Path());
    ovcore::detail::RaisingOutOfMemory([&] {
        if (pf::DeleteFile(Path()) != pf::kErrorSuccess) RaiseLastFileError(Path());
    });
}

unsigned char CoreWinFileLocator::IsEqual(ALocator* other) { return SamePath(other, "CoreWinFileLocator"); }

void CoreWinFileLocator::Rename(const char* newName, unsigned char replace) {
    if (!newName) return CoreWinLocatorImpl::Rename(newName, replace);  // raises
    std::string name = newName;
    if (Extension(name).empty()) name += Extension(Path());
    CoreWinLocatorImpl::Rename(name.c_str(), replace);
}

const AFileLocator& CoreWinFileLocator::operator=(const AFileLocator& other) {
    if (&other != this && other.IsInstanceOf("CoreWinFileLocator"))
        SetPathRaw(static_cast<const CoreWinFileLocator&>(other).Path());
    return *this;
}

fileRec_t** CoreWinFileLocator::Open(uint16_t permission, uint32_t flags) {
    return OpenFile(Path(), permission, flags);
}

namespace {
// The open mode of a permission word: access is the union of what the bits
// add; the disposition (Win32 numbering) is decided by bits 1 and 8.
uint32_t OpenModeOf(uint16_t permission, uint32_t* disposition) {
    const bool reads = permission & (kDiskPermRead | kDiskPermReadWrite);
    const bool writes = permission & (kDiskPermWrite | kDiskPermReadWrite);
    uint32_t mode = writes ? (reads ? pf::kOpenReadWrite : pf::kOpenWrite) : pf::kOpenRead;
    *disposition = 3;  // OPEN_EXISTING
    if (!(permission & kDiskPermRead)) {
        const bool always = (permission & kDiskPermCreate) != 0;
        mode |= pf::kOpenCreate | (always ? pf::kOpenTruncate : 0u);
        *disposition = always ? 2 : 4;  // CREATE_ALWAYS : OPEN_ALWAYS
    }
    return mode;
}

void TraceCreate(Handle record, uint32_t mode, uint32_t disposition, uint16_t permission) {
    const uint32_t attributes = permission & kDiskPermUnbuffered ? 0x20000080u : 0x80u;
    const bool writes = (mode & pf::kOpenWrite) != 0, reads = (mode & pf::kOpenRead) != 0;
    OsPrintf("=CreateFile==FILEHDL:0x%lx realflags:%lx shared:%lx createdist:%lx attributes:%lx",
             reinterpret_cast<unsigned long>(record),
             static_cast<unsigned long>(reads && writes ? 0xC0000000u
                                        : writes        ? 0x40000000u
                                                        : 0x80000000u),
             7ul, static_cast<unsigned long>(disposition), static_cast<unsigned long>(attributes));
}

}  // namespace

// An open raises the memory error, as the changes do, never the
// std::bad_alloc of a path the platform made on the way.
fileRec_t** CoreWinFileLocator::OpenFile(const char* name, uint16_t permission, uint32_t flags) {
    return ovcore::detail::RaisingOutOfMemory([&]() -> fileRec_t** {
        uint32_t disposition = 0;
        const uint32_t mode = OpenModeOf(permission, &disposition);
        if (fileRec_t** shared = OVGetFileFromOpenFileList(name, permission, flags)) return shared;
        if (int32_t forced = GetForceDiskOpenErr()) xraiseWinFileError(forced, name);
        auto file = std::make_unique<pf::File>();
        // A record is a file's: a pipe would wait for its other end.
        if (pf::File::Open(name, mode | pf::kOpenFileOnly, file.get()) != pf::kErrorSuccess)
            RaiseLastFileError(name);
        Handle record = nullptr;
        OvCatchGuard(
            [&] {
                // A bad_alloc in here is the memory error too, not the guard's conversion.
                ovcore::detail::RaisingOutOfMemory([&] {
                    record = OvNewHandleOrun(static_cast<int32_t>(sizeof(fileRec_t)));
                    fileRec_t* r = reinterpret_cast<fileRec_t*>(*record);
                    std::memset(r, 0, sizeof *r);
                    r->magic = DISK_MAGIC;
                    r->reserved = -1;
                    r->permission = permission;
                    r->flags = flags;
                    std::snprintf(r->name, sizeof r->name, "%s", name);
                    r->file = file.get();
                    // The volume of the locator's own path, also for a stream name.
                    GetOSVolID().Get(&r->volume);
                    if (GetDiskRtnDbgFlags() & kDiskTraceCreate)
                        TraceCreate(record, mode, disposition, permission);
                    OVAddToOpenFileList(name, permission, flags, reinterpret_cast<fileRec_t**>(record));
                });
            },
            [&] {
                // The record goes with the file (closed by its owner): nothing registered it.
                if (record) OvDisposeHandle(record);
            });
        (void)file.release();  // the record owns it now
        return reinterpret_cast<fileRec_t**>(record);
    });
}

AStream* CoreWinFileLocator::OpenStream(const char* streamName, uint16_t permission, uint32_t flags) {
    if (!streamName) return nullptr;
    std::string_view path = Path();
    if (path.size() + std::strlen(streamName) + 2 > static_cast<size_t>(kMaxCopyTarget)) return nullptr;
    return ovcore::detail::RaisingOutOfMemory([&] {
        const std::string name = std::string(path) + ":" + streamName;
        fileRec_t** record = OpenFile(name.c_str(), permission, flags);
        AStream* stream = nullptr;
        OvCatchGuard(
            [&] {
                ovcore::detail::RaisingOutOfMemory([&] { stream = AFileStream::New(record, 1, nullptr); });
            },
            [&] { OVCloseFile(record); });
        return stream;
    });
}

void CoreWinFileLocator::SetFileType(uint32_t type) {
    const char* extension = nullptr;
    for (const TypeByExtension& entry : kExtensions)
        if (entry.type == type) extension = entry.extension;
    if (!extension) return;
    const std::string_view current = Extension(Path());
    if (ovcore::detail::EqualsNoCase(current, extension)) return;
    char name[kMaxPath + 1] = "";
    GetName(name, sizeof name);
    // take.dat becomes take.dat.wav: the old extension stays part of the name.
    const std::string newName = (std::string(name) + extension).substr(0, 255);
    // Never over another file: take.wav stays when take becomes take.wav.
    // Only a file that is not there is renamed by name alone: one whose
    // attributes cannot be read (a device error) is no missing file, and
    // renaming only the locator would leave it under its old name.
    if (Exists()) {
        CoreWinLocatorImpl::Rename(newName.c_str(), 0);
        return;
    }
    switch (const uint32_t code = pf::GetLastError()) {
        case pf::kErrorFileNotFound:
        case pf::kErrorPathNotFound:
        case pf::kErrorInvalidName:
        case pf::kErrorBadNetPath:
        case pf::kErrorFilenameExcedRange: break;  // nothing there to rename
        default: xraiseWinFileError(static_cast<int>(code), Path());
    }
    CoreWinLocatorImpl::SetName(newName.c_str());
}

uint32_t CoreWinFileLocator::GetFileType() {
    unsigned char isDefault = 0;
    uint32_t type = GetFileTypeBasedOnExtension(Path(), &isDefault);
    if (type != kDefaultType || isDefault) return type;
    // Only a regular file is read: a pipe without a writer would hold a
    // directory walk for ever.
    pf::File file;
    if (pf::File::Open(Path(), pf::kOpenRead | pf::kOpenFileOnly, &file) != pf::kErrorSuccess)
        return kDefaultType;
    std::byte header[71] = {};
    size_t got = 0;
    while (got < sizeof header) {
        size_t n = 0;
        if (file.Read(std::span(header).subspan(got), &n) != pf::kErrorSuccess) RaiseLastFileError(Path());
        if (n == 0) break;
        got += n;
    }
    return ovcore::detail::DocumentTypeFromHeader(reinterpret_cast<const unsigned char*>(header),
                                                  static_cast<long>(got));
}

int32_t CoreWinFileLocator::GetLength() {
    // The size of the open file: a directory, pipe or device cannot be opened.
    pf::File file;
    if (pf::File::Open(Path(), pf::kOpenRead | pf::kOpenFileOnly, &file) != pf::kErrorSuccess)
        RaiseLastFileError(Path());
    pf::FileInfo info;
    if (uint32_t code = file.Stat(&info)) xraiseWinFileError(static_cast<int>(code), Path());
    if (info.size > 0x7FFFFFFF) xraiseWinFileError(kErrorFileTooLarge, Path());
    return static_cast<int32_t>(info.size);
}

namespace {
constexpr size_t kCopyChunk = 0x20000;  // 128 KiB a read

// A copy onto the source itself would empty it before a byte is read, and a
// copy onto a file the library holds open would change it under its users:
// both are sharing violations, as the exclusive open of the target makes them.
// Answers the source's own stat, and the target's in `to` (fileIndex 0 and
// device 0: none).
pf::FileInfo RefuseSharedTarget(const pf::File& source, const char* sourcePath, const std::string& target,
                                pf::FileInfo& to) {
    pf::FileInfo from;
    if (uint32_t code = source.Stat(&from)) xraiseWinFileError(static_cast<int>(code), sourcePath);
    if (const uint32_t code = pf::GetFileAttributesEx(target, &to); code != pf::kErrorSuccess) {
        to = pf::FileInfo();
        if (code == pf::kErrorFileNotFound || code == pf::kErrorPathNotFound) return from;  // no target yet
        // One that cannot be looked at may be the source itself.
        xraiseWinFileError(static_cast<int>(code), target.c_str());
    }
    const bool same = from.device == to.device && from.fileIndex == to.fileIndex;
    if (same || ovcore::detail::IsHeldInOpenFileList(to.device, to.fileIndex))
        xraiseWinFileError(pf::kErrorSharingViolation, target.c_str());
    return from;
}

// Whether `target` names what the look before the copy found, `was`.
bool TargetAsBefore(const std::string& target, const pf::FileInfo& was) {
    pf::FileInfo now;
    const uint32_t code = pf::GetFileAttributesEx(target, &now);
    if (code != pf::kErrorSuccess)
        return code == pf::kErrorFileNotFound && was.device == 0 && was.fileIndex == 0;
    return now.device == was.device && now.fileIndex == was.fileIndex;
}

// A copy whose source name came to name another file while it read is made
// again from that file, up to this many times in all.
constexpr int kCopyRounds = 4;

// A source name that no longer names the file the copy read is a change
// that came before the copy's end. Deleted or renamed away, it ends the
// copy with nothing changed at the target, as if that change had come
// first. Another file at the name answers false: the copy is made anew
// from it, the change first and then the copy. Going on with the bytes
// read would claim the copy came first, which is false where that file is
// a copy of our target's old bytes (two copies in opposite directions
// would swap their files). In the last round the copy goes
// on where the target stayed as it was (the copy, then that change). A
// copy into a target written in place holds it already.
bool RefuseMovedSource(const pf::FileReplacer& copy, const pf::FileInfo& read, const char* sourcePath,
                       const std::string& target, const pf::FileInfo& targetWas, bool lastRound) {
    if (copy.WritesInPlace()) return true;
    pf::FileInfo now;
    const uint32_t code = pf::GetFileAttributesEx(sourcePath, &now);
    if (code != pf::kErrorSuccess && code != pf::kErrorFileNotFound && code != pf::kErrorPathNotFound)
        xraiseWinFileError(static_cast<int>(code), sourcePath);
    if (code != pf::kErrorSuccess) xraiseWinFileError(pf::kErrorFileNotFound, sourcePath);
    if (now.device == read.device && now.fileIndex == read.fileIndex) return true;
    if (!lastRound) return false;
    if (!TargetAsBefore(target, targetWas)) xraiseWinFileError(pf::kErrorFileNotFound, sourcePath);
    return true;
}

// Copies every byte of `from` into the new file `to`. A failed read raises
// with the source's name: a partial copy is no copy.
void CopyBytes(pf::File& from, const char* fromPath, pf::FileReplacer& to, const std::string& toPath) {
    std::vector<std::byte> buffer(kCopyChunk);
    for (;;) {
        size_t got = 0;
        if (uint32_t code = from.Read(buffer, &got)) xraiseWinFileError(static_cast<int>(code), fromPath);
        if (uint32_t code = to.Write(std::span(buffer).first(got)))
            xraiseWinFileError(static_cast<int>(code), toPath.c_str());
        if (got < kCopyChunk) return;
    }
}

// One round of CopyAFile from `sourcePath` onto `target`: true once done
// (or raises), false with nothing changed where the source name came to
// name another file while it was read.
bool CopyRound(const char* sourcePath, const std::string& target, bool replace, bool lastRound) {
    // File to file only: a pipe at either end would wait for its other end.
    pf::File source;
    if (pf::File::Open(sourcePath, pf::kOpenRead | pf::kOpenFileOnly, &source) != pf::kErrorSuccess)
        RaiseLastFileError(sourcePath);
    pf::FileInfo seen;
    const pf::FileInfo from = RefuseSharedTarget(source, sourcePath, target, seen);
    // Only the bytes: a new file has the attributes of any new file, a
    // replaced one keeps its own. It is written beside the target and takes
    // its place once whole, so a disk that fills leaves the target as it
    // was (written over, its old bytes are put back).
    pf::FileReplacer copy;
    copy.SpareSource(from.device, from.fileIndex);
    const uint32_t how = pf::kReplaceFileOnly | (replace ? uint32_t{pf::kReplaceExisting} : 0u);
    if (copy.Open(target, how) != pf::kErrorSuccess) RaiseLastFileError(target.c_str());
    // A disk without room for it beside the target has it written over
    // the target, as the host's own copy would, where it fits there.
    copy.ExpectSize(from.size);
    CopyBytes(source, sourcePath, copy, target);
    if (!RefuseMovedSource(copy, from, sourcePath, target, seen, lastRound)) return false;
    if (uint32_t code = copy.Commit()) xraiseWinFileError(static_cast<int>(code), target.c_str());
    return true;
}
}  // namespace

ALocator* CoreWinFileLocator::CopyAFile(ADirLocator* destination, const char* newName, unsigned char replace,
                                        AFileLocator* result) {
    return ovcore::detail::RaisingOutOfMemory([&]() -> ALocator* {
        if (!IsValidFileName(newName)) xraiseWinFileError(pf::kErrorInvalidName, newName);
        char directory[kMaxPath + 1] = "";
        if (destination) destination->GetFullPath(directory, sizeof directory);
        std::string target = directory;
        if (target.empty() || target.back() != '\\') target += '\\';
        target += newName;
        // A longer target would have been cut to another file's name: refuse it.
        if (target.size() > kMaxCopyTarget) xraiseWinFileError(pf::kErrorInvalidName, target.c_str());
        int round = 1;
        while (!CopyRound(Path(), target, replace != 0, round == kCopyRounds)) ++round;
        if (result) result->Set(directory, newName);
        return result;
    });
}
