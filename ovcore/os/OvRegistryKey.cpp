/*
 * Implements typed registry keys over the platform's registry store. A key object keeps only its
 * root kind and subkey text; the typed getters go through Read and the setters through Write, and
 * both resolve the full path and open the store key again on each call. The getters then check the
 * stored Win32 type and size, while the setters work out beforehand whether the requested kind is
 * allowed. Memory exhaustion inside Read, Write or key creation is turned into false or null.
 */
#include "ovcore/os/OvRegistryKey.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <span>
#include <string>

#include "ovcore/platform/Process.h"
#include "ovcore/platform/RegistryStore.h"
#include "ovcore/runtime/XError.h"

namespace pf = ovcore::platform;

namespace {

enum : uint32_t {
    kWinSz = 1,
    kWinExpandSz = 2,
    kWinBinary = 3,
    kWinDword = 4,
    kWinDwordBigEndian = 5,
    kWinLink = 6,
    kWinMultiSz = 7,
    kWinResourceList = 8,
};

constexpr size_t kMaxKeyPath = 1023;

// Translates the store's Win32 number into the interface's own numbering, which differs: REG_DWORD
// is 4 in the store but kRegLong is 1. A type not listed becomes kRegUnknown.
RegistryValueType KindOf(uint32_t winType) {
    switch (winType) {
        case kWinBinary: return kRegBinary;
        case kWinDword: return kRegLong;
        case kWinDwordBigEndian: return kRegLongBigEndian;
        case kWinSz: return kRegString;
        case kWinExpandSz: return kRegExpandString;
        case kWinMultiSz: return kRegMultiString;
        case kWinResourceList: return kRegResourceList;
        case kWinLink: return kRegLink;
        default: return kRegUnknown;
    }
}

// Expands each %NAME% of text that the environment defines; other references
// stay as written, as the system's expansion leaves them.
std::string ExpandReferences(const std::string& text) {
    std::string out;
    size_t at = 0;
    while (at < text.size()) {
        const size_t open = text.find('%', at);
        const size_t close = open == std::string::npos ? open : text.find('%', open + 1);
        // A '%' with no partner ends the scan, and the append after the loop copies it with the
        // rest of the text.
        if (close == std::string::npos) break;
        const std::string name = text.substr(open + 1, close - open - 1);
        std::string value;
        out.append(text, at, open - at);
        if (ovcore::platform::EnvironmentValue(name, &value)) {
            out += value;
            at = close + 1;
        } else {
            // Only the opening '%' is consumed, so the closing one may open the next reference.
            // With A undefined and B set to x, "%A%B%" becomes "%Ax".
            out += '%';
            at = open + 1;
        }
    }
    out.append(text, at, std::string::npos);
    return out;
}

}  // namespace

// ---- the open key ----

struct OvWin32RegistryKeyValue::OpenKey {
    // Holds the resolved address of the key, which each store call takes again, so closing means
    // no more than freeing this record.
    int32_t hive;
    std::string path;
};

OvWin32RegistryKeyValue::OvWin32RegistryKeyValue(RegistryKeyType type, const char* subkey, bool,
                                                 bool create) {
    if (!subkey) return;
    int32_t hive = pf::kHiveLocalMachine;
    std::string path;
    switch (type) {
        case kRegKeyLocalMachine: path = subkey; break;
        case kRegKeyCurrentUser:
            hive = pf::kHiveCurrentUser;
            path = subkey;
            break;
        case kRegKeyOrunDefault: path = std::string(GetOrunDefaultKey()) + "\\" + subkey; break;
        default: return;
    }
    // The limit covers the prefix too: "SOFTWARE\Orunsoft\" takes 18 characters, leaving 1005 for
    // a subkey under kRegKeyOrunDefault.
    if (path.size() > kMaxKeyPath) return;
    if (pf::RegistryOpenKey(hive, path, create) != pf::kErrorSuccess) return;
    // A failed allocation leaves iKey null, which callers see just as they see a failed open.
    iKey = new (std::nothrow) OpenKey{hive, std::move(path)};
}

OvWin32RegistryKeyValue::~OvWin32RegistryKeyValue() { delete iKey; }

OvWin32RegistryKeyValue::operator void*() const { return iKey; }

const char* OvWin32RegistryKeyValue::GetOrunDefaultKey() { return "SOFTWARE\\Orunsoft"; }

// ---- the key ----

OvWin32RegistryKey::OvWin32RegistryKey(RegistryKeyType type, const char* subkey)
    : iType(type), iSubkey(nullptr) {
    // A null subkey is kept as an empty string, so iSubkey is never null and later opens do not
    // stop at the null check.
    const char* text = subkey ? subkey : "";
    const size_t length = std::strlen(text);
    iSubkey = new char[length + 1];
    std::memcpy(iSubkey, text, length + 1);
}

OvWin32RegistryKey::~OvWin32RegistryKey() { delete[] iSubkey; }

