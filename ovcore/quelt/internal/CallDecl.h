// Declarations (CallDecl.cpp): the kinds a declaration's types are passed
// as, their slots in a parameter block and the declared parameters of a
// text, for the registry and the parts of the call above it.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "ovcore/quelt/CallDef.h"

namespace ovcore::detail {

/// The declaration types a handler can be called with.
enum class Kind {
    Str,
    Ptr,
    Double,
    Float,
    Boolean,
    Byte,
    Char,
    UChar,
    Short,
    UShort,
    Long,
    ULong,
    Int,
    UInt,
    Enum,
    Char4,
    Timecode,
    Unknown
};

/// The kind of an installed type (Unknown for other ids). Raises nothing.
Kind KindOf(MBTypeID tid);

/// The low 8 bits of n as a signed number ("enum" values are 8 bits wide).
inline int32_t SignExtend8(int64_t n) { return static_cast<int32_t>(((n & 0xFF) ^ 0x80) - 0x80); }

/// Bytes of a parameter's slot in the block: text and pointer slots hold a pointer.
int32_t SlotSize(Kind k);
/// The same slot in the 32-bit argument list the block limit is counted in.
inline int32_t Slot32(Kind k) { return (k == Kind::Str || k == Kind::Ptr) ? 4 : SlotSize(k); }

/// Raises "OVT_OVERFLOW" when the declaration's parameters exceed CallDef::kBlockLimit.
void CheckDeclarationSize(const char* decl);
/// The declared parameters of decl in order (null: none). Raises memory errors.
std::vector<CallDef::ParmItem> ReadParms(const char* decl);

/// MapTidParsetype with its fatal message for the types it does not map.
valueType_t MapOrFatal(MBTypeID tid);

template <class T>
void Put(char* at, T v) {
    std::memcpy(at, &v, sizeof v);
}
template <class T>
T Get(const char* at) {
    T v;
    std::memcpy(&v, at, sizeof v);
    return v;
}

}  // namespace ovcore::detail
