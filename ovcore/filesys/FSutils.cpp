#include "ovcore/filesys/FSutils.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "ovcore/base/HostCall.h"
#include "ovcore/filesys/ADirLocator.h"
#include "ovcore/filesys/AFileLocator.h"
#include "ovcore/filesys/AWinFileSystemObject.h"
#include "ovcore/filesys/SharedStorage.h"
#include "ovcore/filesys/WinFileError.h"
#include "ovcore/filesys/internal/StartupDir.h"
#include "ovcore/filesys/internal/WholePath.h"
#include "ovcore/lists/COvList.h"
#include "ovcore/platform/HostNames.h"
#include "ovcore/platform/LastError.h"
#include "ovcore/platform/Process.h"
#include "ovcore/platform/RegistryStore.h"
#include "ovcore/platform/Time.h"
#include "ovcore/runtime/Fatal.h"
#include "ovcore/runtime/RuntimeHooks.h"
#include "ovcore/runtime/UIThreadSafeInstalls.h"
#include "ovcore/runtime/XError.h"

ADirLocator* GetStartupDirInfo(ADirLocator* dir) {
    if (!OV_CHECK(dir != NULL)) return nullptr;
    std::string path = ovcore::detail::StartupDriveAndDir();
    if (!path.empty() && path.back() == '\\') path.pop_back();
    size_t sep = path.rfind('\\');
    if (sep == std::string::npos || sep == 0) {
        dir->Set(path.c_str(), "");
    } else {
        std::string parent = path.substr(0, sep);
        dir->Set(parent.c_str(), path.c_str() + sep + 1);
    }
    return dir;
}

ADirLocator* GetSystemTempDirInfo(ADirLocator* dir) {
    const std::string path = ovcore::platform::TempDirectory();
    if (!dir || path.empty()) return nullptr;
    dir->Set(path.c_str(), "");
    return dir;
}

int32_t DefaultToStartupDir() {
    return ovcore::platform::SetCurrentDir(ovcore::detail::StartupDriveAndDir()) ==
                   ovcore::platform::kErrorSuccess
               ? 0
               : 1;
}

// ---- the temporary-files directory ----

namespace {

constexpr size_t kMaxName = 255;

ADirLocator* sTempFileDir = nullptr;
uint16_t sTempCounter = 0;  // unguarded, as the settings are made at bring-up

void Cut(std::string& name) {
    if (name.size() > kMaxName) name.resize(kMaxName);
}

// The computer name, empty when the system does not tell it.
std::string SystemName() {
    std::string name;
    (void)ovcore::platform::ComputerName(&name);  // empty when unknown
    return name;
}

// Disposal on paths where an error may already be unwinding: its own error
// is dropped so that the first one reaches the caller.
template <class Work>
void Quietly(Work&& work) {
    ovcore::detail::RunSuppressed(work, nullptr);
}

void DisposeQuietly(ALocator* locator) {
    if (locator) Quietly([&] { locator->Dispose(); });
}

// The listing's items with the list.
void DisposeListing(COvList* list) {
    if (list) Quietly([&] { list->DisposeAll(); });
}

// Disposes of the listing when the walk leaves, whichever way.
struct ListingOwner {
    COvList* list;
    ~ListingOwner() { DisposeListing(list); }
};

const dirEntry_t& EntryOf(void* item) {
    return *reinterpret_cast<const dirEntry_t*>(*static_cast<Handle>(item));
}

}  // namespace

void SetFSTempDir(ADirLocator* dir) {
    ADirLocator* old = sTempFileDir;
    sTempFileDir = dir;
    if (old && old != dir) old->Dispose();
}

void DisposeFSTempDir() {
    ADirLocator* old = sTempFileDir;
    sTempFileDir = nullptr;
    DisposeQuietly(old);
}

bool HasFSTempDir() { return sTempFileDir != nullptr; }

