// What the files of the registry and the typed call share: the kinds a
// declaration's types are passed as, their slots in a parameter block, the
// declared parameters of a text and the stack of calls in progress
// (CallDecl.cpp), the block builder and the "$name" reading (ParmBlock.cpp),
// and the call with a built block (CallCommand.cpp).
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "ovcore/quelt/CallDef.h"
#include "ovcore/quelt/CommandTable.h"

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

/// One call in progress: its definition and its parameter block.
struct ActiveCall {
    CallDef** def;
    char* block;
};
/// The calls in progress, innermost last.
std::vector<ActiveCall>& ActiveCalls();

/// BuildParmBlock over declared parameters already read.
long BuildBlock(parm_t* records, short count, const std::vector<CallDef::ParmItem>& items, ParmBlock* block,
                const char* defaults);

/// The record each declared parameter takes (picks[i]: its index, -1 for the
/// default), as BuildBlock picks them; false when the pick would fail an
/// assertion (a name too long for an unnamed record). Raises nothing.
bool PickRecords(const parm_t* records, short count, const std::vector<CallDef::ParmItem>& items, int* picks);
/// The value BuildBlock gives a parameter no record gives; false (nothing
/// made) when reading it does more than make a value (a timecode, or a text
/// that may be unquoted). Raises the scanners' errors.
bool PlainDefault(const CallDef::ParmItem& item, const char* defaults, value_t* out);
/// Coerces v to the parameter's type and writes its slot at pos, as
/// BuildBlock does; answers the slot's size. Raises "OVT_COERCE".
int32_t WriteParmSlot(char* pos, value_t* v, MBTypeID tid);
/// The second half of CallCommand: the handler called with the block's
/// slots; a function's answer of kind goes to *result. Raises the handler's errors.
void CallWithBlock(CallDef** definition, valueType_t kind, const std::vector<CallDef::ParmItem>& items,
                   char* bytes, value_t* result);

/// Lets the typed call call handler directly (not through libffi) wherever
/// a call's C types are the ones its signature gives. Raises memory errors.
void NoteCheckedHandler(const HandlerSignature& handler);

/// The "$name" reading of a text parameter: true (and the variable's text
/// in *out) when the reader is installed, text begins with '$' and the
/// variable exists. Raises as the reader.
bool ReadVarText(const char* text, std::string* out);

}  // namespace ovcore::detail
