// The typed call: a definition's handler called with the declared
// parameters as ordinary arguments, through libffi.
#include "ovcore/quelt/CallDef.h"

#include <ffi.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "ovcore/quelt/internal/CallDecl.h"
#include "ovcore/quelt/internal/QueltInternal.h"
#include "ovcore/quelt/internal/QueltTimecode.h"
#include "ovcore/runtime/XError.h"

using namespace ovcore::detail;

namespace {

ffi_type* TimecodeFfiType() {
    static ffi_type* elements[] = {&ffi_type_uint32, &ffi_type_uint16, &ffi_type_uint8, &ffi_type_uint8,
                                   &ffi_type_sint32, &ffi_type_sint32, nullptr};
    static ffi_type type = {0, 0, FFI_TYPE_STRUCT, elements};
    return &type;
}

// The C type of a parameter or return value of a handler.
ffi_type* FfiTypeOf(Kind k) {
    switch (k) {
        case Kind::Str:
        case Kind::Ptr: return &ffi_type_pointer;
        case Kind::Double: return &ffi_type_double;
        case Kind::Float: return &ffi_type_float;
        case Kind::Boolean:
        case Kind::Byte:
        case Kind::UChar: return &ffi_type_uint8;
        case Kind::Char: return &ffi_type_sint8;
        case Kind::Short: return &ffi_type_sint16;
        case Kind::UShort: return &ffi_type_uint16;
        case Kind::ULong:
        case Kind::UInt:
        case Kind::Char4: return &ffi_type_uint32;
        case Kind::Timecode: return TimecodeFfiType();
        default: return &ffi_type_sint32;
    }
}

// One argument's storage, read from its block slot.
union ArgCell {
    void* ptr;
    double d;
    float f;
    uint8_t u8;
    int8_t s8;
    int16_t s16;
    uint16_t u16;
    int32_t s32;
    uint32_t u32;
    qtimecode_t tc;
};

ArgCell CellFromSlot(Kind k, const char* slot) {
    ArgCell c{};
    switch (k) {
        case Kind::Str:
        case Kind::Ptr: c.ptr = Get<void*>(slot); break;
        case Kind::Double: c.d = Get<double>(slot); break;
        case Kind::Float: c.f = Get<float>(slot); break;
        case Kind::Boolean:
        case Kind::Byte:
        case Kind::UChar: c.u8 = static_cast<uint8_t>(Get<int32_t>(slot)); break;
        case Kind::Char: c.s8 = static_cast<int8_t>(Get<int32_t>(slot)); break;
        case Kind::Short: c.s16 = static_cast<int16_t>(Get<int32_t>(slot)); break;
        case Kind::UShort: c.u16 = static_cast<uint16_t>(Get<int32_t>(slot)); break;
        case Kind::Enum: c.s32 = SignExtend8(Get<int32_t>(slot)); break;
        case Kind::Timecode: c.tc = Get<qtimecode_t>(slot); break;
        default: c.s32 = Get<int32_t>(slot); break;
    }
    return c;
}

struct CallScope {
    explicit CallScope(CallDef** def, char* block) { ActiveCalls().push_back({def, block}); }
    ~CallScope() { ActiveCalls().pop_back(); }
    CallScope(const CallScope&) = delete;
    CallScope& operator=(const CallScope&) = delete;
};

// Prepared call descriptions of recent definitions, by definition address;
// one is reused only while its argument and return types are the same.
struct PreparedSlot {
    const CallDef* def = nullptr;
    unsigned nargs = 0;
    ffi_type* rtype = nullptr;
    ffi_type* types[CallDef::kBlockLimit / 4] = {};
    ffi_cif cif{};
};

const ffi_cif& PreparedCall(const CallDef* def, unsigned nargs, ffi_type* rtype, ffi_type* const* types) {
    static auto* slots = new PreparedSlot[64];
    PreparedSlot& s = slots[(reinterpret_cast<uintptr_t>(def) >> 4) % 64];
    if (s.def == def && s.nargs == nargs && s.rtype == rtype &&
        std::equal(types, types + nargs, static_cast<ffi_type* const*>(s.types)))
        return s.cif;
    s.def = nullptr;
    std::copy(types, types + nargs, s.types);
    s.nargs = nargs;
    s.rtype = rtype;
    if (ffi_prep_cif(&s.cif, FFI_DEFAULT_ABI, nargs, rtype, s.types) != FFI_OK)
        +XError("OVT_FUNCTION_PARMS", 0);
    s.def = def;
    return s.cif;
}

struct ArgsGuard {
    parm_t* records;
    short count;
    ~ArgsGuard() { FreeArgs(records, count); }
};

constexpr unsigned kMaxArgs = CallDef::kBlockLimit / 4;

// The handler's own parameter list, read back from the block.
struct HandlerArgs {
    ffi_type* types[kMaxArgs];
    ArgCell cells[kMaxArgs];
    void* values[kMaxArgs];
    unsigned count = 0;
};

void ReadArgs(const std::vector<CallDef::ParmItem>& items, const char* bytes, HandlerArgs* args) {
    const char* slot = bytes;
    for (const auto& item : items) {
        if (args->count == kMaxArgs) +XError("OVT_OVERFLOW", 0);
        const Kind k = KindOf(item.tid);
        const unsigned n = args->count++;
        args->types[n] = FfiTypeOf(k);
        args->cells[n] = CellFromSlot(k, slot);
        args->values[n] = &args->cells[n];
        slot += SlotSize(k);
    }
}

union ReturnCell {
    ffi_arg word;
    double d;
    float f;
    void* ptr;
    qtimecode_t tc;
};

// The handler's answer as a value of the kind it was declared to answer.
value_t ResultValue(valueType_t kind, Kind rk, const ReturnCell& ret) {
    value_t v = QueltEmptyValue();
    v.type = kind;
    switch (kind) {
        case valString: v.text = NewTextHandle(static_cast<const char*>(ret.ptr)); break;
        case valBoolean: v.longVal = static_cast<uint8_t>(ret.word); break;
        case valTimecode: v.tcVal = ret.tc; break;
        case valDouble: v.dblVal = rk == Kind::Float ? ret.f : ret.d; break;
        default:
            switch (rk) {
                case Kind::Short: v.longVal = static_cast<int16_t>(ret.word); break;
                case Kind::UShort: v.longVal = static_cast<uint16_t>(ret.word); break;
                case Kind::Enum: v.longVal = SignExtend8(static_cast<int64_t>(ret.word & 0xFF)); break;
                default: v.longVal = static_cast<int32_t>(static_cast<uint32_t>(ret.word)); break;
            }
    }
    return v;
}

}  // namespace