AFileLocator* GetTempFile(char* prefix, unsigned char numbered, short, AFileLocator* file) {
    std::string name = prefix && *prefix ? prefix : "tmp";
    Cut(name);
    if (numbered) {
        uint32_t n = (static_cast<uint32_t>(ovcore::platform::WallClockSeconds()) + sTempCounter) % 100000u;
        ++sTempCounter;
        name += std::to_string(n);
        Cut(name);
        if (sTempFileDir && AVolumeIsShareable(sTempFileDir->GetOSVolID())) {
            std::string host = SystemName();
            Cut(host);
            DirLocatorPtr fresh(ADirLocator::New());
            if (fresh) fresh->MakeFileNameValid(host.data());
            name += host.c_str();
            Cut(name);
        }
    }
    if (!OV_CHECK(sTempFileDir != NULL)) return nullptr;
    return sTempFileDir->GetFile(name.c_str(), file);
}

// ---- walks ----

namespace {

// Calls `callback` for `current` and each of its parents up to the top or
// until the callback says stop. `current` and `parent` hold the walk's
// locators at every point, so the caller disposes of them if anything raises.
// ownsCurrent: current is a locator the walk made (the caller's dir never
// is). Told by a flag, not by comparing with dir: a callback may dispose of
// dir, and a locator made after may be given its address.
void WalkUpChain(ForEachItemProc callback, long refCon, ADirLocator*& current, ADirLocator*& parent,
                 bool& ownsCurrent) {
    for (int index = 1;; ++index) {
        char name[256] = "";
        current->GetName(name, sizeof name);
        if (current->IsTop()) {
            ovcore::CallHost(callback, nullptr, current, name, kDirEntryDirectory, 0, 0, index, refCon);
            return;
        }
        parent = ADirLocator::New();
        if (!parent) return;
        current->GetParentDir(parent);
        if (parent->IsEqual(current)) return;
        if (ovcore::CallHost(callback, parent, current, name, kDirEntryDirectory, 0, 0, index, refCon))
            return;
        if (ownsCurrent) current->Dispose();
        current = parent;
        ownsCurrent = true;
        parent = nullptr;
    }
}

}  // namespace

namespace {

// A walk given no callback is refused before it reads anything: the host's
// routine would otherwise be called through null at the first entry.
void RefuseNullCallback(bool missing, const char* method) {
    if (missing) +XError("CORE_PTR_IS_NULL", "str methodName", method, "str pointerName", "callback", 0);
}

}  // namespace

unsigned char ForEachDirInChain(ADirLocator* dir, ForEachItemProc callback, long refCon) {
    ADirLocator* dirLoc = dir;
    // The assertion text is kept as written.
    // clang-format off
    if (!OV_CHECK((dirLoc)!=0)) return false;
    // clang-format on
    RefuseNullCallback(callback == nullptr, "ForEachDirInChain");
    // Every locator the walk makes is disposed, also when a callback or a
    // locator raises; the caller's dir never is.
    ADirLocator* current = dir;
    ADirLocator* parent = nullptr;
    bool ownsCurrent = false;
    auto release = [&] {
        if (parent != current) DisposeQuietly(parent);
        if (ownsCurrent) DisposeQuietly(current);
        parent = current = nullptr;
        ownsCurrent = false;
    };
    OvCatchGuard([&] { WalkUpChain(callback, refCon, current, parent, ownsCurrent); }, release);
    release();
    return true;
}