// Opens without create, so reading never makes a key. The outputs are assigned only after the
// query succeeds.
bool OvWin32RegistryKey::Read(const char* name, uint32_t* winType, std::vector<uint8_t>* data) const {
    try {
        OvWin32RegistryKeyValue key(iType, iSubkey, false, false);
        if (!key) return false;
        pf::RegistryValue value;
        if (pf::RegistryQueryValue(key.iKey->hive, key.iKey->path, name ? name : "", &value) !=
            pf::kErrorSuccess)
            return false;
        *winType = value.type;
        *data = std::move(value.data);
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

bool OvWin32RegistryKey::Write(const char* name, bool allowed, uint32_t winType, const void* data,
                               uint32_t size) const {
    try {
        OvWin32RegistryKeyValue key(iType, iSubkey, true, true);
        // The open above has already created the key, so a refused write still leaves it in place;
        // testing allowed earlier would change that.
        if (!key || !allowed) return false;
        // Null data gives an empty span whatever size says, so no bytes are read through a null
        // pointer.
        const std::span<const uint8_t> bytes(static_cast<const uint8_t*>(data), data ? size : 0);
        return pf::RegistrySetValue(key.iKey->hive, key.iKey->path, name ? name : "", winType, bytes) ==
               pf::kErrorSuccess;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

// A failed read and an unlisted type give the same answer, so callers cannot tell them apart.
RegistryValueType OvWin32RegistryKey::GetValueType(const char* name) {
    uint32_t winType = 0;
    std::vector<uint8_t> data;
    return Read(name, &winType, &data) ? KindOf(winType) : kRegUnknown;
}

bool OvWin32RegistryKey::GetBinaryValue(const char* name, void* buffer, uint32_t size) {
    uint32_t winType = 0;
    std::vector<uint8_t> data;
    if (!buffer || !Read(name, &winType, &data) || data.size() > size) return false;
    // The copy comes before the type test, so a value of another type that fits changes buffer
    // even though the answer is false.
    if (!data.empty()) std::memcpy(buffer, data.data(), data.size());
    return winType == kWinBinary;
}

bool OvWin32RegistryKey::GetStringValue(const char* name, char* buffer, uint32_t size) {
    uint32_t winType = 0;
    std::vector<uint8_t> data;
    if (!buffer || !Read(name, &winType, &data)) return false;
    if (winType != kWinSz && winType != kWinExpandSz) return false;
    // The stored text up to its first NUL; the answer is always terminated.
    std::string text(data.begin(), data.end());
    // The string supplies its own terminator, so strlen stays in bounds even when the stored bytes
    // have no NUL.
    text.resize(std::strlen(text.c_str()));
    if (winType == kWinExpandSz) text = ExpandReferences(text);
    // Measured after expansion, since references can lengthen the text; three characters need a
    // size of 4.
    if (text.size() + 1 > size) return false;
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    return true;
}

bool OvWin32RegistryKey::GetLongValue(const char* name, int32_t* value) {
    uint32_t winType = 0;
    std::vector<uint8_t> data;
    if (!value || !Read(name, &winType, &data)) return false;
    // The size test guards the fixed 4-byte copy below against a shorter stored value.
    if ((winType != kWinDword && winType != kWinDwordBigEndian) || data.size() != 4) return false;
    std::memcpy(value, data.data(), 4);  // as stored, whichever order
    return true;
}

bool OvWin32RegistryKey::SetBinaryValue(const char* name, RegistryValueType type, const void* data,
                                        uint32_t size) {
    // Bytes that are not there are refused, as the system's registry refuses them.
    return Write(name, type == kRegBinary && (data || size == 0), kWinBinary, data, size);
}

bool OvWin32RegistryKey::SetStringValue(const char* name, RegistryValueType type, const char* text) {
    const bool allowed = (type == kRegString || type == kRegExpandString) && text;
    // The length is taken only when allowed, because text may be null otherwise. It counts the
    // NUL, so "abc" stores 4 bytes.
    const uint32_t size = allowed ? static_cast<uint32_t>(std::strlen(text) + 1) : 0;
    return Write(name, allowed, type == kRegString ? kWinSz : kWinExpandSz, text, size);
}

bool OvWin32RegistryKey::SetLongValue(const char* name, RegistryValueType type, int32_t value) {
    // Both types store the same bytes: on a little-endian machine 1 is written as 01 00 00 00
    // either way, and GetLongValue returns 1 for both.
    return Write(name, type == kRegLong || type == kRegLongBigEndian,
                 type == kRegLong ? kWinDword : kWinDwordBigEndian, &value, sizeof value);
}

void SetRegistryRoot(const char* hostFolder) { pf::SetRegistryRoot(hostFolder ? hostFolder : ""); }

// ---- making and owning keys ----

OvRegistryKey* CreateWin32RegKey(RegistryKeyType type, const char* subkey) {
    // Covers the key object as well as the subkey copy its constructor allocates.
    try {
        return new OvWin32RegistryKey(type, subkey);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

void DestroyWin32RegKey(OvRegistryKey* key) { delete key; }

OvRegKeyPtr::OvRegKeyPtr(RegistryKeyType type, const char* subkey) : iKey(CreateWin32RegKey(type, subkey)) {}

OvRegKeyPtr::~OvRegKeyPtr() { DestroyWin32RegKey(iKey); }

OvRegistryKey* OvRegKeyPtr::operator->() const {
    // A failed creation is kept quietly by the constructor and surfaces here, at first use.
    if (!iKey) +XError("REG_KEY_PTR_ISNULL");
    return iKey;
}