void CallCommand(CallDef** definition, short count, parm_t* records, const char* defaults, value_t* result) {
    ArgsGuard freeArgs{records, count};  // the texts go on every path
    CallDef* def = *definition;
    const valueType_t kind = MapOrFatal(def->getReturnID());
    // The arguments are checked first: a bad one is its conversion error,
    // also for a function run as a command.
    ParmBlock block;
    const std::vector<CallDef::ParmItem>& items = def->Parms();
    if (def->getParmDecl()) BuildBlock(records, count, items, &block, defaults);
    if (kind != valAny && !result) {
        SetVariable("RESULT", "!!ERROR", scopeGlobal);
        +XError("retVal_NULL", 0);
    }
    CallWithBlock(definition, kind, items, block.bytes, result);
}

void ovcore::detail::CallWithBlock(CallDef** definition, valueType_t kind,
                                   const std::vector<CallDef::ParmItem>& items, char* bytes,
                                   value_t* result) {
    CallDef* def = *definition;
    HandlerArgs args;
    ReadArgs(items, bytes, &args);

    const Kind rk = kind == valAny ? Kind::Unknown : KindOf(def->getReturnID());
    ffi_type* rtype = kind == valAny ? &ffi_type_void : FfiTypeOf(rk);
    // A copy over this call's own type list: a nested call may reuse the slot.
    ffi_cif cif = PreparedCall(def, args.count, rtype, args.types);
    cif.arg_types = args.types;
    ReturnCell ret{};
    {
        CallScope active(definition, bytes);
        ffi_call(&cif, FFI_FN(def->getHandler()), &ret, args.values);
    }
    if (kind != valAny) *result = ResultValue(kind, rk, ret);
}