namespace {

// A locator of the walked directory that the walk owns: a callback may
// dispose of the caller's `dir` (its own object), and the walk still names
// the entries after it. Null when no locator can be made (the walk then
// names them from `dir`).
DirLocatorPtr OwnCopy(ADirLocator* dir) {
    DirLocatorPtr copy(ADirLocator::New());
    if (copy) dir->GetDir("", copy.get());  // the same directory
    return copy;
}

// Whether the entry walk goes on past an entry that raised this error.
bool DroppedByWalk(const XError& err) {
    return err.FindCode("DISK_FILE_NOT_FOUND") || err.FindCode("DISK_INVALID_FILENAME_SYNTAX");
}

// Makes the locator of a file or directory entry of `dir`, with a file's
// creator and type. `locator` is set before anything that may raise, so the
// caller disposes of it then too.
void LocateEntry(ADirLocator* dir, const dirEntry_t& entry, AFileSystemLocator*& locator,
                 unsigned long* creator, unsigned long* fileType) {
    if (entry.kind == kDirEntryFile) {
        AFileLocator* file = AFileLocator::New();
        locator = file;
        if (file) {
            dir->GetFile(entry.name, file);
            *creator = file->GetCreatorType();
            *fileType = file->GetFileType();
        }
    } else if (entry.kind == kDirEntryDirectory) {
        ADirLocator* sub = ADirLocator::New();
        locator = sub;
        if (sub) dir->GetDir(entry.name, sub);
    }
}

}  // namespace

unsigned char ForEachItemInDir(ADirLocator* dir, ForEachItemProc callback, long refCon, unsigned char files,
                               unsigned char dirs) {
    RefuseNullCallback(callback == nullptr, "ForEachItemInDir");
    const DirLocatorPtr copy = OwnCopy(dir);
    ADirLocator* const own = copy ? copy.get() : dir;
    ListingOwner listing{dir->ReadDir()};
    unsigned char answer = false;
    int index = 0;
    Interator_t it{};
    for (void* item = listing.list->GetFirstItem(&it, nullptr); item && !answer;
         item = listing.list->GetNextItem(&it, nullptr)) {
        dirEntry_t entry = EntryOf(item);
        entry.name[sizeof entry.name - 1] = '\0';
        if (entry.kind < 1 || entry.kind > 3) continue;
        const bool isDir = entry.kind == kDirEntryDirectory;
        AFileSystemLocator* locator = nullptr;
        try {
            unsigned long creator = 0, fileType = 0;
            LocateEntry(own, entry, locator, &creator, &fileType);
            if (isDir ? dirs : files)
                answer = ovcore::CallHost(callback, dir, locator, entry.name, entry.kind, creator, fileType,
                                          index++, refCon);
        } catch (...) {
            XError err = OvCurrentExceptionAsXError();
            DisposeQuietly(locator);
            if (!err.GetCode() || DroppedByWalk(err)) continue;  // a guard drops an error without code
            xraisexerror(err);
        }
        DisposeQuietly(locator);
    }
    return answer;
}

unsigned char ForEachFile(ADirLocator* dir, ForEachItemProc callback, long refCon) {
    RefuseNullCallback(callback == nullptr, "ForEachFile");
    return ForEachItemInDir(dir, callback, refCon, true, false);
}

unsigned char ForEachSubDir(ADirLocator* dir, ForEachItemProc callback, long refCon) {
    RefuseNullCallback(callback == nullptr, "ForEachSubDir");
    return ForEachItemInDir(dir, callback, refCon, false, true);
}

unsigned char ForEachItemInDir(ADirLocator* dir, ForEachSimpleProc callback, long refCon1, long refCon2) {
    RefuseNullCallback(callback == nullptr, "ForEachItemInDir");
    FileLocatorPtr file(AFileLocator::New());
    DirLocatorPtr sub(ADirLocator::New());
    if (!file || !sub) return false;
    const DirLocatorPtr copy = OwnCopy(dir);
    ADirLocator* const own = copy ? copy.get() : dir;
    ListingOwner listing{dir->ReadDir()};
    unsigned char answer = false;
    Interator_t it{};
    for (void* item = listing.list->GetFirstItem(&it, nullptr); item && !answer;
         item = listing.list->GetNextItem(&it, nullptr)) {
        dirEntry_t entry = EntryOf(item);
        entry.name[sizeof entry.name - 1] = '\0';
        if (entry.kind == kDirEntryFile) {
            own->GetFile(entry.name, file.get());
            answer = ovcore::CallHost(callback, file.get(), nullptr, refCon1, refCon2);
        } else if (entry.kind == kDirEntryDirectory) {
            own->GetDir(entry.name, sub.get());
            answer = ovcore::CallHost(callback, nullptr, sub.get(), refCon1, refCon2);
        }
    }
    return answer;
}

