// Registry keys: typed settings under a key that the host names, below
// HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER or HKEY_LOCAL_MACHINE\SOFTWARE\Orunsoft.
// The registry is this system's own store (platform/RegistryStore.h): a
// folder per key, a file of values per key, changed by write-and-rename under
// a lock between processes, below a root folder that the host may choose
// (SetRegistryRoot). A key opens its store key anew for every read or write
// and keeps nothing open between operations.
//
// Values keep their Win32 types and bytes: REG_DWORD and REG_DWORD_BIG_ENDIAN
// hold the 4 bytes of the number as the caller's memory holds them (no
// reordering); REG_SZ and REG_EXPAND_SZ hold the text with its NUL.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "ovcore/base/Export.h"

OVCORE_API_BEGIN

/// Makes the host folder `hostFolder` the root of the registry store: the
/// keys of HKEY_LOCAL_MACHINE live below "<hostFolder>/HKLM", those of
/// HKEY_CURRENT_USER below "<hostFolder>/HKCU", with the store's lock file
/// "<hostFolder>/store.lock"; folders are made when a key is first created.
/// Null or "" gives back the default root, "$XDG_CONFIG_HOME/ovcore/registry"
/// (or "$HOME/.config/ovcore/registry" when XDG_CONFIG_HOME is unset or
/// empty). Takes effect for every later operation of every key (keys keep
/// nothing open); values already stored under another root stay there and are
/// not moved. Thread-safe. Raises nothing but std::bad_alloc; writes nothing.
void SetRegistryRoot(const char* hostFolder);

/// Where a key's path starts.
enum RegistryKeyType : int32_t {
    kRegKeyLocalMachine = 0,  // HKEY_LOCAL_MACHINE\<subkey>
    kRegKeyCurrentUser = 1,   // HKEY_CURRENT_USER\<subkey>
    kRegKeyOrunDefault = 2,   // HKEY_LOCAL_MACHINE\SOFTWARE\Orunsoft\<subkey>
};

/// The kinds of value (each with its Win32 type in brackets).
enum RegistryValueType : int32_t {
    kRegBinary = 0,         // REG_BINARY (3)
    kRegLong = 1,           // REG_DWORD (4)
    kRegLongBigEndian = 2,  // REG_DWORD_BIG_ENDIAN (5)
    kRegString = 3,         // REG_SZ (1)
    kRegExpandString = 4,   // REG_EXPAND_SZ (2)
    kRegMultiString = 5,    // REG_MULTI_SZ (7)
    kRegResourceList = 6,   // REG_RESOURCE_LIST (8)
    kRegLink = 7,           // REG_LINK (6)
    kRegUnknown = 8,        // any other type, or no such value
};

/// A key of typed values. No operation raises; a failure answers false (or
/// kRegUnknown).
class OvRegistryKey {
public:
    OvRegistryKey(const OvRegistryKey&) = delete;
    OvRegistryKey& operator=(const OvRegistryKey&) = delete;

    /// The kind of the value `name`; kRegUnknown when it cannot be read.
    virtual RegistryValueType GetValueType(const char* name) = 0;
    /// Reads a REG_BINARY value into buffer (at most size bytes; a longer
    /// value answers false and writes nothing). True only for REG_BINARY.
    virtual bool GetBinaryValue(const char* name, void* buffer, uint32_t size) = 0;
    /// Reads a REG_SZ value, or a REG_EXPAND_SZ value with its %NAME%
    /// references expanded from the environment, into buffer with its NUL.
    /// False, with buffer unchanged, for other types, a missing value or a
    /// text (with NUL) longer than size bytes.
    virtual bool GetStringValue(const char* name, char* buffer, uint32_t size) = 0;
    /// Reads the 4 bytes of a REG_DWORD or REG_DWORD_BIG_ENDIAN value into
    /// *value as stored. False, *value unchanged, otherwise.
    virtual bool GetLongValue(const char* name, int32_t* value) = 0;
    /// Creates the key and, for type kRegBinary, writes size bytes of data as
    /// REG_BINARY (null data with size 0 writes an empty value). Another
    /// type, or null data with a nonzero size, answers false and writes no
    /// value (the key exists by then).
    virtual bool SetBinaryValue(const char* name, RegistryValueType type, const void* data,
                                uint32_t size) = 0;
    /// Creates the key and, for kRegString or kRegExpandString, writes text
    /// with its NUL as REG_SZ or REG_EXPAND_SZ; other types answer false.
    virtual bool SetStringValue(const char* name, RegistryValueType type, const char* text) = 0;
    /// Creates the key and, for kRegLong or kRegLongBigEndian, writes the 4
    /// bytes of value as REG_DWORD or REG_DWORD_BIG_ENDIAN; other types answer
    /// false.
    virtual bool SetLongValue(const char* name, RegistryValueType type, int32_t value) = 0;

protected:
    OvRegistryKey() = default;
    virtual ~OvRegistryKey() = default;
    friend void DestroyWin32RegKey(OvRegistryKey* key);
};

