#include "ovcore/platform/RegistryStore.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "ovcore/ThreadAnnotations.h"
#include "ovcore/platform/Files.h"
#include "ovcore/platform/LastError.h"

namespace ovcore::platform {
namespace {

uint32_t FromErrno() { return ErrorFromErrno(errno); }

// The host's file calls through the file stand-in's table, so that one
// fault plan fails the store's reads, writes and renames as every file's.
const FileSyscalls& StoreSys() { return FileSyscallsProvider().Get(); }

uint32_t HostReadFile(const std::string& path, std::vector<uint8_t>* out) {
    const int fd = StoreSys().open(path.c_str(), O_RDONLY, 0);
    if (fd < 0) return FromErrno();
    std::vector<uint8_t> bytes;
    uint8_t chunk[4096];
    for (;;) {
        const long n = StoreSys().read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const uint32_t code = FromErrno();
            (void)StoreSys().close(fd);
            return code;
        }
        if (n == 0) break;
        bytes.insert(bytes.end(), chunk, chunk + n);
    }
    (void)StoreSys().close(fd);
    *out = std::move(bytes);
    return kErrorSuccess;
}

// The one way a file is replaced whole, flushed to disk before it takes the
// old one's place. Never in place: a failure, or a writer killed, leaves the
// old values whole (a values file of several hard links has its own name
// replaced, as a rename replaced it).
uint32_t HostReplaceFile(const std::string& path, std::span<const uint8_t> bytes) {
    FileReplacer out;
    out.SetNewFileMode(0644);  // as the store's other files
    if (const uint32_t code = out.OpenHost(path, kReplaceExisting | kReplaceNeverInPlace)) return code;
    if (const uint32_t code = out.Write(std::as_bytes(bytes))) return code;
    if (const uint32_t code = out.Sync()) return code;
    return out.Commit();
}

uint32_t HostRenameFile(const std::string& from, const std::string& to) {
    return StoreSys().rename(from.c_str(), to.c_str(), 0) == 0 ? kErrorSuccess : FromErrno();
}

uint32_t HostFolderExists(const std::string& path) {
    HostStat info;
    if (StoreSys().stat(path.c_str(), &info) != 0) return kErrorFileNotFound;
    return info.isDirectory ? kErrorSuccess : kErrorFileNotFound;
}

uint32_t HostMakeFolders(const std::string& path) {
    for (size_t at = 1; at <= path.size(); ++at) {
        if (at != path.size() && path[at] != '/') continue;
        const std::string part = path.substr(0, at);
        if (StoreSys().mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) return FromErrno();
    }
    return HostFolderExists(path);
}

// A reader needs only read access: a store this user may read but not
// write (another user's, a read-only settings folder) stays readable. A
// store without a lock file has had no writer; when the reader cannot make
// one it reads unlocked, which is safe as writers replace the values file
// whole by a rename.
uint32_t HostLockStore(const std::string& path, bool exclusive, int* token) {
    int fd = StoreSys().open(path.c_str(), exclusive ? O_RDWR | O_CREAT : O_RDONLY, 0644);
    if (fd < 0 && !exclusive && errno == ENOENT) {
        fd = StoreSys().open(path.c_str(), O_RDONLY | O_CREAT, 0644);
        if (fd < 0 && (errno == EACCES || errno == EROFS || errno == EPERM)) {
            *token = -1;
            return kErrorSuccess;
        }
    }
    if (fd < 0) return FromErrno();
    while (StoreSys().flock(fd, exclusive ? LOCK_EX : LOCK_SH) != 0) {
        if (errno == EINTR) continue;
        const uint32_t code = FromErrno();
        (void)StoreSys().close(fd);
        return code;
    }
    *token = fd;
    return kErrorSuccess;
}

void HostUnlockStore(int token) {
    if (token >= 0) (void)StoreSys().close(token);  // closing gives the flock back
}

constexpr RegistryStoreCalls kHostStore{&HostReadFile,    &HostReplaceFile,  &HostRenameFile,
                                        &HostMakeFolders, &HostFolderExists, &HostLockStore,
                                        &HostUnlockStore};
constinit Provider<RegistryStoreCalls> gStore{&kHostStore};

const RegistryStoreCalls& Calls() { return gStore.Get(); }

// ---- the root ----

ovcore::detail::Mutex& RootMutex() {
    static auto* mutex = new ovcore::detail::Mutex;  // never destroyed: usable at exit
    return *mutex;
}
std::string& RootSetting() OV_REQUIRES(RootMutex()) {
    static auto* root = new std::string;
    return *root;
}

std::string DefaultRoot() {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    if (config && *config) return std::string(config) + "/ovcore/registry";
    const char* home = std::getenv("HOME");
    return std::string(home && *home ? home : ".") + "/.config/ovcore/registry";
}

// ---- names ----

// The store's file in a key folder. The names of files on their way (and
// an earlier store's ".values.tmp") begin with '.', which no key folder
// does; a key named like the values file has its '.' escaped.
constexpr char kValuesFile[] = "values.reg";
constexpr char kValuesKeyFolder[] = "values%2Ereg";

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool SameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (Lower(a[i]) != Lower(b[i])) return false;
    return true;
}