// ---- unique names ----

unsigned char MakeUniqueName(ADirLocator* dir, char* result, char* name, ADirLocator* otherDir) {
    const std::string proposed = name;
    const size_t length = proposed.size();
    const bool hasExtension = length >= 4 && proposed[length - 4] == '.';
    const std::string extension = hasExtension ? proposed.substr(length - 4) : "";
    const std::string stem = hasExtension ? proposed.substr(0, length - 4) : proposed;
    const std::string shortStem = stem.substr(0, 24);

    FileLocatorPtr first(AFileLocator::New());
    FileLocatorPtr second(AFileLocator::New());
    if (!first || !second) return false;
    auto taken = [&](ADirLocator* in, const std::string& candidate, const std::string& bare) {
        in->GetFile(candidate.c_str(), first.get());
        in->GetFile(bare.c_str(), second.get());
        return first->Exists() || second->Exists();
    };

    // The name answered is the name checked: a proposed name past 255
    // characters is cut before it is looked for.
    std::string candidate = proposed;
    Cut(candidate);
    std::string bare = stem;
    // Every number is checked, the last too.
    for (int n = 1;; ++n) {
        if (!taken(dir, candidate, bare) && !(otherDir && taken(otherDir, candidate, bare))) break;
        if (n == 1000) xraiseWinFileError(ovcore::platform::kErrorFileExists, proposed.c_str());
        bare = shortStem;
        bare += std::to_string(n);
        candidate = bare;
        candidate += extension;
    }
    std::memcpy(result, candidate.c_str(), candidate.size() + 1);
    return candidate == proposed;
}

// ---- file search ----

ADirLocator* OVSearchFile(ADirLocator* dir, char* const name, unsigned long flags) {
    // A path with no directory to enter lists as empty; a listing that fails
    // (no descriptor left) raises rather than answer "not found" for a file
    // that is there.
    ListingOwner listing{dir->ReadDir()};
    Interator_t it{};
    for (void* item = listing.list->GetFirstItem(&it, nullptr); item;
         item = listing.list->GetNextItem(&it, nullptr)) {
        const dirEntry_t& entry = EntryOf(item);
        if (entry.kind == kDirEntryDirectory) {
            char sub[sizeof entry.name];
            std::memcpy(sub, entry.name, sizeof sub);
            sub[sizeof sub - 1] = '\0';
            DirLocatorPtr child(ADirLocator::New());
            if (!child) return nullptr;
            dir->GetDir(sub, child.get());
            ADirLocator* found = OVSearchFile(child.get(), name, flags);
            if (found == child.get()) return child.release();
            if (found) return found;
        } else if (entry.kind == kDirEntryFile && std::strncmp(entry.name, name, sizeof entry.name) == 0) {
            return dir;
        }
    }
    return nullptr;
}

// ---- messages ----

void AccessDeniedExcMsg(AFileLocator* file) {
    std::string message = UserText("Access denied to: ");
    if (file) {
        // The whole path: the file is named in the message, not another one.
        char path[AWinFileSystemObject::kMaxPath + 1] = "";
        ovcore::detail::WholeFullPath(*file, path);
        message += path;
    }
    message += UserText("\nChanges will not be saved.");
    std::string button = UserText("OK");
    char source[] = "FSutils.cpp";
    UIdialog(message.data(), button.data(), 1, kUIiconNone, nullptr, true, source);
}

// ---- companion applications ----

