// The registry of this system: a store of our own below a host folder (the
// root). Each hive is a folder of the root ("HKLM", "HKCU"); each key is a
// folder below it, one per component of its backslash-separated path, named
// in lower case (key names match without case) with '%', '/' and a leading
// '.' written as "%XX", and "values.reg" written "values%2Ereg", so that no
// key folder takes the name of a file of the store. A key's values live in
// one file, "values.reg", in its folder (all fields little-endian):
//
//   "OVRG"  4 bytes   magic
//   version u32       1
//   count   u32       number of values
//   count x { nameLength u32, name bytes, type u32 (the Win32 type),
//             dataLength u32, data bytes }
//
// and nothing after the last value. Value names match without case (ASCII);
// the name keeps the case it was first written with. Every change replaces
// the values file whole through the file stand-in's FileReplacer: the new
// file, flushed to disk, takes the old one's place in one rename, so a crash
// or a failure leaves the old values or the new ones, never half of either
// (it is never written in place). A ".values.tmp" that an earlier store's
// writer left, killed before its rename, is no file of the store: it is
// never read, no key folder takes its name, and it is left where it is. A
// lock file of the root ("store.lock", flock) keeps one writer at a time
// across processes; readers take it shared. A damaged values file reads as
// ERROR_INVALID_DATA.
//
// Stores written before key folders were kept apart from the files may hold a
// key named "values.reg" in a folder of that name; it reads from there, and
// the first write or create that passes through it renames the folder to
// "values%2Ereg".
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ovcore/platform/LastError.h"
#include "ovcore/platform/Provider.h"

namespace ovcore::platform {

enum RegistryHive : int32_t { kHiveLocalMachine = 0, kHiveCurrentUser = 1 };

inline constexpr uint32_t kErrorInvalidData = 13;  // ERROR_INVALID_DATA

/// One value of a key.
struct RegistryValue {
    std::string name;
    uint32_t type = 0;
    std::vector<uint8_t> data;
};

/// The file operations of the store. Each answers kErrorSuccess or a Win32
/// code.
struct RegistryStoreCalls {
    /// The whole file at `path`; kErrorFileNotFound when it is missing.
    uint32_t (*readFile)(const std::string& path, std::vector<uint8_t>* out);
    /// Replaces the file at `path` whole with `bytes` (made when missing):
    /// the host's writes them to a new file, flushes it to disk and puts it
    /// in the old one's place in one step (FileReplacer), so a failure
    /// leaves the file as it was.
    uint32_t (*writeFile)(const std::string& path, std::span<const uint8_t> bytes);
    /// Renames `from` to `to`, replacing it in one step (an old key folder
    /// moved to its escaped name).
    uint32_t (*renameFile)(const std::string& from, const std::string& to);
    /// Makes the folder `path` and every missing folder above it.
    uint32_t (*makeFolders)(const std::string& path);
    /// kErrorSuccess when `path` is a folder, else kErrorFileNotFound.
    uint32_t (*folderExists)(const std::string& path);
    /// Takes the lock file at `path`, shared or exclusive, waiting for it;
    /// stores a token for unlock. The exclusive lock opens it for writing
    /// (made when missing); the shared one needs only read access, and when
    /// the file is missing and cannot be made (a store this user may only
    /// read) succeeds without a lock.
    uint32_t (*lock)(const std::string& path, bool exclusive, int* token);
    /// Gives back a lock taken with `lock`.
    void (*unlock)(int token);
};

/// Makes `hostFolder` the root of the store; "" restores the default
/// ($XDG_CONFIG_HOME, else $HOME/.config, then "ovcore/registry"). Thread-safe:
/// each operation reads the root once, so one under way finishes below the
/// root it began with (its lock and its key folder both there).
void SetRegistryRoot(std::string_view hostFolder);
/// The root in use. Thread-safe.
std::string RegistryRoot();

/// Opens the key `path` of `hive`; with `create` makes it (and the keys above
/// it) when missing. Answers kErrorSuccess, kErrorFileNotFound (no such key),
/// kErrorInvalidParameter (an unknown hive, an empty component) or the code of
/// the failed file operation. Raises nothing; writes only folders.
[[nodiscard]] uint32_t RegistryOpenKey(int32_t hive, std::string_view path, bool create);

/// Reads the value `name` of a key into *out. Answers kErrorSuccess,
/// kErrorFileNotFound (no such key or value), kErrorInvalidData (a damaged
/// values file) or another code. Raises nothing; *out is unchanged on failure.
[[nodiscard]] uint32_t RegistryQueryValue(int32_t hive, std::string_view path, std::string_view name,
                                          RegistryValue* out);

/// Sets the value `name` of an existing key to `type` and `data`, replacing a
/// value of the same name (any case). Answers kErrorSuccess,
/// kErrorFileNotFound (no such key) or another code; on failure the key's
/// values are as they were. Raises nothing (std::bad_alloc aside).
[[nodiscard]] uint32_t RegistrySetValue(int32_t hive, std::string_view path, std::string_view name,
                                        uint32_t type, std::span<const uint8_t> data);

/// The provider of the file operations (the host's: open, read,
/// FileReplacer, rename, mkdir, flock).
Provider<RegistryStoreCalls>& RegistryStoreProvider();

}  // namespace ovcore::platform