// One key component as a folder name: lower case, with '%', '/' and a leading
// '.' escaped so that no component names "." or ".." or spans folders, or
// names the store's files.
std::string FolderName(std::string_view component) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (size_t i = 0; i < component.size(); ++i) {
        const char c = Lower(component[i]);
        if (c == '%' || c == '/' || (c == '.' && i == 0)) {
            out += '%';
            out += kHex[(static_cast<unsigned char>(c) >> 4) & 0xF];
            out += kHex[static_cast<unsigned char>(c) & 0xF];
        } else {
            out += c;
        }
    }
    return out == kValuesFile ? kValuesKeyFolder : out;
}

// The folder names of a key's components; false for an unknown hive or an
// empty component.
bool KeyNames(int32_t hive, std::string_view path, std::vector<std::string>* out) {
    if (hive != kHiveLocalMachine && hive != kHiveCurrentUser) return false;
    out->clear();
    while (!path.empty()) {
        const size_t sep = path.find('\\');
        const std::string_view component = path.substr(0, sep);
        if (component.empty()) return false;
        out->push_back(FolderName(component));
        path = sep == std::string_view::npos ? std::string_view() : path.substr(sep + 1);
    }
    return true;
}

// A key named like the values file was once kept in a folder of that name,
// where it stopped its parent from holding values. Such a folder of `parent`
// is still the key's while there is no escaped one.
bool HasOldValuesKeyFolder(const std::string& parent) {
    return Calls().folderExists(parent + '/' + kValuesFile) == kErrorSuccess &&
           Calls().folderExists(parent + '/' + kValuesKeyFolder) != kErrorSuccess;
}

// Gives the old folder of `parent` its escaped name (a writer's step, under
// the exclusive lock).
uint32_t MoveOldValuesKeyFolder(const std::string& parent) {
    if (!HasOldValuesKeyFolder(parent)) return kErrorSuccess;
    return Calls().renameFile(parent + '/' + kValuesFile, parent + '/' + kValuesKeyFolder);
}

// The folder of a key below `root`, looked up under that root's lock: a
// writer (`move`) moves old folders along the path to their escaped names, a
// reader reads them where they are.
uint32_t KeyFolder(const std::string& root, int32_t hive, const std::vector<std::string>& names, bool move,
                   std::string* out) {
    std::string folder = root + (hive == kHiveLocalMachine ? "/HKLM" : "/HKCU");
    for (const std::string& name : names) {
        std::string_view use = name;
        if (name == kValuesKeyFolder) {
            if (move) {
                if (const uint32_t code = MoveOldValuesKeyFolder(folder); code != kErrorSuccess) return code;
            } else if (HasOldValuesKeyFolder(folder)) {
                use = kValuesFile;
            }
        }
        folder += '/';
        folder += use;
    }
    *out = std::move(folder);
    return kErrorSuccess;
}

// ---- the values file ----

void PutWord(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

void PutBytes(std::vector<uint8_t>& out, std::span<const uint8_t> bytes) {
    PutWord(out, static_cast<uint32_t>(bytes.size()));
    out.insert(out.end(), bytes.begin(), bytes.end());
}

std::vector<uint8_t> Serialize(const std::vector<RegistryValue>& values) {
    std::vector<uint8_t> out = {'O', 'V', 'R', 'G'};
    PutWord(out, 1);
    PutWord(out, static_cast<uint32_t>(values.size()));
    for (const RegistryValue& v : values) {
        PutBytes(out, {reinterpret_cast<const uint8_t*>(v.name.data()), v.name.size()});
        PutWord(out, v.type);
        PutBytes(out, v.data);
    }
    return out;
}

// Reads what a values file holds, checking every length against the bytes
// left.
class Reader {
public:
    explicit Reader(std::span<const uint8_t> bytes) : bytes_(bytes) {}
    bool Word(uint32_t* v) {
        if (bytes_.size() - at_ < 4) return false;
        *v = 0;
        for (int i = 0; i < 4; ++i) *v |= static_cast<uint32_t>(bytes_[at_ + i]) << (8 * i);
        at_ += 4;
        return true;
    }
    bool Bytes(std::span<const uint8_t>* out) {
        uint32_t n = 0;
        if (!Word(&n) || bytes_.size() - at_ < n) return false;
        *out = bytes_.subspan(at_, n);
        at_ += n;
        return true;
    }
    bool AtEnd() const { return at_ == bytes_.size(); }

private:
    std::span<const uint8_t> bytes_;
    size_t at_ = 0;
};

bool Parse(std::span<const uint8_t> bytes, std::vector<RegistryValue>* out) {
    if (bytes.size() < 12 || std::memcmp(bytes.data(), "OVRG", 4) != 0) return false;
    Reader in(bytes.subspan(4));
    uint32_t version = 0, count = 0;
    if (!in.Word(&version) || version != 1 || !in.Word(&count)) return false;
    std::vector<RegistryValue> values;
    for (uint32_t i = 0; i < count; ++i) {
        std::span<const uint8_t> name, data;
        RegistryValue v;
        if (!in.Bytes(&name) || !in.Word(&v.type) || !in.Bytes(&data)) return false;
        v.name.assign(name.begin(), name.end());
        v.data.assign(data.begin(), data.end());
        values.push_back(std::move(v));
    }
    if (!in.AtEnd()) return false;
    *out = std::move(values);
    return true;
}

// The values of the key in `folder` (none when it has no values file yet).
uint32_t ReadValues(const std::string& folder, std::vector<RegistryValue>* out) {
    const std::string file = folder + '/' + kValuesFile;
    std::vector<uint8_t> bytes;
    const uint32_t code = Calls().readFile(file, &bytes);
    if (code == kErrorFileNotFound ||
        (code != kErrorSuccess && Calls().folderExists(file) == kErrorSuccess)) {
        out->clear();  // no values file, or an old key folder in its place
        return Calls().folderExists(folder);
    }
    if (code != kErrorSuccess) return code;
    return Parse(bytes, out) ? kErrorSuccess : kErrorInvalidData;
}

// Holds the lock of the store at `root` for a scope. Each operation reads the
// root once and uses it for the lock and the key's folder alike: a root
// switched in between would have it write where another writer of the same
// key holds another lock, and lose a value it answered success for.
class StoreLock {
public:
    StoreLock(const std::string& root, bool exclusive) {
        // A reader does not make the root: without it there is no key.
        code_ = exclusive ? Calls().makeFolders(root) : Calls().folderExists(root);
        if (code_ == kErrorSuccess) code_ = Calls().lock(root + "/store.lock", exclusive, &token_);
    }
    ~StoreLock() {
        if (code_ == kErrorSuccess) Calls().unlock(token_);
    }
    StoreLock(const StoreLock&) = delete;
    StoreLock& operator=(const StoreLock&) = delete;
    uint32_t Code() const { return code_; }

private:
    uint32_t code_ = kErrorSuccess;
    int token_ = -1;
};

}  // namespace