namespace {

struct CompanionApp {
    int index;
    const char* key;         // below SOFTWARE, in HKEY_CURRENT_USER or HKEY_LOCAL_MACHINE
    const char* dirValue;    // the install directory
    const char* exeValue;    // the executable's name, relative to the directory
    const char* executable;  // the name under App Paths
    const char* display;
};

constexpr CompanionApp kCompanions[] = {
    {2, "SOFTWARE\\Orunsoft\\Picture Editor", "InstallDir", "Executable", "picedit.exe", "Picture Editor"},
    {3, "SOFTWARE\\Orunsoft\\Picture Viewer", "InstallDir", "Executable", "picview.exe", "Picture Viewer"},
    {4, "SOFTWARE\\Orunsoft\\Sound Editor", "InstallDir", "Executable", "sndedit.exe", "Sound Editor"},
    {5, "SOFTWARE\\Orunsoft\\Movie Player", "InstallDir", "Executable", "movplay.exe", "Movie Player"},
    {6, "SOFTWARE\\Orunsoft\\Text Editor", "InstallDir", "Executable", "textedit.exe", "Text Editor"},
};

constexpr size_t kMaxPath = 260;

// The system's registry store: a REG_SZ or REG_EXPAND_SZ value (unexpanded),
// false for any other type or when it does not fit.
bool ReadStore(int root, const char* key, const char* valueName, char* value, int32_t size) {
    ovcore::platform::RegistryValue found;
    const int32_t hive = root == 1 ? ovcore::platform::kHiveCurrentUser : ovcore::platform::kHiveLocalMachine;
    if (ovcore::platform::RegistryQueryValue(hive, key, valueName, &found) != ovcore::platform::kErrorSuccess)
        return false;
    if ((found.type != 1 && found.type != 2) || size < 1) return false;
    const std::string text(found.data.begin(), std::find(found.data.begin(), found.data.end(), uint8_t{0}));
    if (text.size() >= static_cast<size_t>(size)) return false;
    std::memcpy(value, text.c_str(), text.size() + 1);
    return true;
}

RegistryStringReader sRegistry = &ReadStore;

bool ReadValue(int root, const std::string& key, const char* valueName, std::string* out) {
    char value[kMaxPath] = "";
    // Read once: the reader may install another, which serves the next read.
    const RegistryStringReader reader = sRegistry;
    if (!reader ||
        !ovcore::CallHost(reader, root, key.c_str(), valueName, value, static_cast<int32_t>(sizeof value)))
        return false;
    value[sizeof value - 1] = '\0';
    *out = value;
    return true;
}

// The installed path of one table row, "" when no key names it.
std::string LocateRow(const CompanionApp& app) {
    for (int root : {1, 0}) {
        std::string dir, exe;
        if (ReadValue(root, app.key, app.dirValue, &dir) && ReadValue(root, app.key, app.exeValue, &exe)) {
            if (!dir.empty() && dir.back() != '\\') dir += '\\';
            return dir + exe;
        }
    }
    std::string registered;
    const std::string appPaths =
        std::string("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\") + app.executable;
    if (ReadValue(0, appPaths, "", &registered)) return registered;
    return "";
}

// The row answering index, with its path; null when none is installed.
const CompanionApp* Locate(int index, std::string* path) {
    if (index == 1) {
        const CompanionApp* app = Locate(2, path);
        return app ? app : Locate(3, path);
    }
    for (const CompanionApp& app : kCompanions) {
        if (app.index != index) continue;
        *path = LocateRow(app);
        return path->empty() ? nullptr : &app;
    }
    return nullptr;
}

void CopyOut(char* out, const std::string& text, size_t size) {
    size_t n = std::min(text.size(), size - 1);
    std::memcpy(out, text.data(), n);
    out[n] = '\0';
}

}  // namespace

RegistryStringReader SetRegistryStringReader(RegistryStringReader reader) {
    RegistryStringReader old = sRegistry;
    sRegistry = reader;
    return old;
}

unsigned char ApplicationLocation(int index, char* path) {
    std::string found;
    if (!Locate(index, &found)) return false;
    CopyOut(path, found, kMaxPath);
    return true;
}

unsigned char ApplicationName(int index, char* name) {
    std::string found;
    const CompanionApp* app = Locate(index, &found);
    if (!app) return false;
    CopyOut(name, app->display, kMaxName + 1);
    return true;
}