/// The one open of a store key for one operation: opened (for writing,
/// created) on construction, closed on destruction. Not copied: two copies
/// would close one key twice.
class OvWin32RegistryKeyValue {
public:
    /// Opens the key of `type` and `subkey` (full path at most 1023
    /// characters; longer, or an unknown type, opens nothing). With create the
    /// key is made when missing. Failures are not reported: the handle stays
    /// null. Raises nothing.
    OvWin32RegistryKeyValue(RegistryKeyType type, const char* subkey, bool write, bool create);
    virtual ~OvWin32RegistryKeyValue();
    OvWin32RegistryKeyValue(const OvWin32RegistryKeyValue&) = delete;
    OvWin32RegistryKeyValue& operator=(const OvWin32RegistryKeyValue&) = delete;

    /// The key handle, null when opening failed.
    operator void*() const;
    /// "SOFTWARE\Orunsoft".
    static const char* GetOrunDefaultKey();

private:
    struct OpenKey;
    OpenKey* iKey = nullptr;
    friend class OvWin32RegistryKey;
};

/// A key of the registry store, named by root kind and subkey path.
class OvWin32RegistryKey : public OvRegistryKey {
public:
    RegistryValueType GetValueType(const char* name) override;
    bool GetBinaryValue(const char* name, void* buffer, uint32_t size) override;
    bool GetStringValue(const char* name, char* buffer, uint32_t size) override;
    bool GetLongValue(const char* name, int32_t* value) override;
    bool SetBinaryValue(const char* name, RegistryValueType type, const void* data, uint32_t size) override;
    bool SetStringValue(const char* name, RegistryValueType type, const char* text) override;
    bool SetLongValue(const char* name, RegistryValueType type, int32_t value) override;

protected:
    /// Keeps type and a copy of subkey. Raises nothing but std::bad_alloc.
    OvWin32RegistryKey(RegistryKeyType type, const char* subkey);
    ~OvWin32RegistryKey() override;
    friend OvRegistryKey* CreateWin32RegKey(RegistryKeyType type, const char* subkey);

private:
    // One value of the key: its Win32 type and bytes. False when the key or
    // value cannot be read.
    bool Read(const char* name, uint32_t* winType, std::vector<uint8_t>* data) const;
    // Creates the key, then (when `allowed`) writes one value.
    bool Write(const char* name, bool allowed, uint32_t winType, const void* data, uint32_t size) const;

    RegistryKeyType iType;
    char* iSubkey;
};

/// A new key of the store, null when memory runs out. Raises nothing.
OvRegistryKey* CreateWin32RegKey(RegistryKeyType type, const char* subkey);
/// Destroys a key made by CreateWin32RegKey; null is ignored. Raises nothing.
void DestroyWin32RegKey(OvRegistryKey* key);

/// Owns a key made by CreateWin32RegKey for a scope. Lives on the stack only.
class OvRegKeyPtr {
public:
    OvRegKeyPtr(RegistryKeyType type, const char* subkey);
    ~OvRegKeyPtr();
    OvRegKeyPtr(const OvRegKeyPtr&) = delete;
    OvRegKeyPtr& operator=(const OvRegKeyPtr&) = delete;
    /// The key. Raises "REG_KEY_PTR_ISNULL" when there is none.
    OvRegistryKey* operator->() const;

    // Made on the heap it answers null (and frees nothing).
    static void* operator new(size_t) noexcept { return nullptr; }
    static void* operator new[](size_t) noexcept { return nullptr; }
    static void operator delete(void*) noexcept {}
    static void operator delete[](void*) noexcept {}

private:
    OvRegistryKey* iKey;
};

OVCORE_API_END