Provider<RegistryStoreCalls>& RegistryStoreProvider() { return gStore; }

void SetRegistryRoot(std::string_view hostFolder) {
    ovcore::detail::MutexHeld hold(RootMutex());
    RootSetting() = hostFolder;
}

std::string RegistryRoot() {
    ovcore::detail::MutexHeld hold(RootMutex());
    return RootSetting().empty() ? DefaultRoot() : RootSetting();
}

uint32_t RegistryOpenKey(int32_t hive, std::string_view path, bool create) {
    std::vector<std::string> names;
    if (!KeyNames(hive, path, &names)) return kErrorInvalidParameter;
    const std::string root = RegistryRoot();
    StoreLock lock(root, create);
    if (lock.Code() != kErrorSuccess) return lock.Code();
    std::string folder;
    uint32_t code = KeyFolder(root, hive, names, create, &folder);
    if (code == kErrorSuccess) code = Calls().folderExists(folder);
    if (code == kErrorSuccess || !create) return code;
    return Calls().makeFolders(folder);
}

uint32_t RegistryQueryValue(int32_t hive, std::string_view path, std::string_view name, RegistryValue* out) {
    std::vector<std::string> names;
    if (!KeyNames(hive, path, &names)) return kErrorInvalidParameter;
    std::vector<RegistryValue> values;
    {
        const std::string root = RegistryRoot();
        StoreLock lock(root, false);
        if (lock.Code() != kErrorSuccess) return lock.Code();
        std::string folder;
        uint32_t code = KeyFolder(root, hive, names, false, &folder);
        if (code == kErrorSuccess) code = ReadValues(folder, &values);
        if (code != kErrorSuccess) return code;
    }
    for (RegistryValue& v : values) {
        if (!SameName(v.name, name)) continue;
        *out = std::move(v);
        return kErrorSuccess;
    }
    return kErrorFileNotFound;
}

uint32_t RegistrySetValue(int32_t hive, std::string_view path, std::string_view name, uint32_t type,
                          std::span<const uint8_t> data) {
    std::vector<std::string> names;
    if (!KeyNames(hive, path, &names)) return kErrorInvalidParameter;
    const std::string root = RegistryRoot();
    StoreLock lock(root, true);
    if (lock.Code() != kErrorSuccess) return lock.Code();
    std::string folder;
    uint32_t code = KeyFolder(root, hive, names, true, &folder);
    // An old key folder in the values file's place moves aside first.
    if (code == kErrorSuccess) code = MoveOldValuesKeyFolder(folder);
    std::vector<RegistryValue> values;
    if (code == kErrorSuccess) code = ReadValues(folder, &values);
    if (code != kErrorSuccess) return code;
    RegistryValue* slot = nullptr;
    for (RegistryValue& v : values)
        if (SameName(v.name, name)) slot = &v;
    if (!slot) {
        values.push_back(RegistryValue{std::string(name), 0, {}});
        slot = &values.back();
    }
    slot->type = type;
    slot->data.assign(data.begin(), data.end());
    return Calls().writeFile(folder + '/' + kValuesFile, Serialize(values));
}

}  // namespace ovcore::platform
