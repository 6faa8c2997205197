// The typed call: a definition's handler called with the declared
// parameters as ordinary arguments, directly when it was registered checked,
// else through libffi.
#include "ovcore/quelt/internal/CallCommand.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include <ffi.h>

#include "ovcore/base/HostCall.h"
#include "ovcore/quelt/CallDef.h"
#include "ovcore/quelt/CommandTable.h"
#include "ovcore/quelt/QueltState.h"
#include "ovcore/quelt/QueltValue.h"
#include "ovcore/quelt/internal/CallDecl.h"
#include "ovcore/quelt/internal/CommandTable.h"
#include "ovcore/quelt/internal/ParmBlock.h"
#include "ovcore/quelt/internal/QueltInternal.h"
#include "ovcore/quelt/internal/QueltTimecode.h"
#include "ovcore/runtime/XError.h"

using namespace ovcore::detail;
using ovcore::CType;
using ovcore::HandlerSignature;
using CellCaller = void (*)(const ovcore::HandlerCell*, ovcore::HandlerResult*);

namespace {

ffi_type* TimecodeFfiType() {
    static ffi_type* elements[] = {&ffi_type_uint32, &ffi_type_uint16, &ffi_type_uint8, &ffi_type_uint8,
                                   &ffi_type_sint32, &ffi_type_sint32, nullptr};
    static ffi_type type = {0, 0, FFI_TYPE_STRUCT, elements};
    return &type;
}

// The C type a parameter or return value of a handler is passed as.
CType PassedAs(Kind k) {
    switch (k) {
        case Kind::Str: return CType::Text;
        case Kind::Ptr: return CType::Pointer;
        case Kind::Double: return CType::Double;
        case Kind::Float: return CType::Float;
        case Kind::Boolean:
        case Kind::Byte:
        case Kind::UChar: return CType::UInt8;
        case Kind::Char: return CType::Int8;
        case Kind::Short: return CType::Int16;
        case Kind::UShort: return CType::UInt16;
        case Kind::ULong:
        case Kind::UInt:
        case Kind::Char4: return CType::UInt32;
        case Kind::Timecode: return CType::Timecode;
        default: return CType::Int32;
    }
}

// The libffi type of a C type (null: none).
ffi_type* FfiTypeOf(CType t) {
    switch (t) {
        case CType::Void: return &ffi_type_void;
        case CType::Text:
        case CType::Pointer: return &ffi_type_pointer;
        case CType::Double: return &ffi_type_double;
        case CType::Float: return &ffi_type_float;
        case CType::UInt8: return &ffi_type_uint8;
        case CType::Int8: return &ffi_type_sint8;
        case CType::Int16: return &ffi_type_sint16;
        case CType::UInt16: return &ffi_type_uint16;
        case CType::Int32: return &ffi_type_sint32;
        case CType::UInt32: return &ffi_type_uint32;
        case CType::Timecode: return TimecodeFfiType();
        case CType::Unsupported: break;
    }
    return nullptr;
}

ffi_type* FfiTypeOf(Kind k) { return FfiTypeOf(PassedAs(k)); }

using ArgCell = ovcore::HandlerCell;

// Written member by member in place: a whole-cell copy of a cell just
// written in part stalls on store forwarding.
void CellFromSlot(Kind k, const char* slot, ArgCell& c) {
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
    CellCaller direct = nullptr;  // the checked handler's own caller, when its C types are these
};

// The direct caller of def's handler when its C types are exactly the call's
// (registration compared them with a declaration, which need not be the one
// a call reads).
CellCaller DirectCaller(const CallDef* def, unsigned nargs, ffi_type* rtype, ffi_type* const* types) {
    const HandlerSignature* found = CheckedHandlerOf(def->getHandler());
    if (!found) return nullptr;
    const HandlerSignature& h = *found;
    if (!h.cells || h.count != nargs || FfiTypeOf(h.result) != rtype) return nullptr;
    for (unsigned i = 0; i < nargs; ++i)
        if (FfiTypeOf(h.parms[i]) != types[i]) return nullptr;
    return h.cells;
}

const PreparedSlot& PreparedCall(const CallDef* def, unsigned nargs, ffi_type* rtype,
                                 ffi_type* const* types) {
    static auto* slots = new PreparedSlot[64];
    PreparedSlot& s = slots[(reinterpret_cast<uintptr_t>(def) >> 4) % 64];
    if (s.def == def && s.nargs == nargs && s.rtype == rtype &&
        std::equal(types, types + nargs, static_cast<ffi_type* const*>(s.types)))
        return s;
    s.def = nullptr;
    std::copy(types, types + nargs, s.types);
    s.nargs = nargs;
    s.rtype = rtype;
    if (ffi_prep_cif(&s.cif, FFI_DEFAULT_ABI, nargs, rtype, s.types) != FFI_OK)
        +XError("OVT_FUNCTION_PARMS", 0);
    s.direct = DirectCaller(def, nargs, rtype, types);
    s.def = def;
    return s;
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
        CellFromSlot(k, slot, args->cells[n]);
        args->values[n] = &args->cells[n];
        slot += SlotSize(k);
    }
}

using ReturnCell = ovcore::HandlerResult;
static_assert(sizeof(ffi_arg) == sizeof(uint64_t), "an integer answer fills the word");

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
    // A definition registered without a handler names nothing to call.
    if (!def->getHandler()) +XError("OVT_UNIMPLEMENTED", "str name", def->getName(), 0);
    HandlerArgs args;
    ReadArgs(items, bytes, &args);
    // "$name" texts the handler read stay valid until its answer is taken.
    const AnsweredTextsScope answered;

    const Kind rk = kind == valAny ? Kind::Unknown : KindOf(def->getReturnID());
    ffi_type* rtype = kind == valAny ? &ffi_type_void : FfiTypeOf(rk);
    const PreparedSlot& prepared = PreparedCall(def, args.count, rtype, args.types);
    ReturnCell ret{};
    if (const CellCaller direct = prepared.direct) {
        CallScope active(definition, bytes);
        ovcore::CallHost(direct, args.cells, &ret);
    } else {
        // A copy over this call's own type list: a nested call may reuse the slot.
        ffi_cif cif = prepared.cif;
        cif.arg_types = args.types;
        CallScope active(definition, bytes);
        ovcore::CallHost(ffi_call, &cif, FFI_FN(def->getHandler()), &ret, args.values);
    }
    if (kind != valAny) *result = ResultValue(kind, rk, ret);
}
