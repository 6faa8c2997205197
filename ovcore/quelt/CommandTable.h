// Console commands as a table (CommandTable.cpp). A component declares its
// commands in one table of rows (name, declaration, handler, description,
// help, syntax templates), so each name is typed once, and registers the
// table with one call. A handler takes the declared parameters as ordinary
// C++ arguments, in declaration order:
//
//   str                          const char*, or const VarText& ("$name" reads the variable)
//   long, int, enum              int32_t        u_long, uint         uint32_t
//   short                        int16_t        u_short              uint16_t
//   Boolean                      unsigned char  double, float        double, float
//   timecode                     timecode_t
//
// Registration compares the handler's C++ types (derived from its function
// type) with the declaration, so a mismatch fails at start-up, naming the
// command and the parameter, instead of passing a wrong value at run time.
//
//   void DumpCmd(const VarText& section) { DmpCommand(section.get()); }
//
//   constexpr CommandRow kCommands[] = {
//       {"dump", "str section", CommandHandler<DumpCmd>(), nullptr, nullptr, {}},
//   };
//
//   void DmpUInit() { RegisterCommands(kCommands); }
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <type_traits>
#include <utility>

#include "ovcore/base/Export.h"
#include "ovcore/quelt/CallDef.h"

OVCORE_API_BEGIN

/// A "str" parameter whose text "$name" stands for the text of the variable
/// name, when the variable exists and a reader is installed (SetReadVarCB);
/// any other text, and null, stand for themselves.
class VarText {
public:
    /// Reads the variable now. Raises as the variable reader.
    explicit VarText(const char* text);
    /// The text (null when the parameter had none); valid while this lives.
    const char* get() const { return substituted ? value.c_str() : text; }

private:
    const char* text;
    std::string value;
    bool substituted = false;
};

OVCORE_API_END

// The handler's C types are part of the registration interface a host
// calls, so they live in the public namespace.
namespace ovcore {

/// The C types of the typed call: what each declaration type is passed as.
enum class CType : uint8_t {
    Void,
    Text,
    Pointer,
    Double,
    Float,
    UInt8,
    Int8,
    Int16,
    UInt16,
    Int32,
    UInt32,
    Timecode,
    Unsupported
};

/// The C type of a handler's parameter or result type T.
template <class T>
constexpr CType CTypeOf() {
    using U = std::remove_cv_t<T>;
    if constexpr (std::is_void_v<U>)
        return CType::Void;
    else if constexpr (std::is_same_v<U, const char*> || std::is_same_v<U, char*>)
        return CType::Text;
    else if constexpr (std::is_pointer_v<U>)
        return CType::Pointer;
    else if constexpr (std::is_same_v<U, double>)
        return CType::Double;
    else if constexpr (std::is_same_v<U, float>)
        return CType::Float;
    else if constexpr (std::is_same_v<U, unsigned char>)
        return CType::UInt8;
    else if constexpr (std::is_same_v<U, signed char> || std::is_same_v<U, char>)
        return CType::Int8;
    else if constexpr (std::is_same_v<U, int16_t>)
        return CType::Int16;
    else if constexpr (std::is_same_v<U, uint16_t>)
        return CType::UInt16;
    else if constexpr (std::is_same_v<U, int32_t>)
        return CType::Int32;
    else if constexpr (std::is_same_v<U, uint32_t>)
        return CType::UInt32;
    else if constexpr (std::is_same_v<U, timecode_t>)
        return CType::Timecode;
    else
        return CType::Unsupported;  // bool, 64-bit integers, other classes
}

/// One argument of a checked handler, as the typed call reads it from its
/// block slot: the member of the argument's C type.
union HandlerCell {
    void* ptr;
    double d;
    float f;
    uint8_t u8;
    int8_t s8;
    int16_t s16;
    uint16_t u16;
    int32_t s32;
    uint32_t u32;
    timecode_t tc;
};

/// A handler's answer: integers widened to the word (signed ones with their
/// sign), as the C calling rules return them.
union HandlerResult {
    uint64_t word;
    double d;
    float f;
    void* ptr;
    timecode_t tc;
};

/// A handler as the typed call sees it: the function it calls (answered by
/// `function`, so that a table of rows is a constant), its C types, and a
/// caller that takes the arguments as cells of those types (so a checked
/// handler is called directly).
struct HandlerSignature {
    void* (*function)() = nullptr;
    CType result = CType::Void;
    const CType* parms = nullptr;
    size_t count = 0;
    void (*cells)(const HandlerCell* args, HandlerResult* result) = nullptr;
};

}  // namespace ovcore

namespace ovcore::detail {

using ovcore::CType;
using ovcore::CTypeOf;
using ovcore::HandlerSignature;

/// How a handler's argument of type A crosses the typed call (as C) and is
/// made from it.
template <class A>
struct HandlerArg {
    using C = A;
    static A From(C c) { return c; }
};
template <>
struct HandlerArg<VarText> {
    using C = const char*;
    static VarText From(C c) { return VarText(c); }
};
template <class A>
using HandlerC = typename HandlerArg<std::remove_cvref_t<A>>::C;

/// The argument of C type C held in cell (the member its C type names).
template <class C>
C CellAs(const HandlerCell& cell) {
    if constexpr (std::is_pointer_v<C>)
        return std::bit_cast<C>(cell.ptr);
    else if constexpr (std::is_same_v<C, double>)
        return cell.d;
    else if constexpr (std::is_same_v<C, float>)
        return cell.f;
    else if constexpr (std::is_same_v<C, unsigned char>)
        return cell.u8;
    else if constexpr (std::is_same_v<C, signed char> || std::is_same_v<C, char>)
        return static_cast<C>(cell.s8);
    else if constexpr (std::is_same_v<C, int16_t>)
        return cell.s16;
    else if constexpr (std::is_same_v<C, uint16_t>)
        return cell.u16;
    else if constexpr (std::is_same_v<C, int32_t>)
        return cell.s32;
    else if constexpr (std::is_same_v<C, uint32_t>)
        return cell.u32;
    else
        return cell.tc;
}

/// Stores a handler's answer r as the C calling rules return it.
template <class R>
void StoreResult(R r, HandlerResult* out) {
    if constexpr (std::is_pointer_v<R>)
        out->ptr = const_cast<void*>(reinterpret_cast<const void*>(r));
    else if constexpr (std::is_same_v<R, double>)
        out->d = r;
    else if constexpr (std::is_same_v<R, float>)
        out->f = r;
    else if constexpr (std::is_signed_v<R>)
        out->word = static_cast<uint64_t>(static_cast<int64_t>(r));
    else if constexpr (std::is_unsigned_v<R>)
        out->word = static_cast<uint64_t>(r);
    else
        out->tc = r;
}

/// The function the typed call calls for handler F: F's C types in, F out.
template <auto F>
struct HandlerCall;
template <class R, class... A, R (*F)(A...)>
struct HandlerCall<F> {
    static R Call(HandlerC<A>... args) { return F(HandlerArg<std::remove_cvref_t<A>>::From(args)...); }
    static constexpr CType kParms[sizeof...(A) + 1] = {CTypeOf<HandlerC<A>>()..., CType::Void};
    static constexpr size_t kCount = sizeof...(A);
    static constexpr CType kResult = CTypeOf<R>();
    static void* Function() { return reinterpret_cast<void*>(&Call); }
    /// FromCells, when every C type is one the typed call passes (the
    /// others fail registration); null otherwise.
    static constexpr void (*Cells())(const HandlerCell*, HandlerResult*) {
        if constexpr (((CTypeOf<HandlerC<A>>() != CType::Unsupported) && ...) &&
                      kResult != CType::Unsupported)
            return &FromCells;
        else
            return nullptr;
    }

private:
    static void FromCells(const HandlerCell* cells, HandlerResult* result) {
        Invoke(cells, result, std::index_sequence_for<A...>{});
    }

    template <size_t... I>
    static void Invoke([[maybe_unused]] const HandlerCell* cells, [[maybe_unused]] HandlerResult* result,
                       std::index_sequence<I...>) {
        if constexpr (std::is_void_v<R>)
            Call(CellAs<HandlerC<A>>(cells[I])...);
        else
            StoreResult(Call(CellAs<HandlerC<A>>(cells[I])...), result);
    }
};

}  // namespace ovcore::detail

/// The signature of handler F for a table row or AddCheckedFunctionDef.
template <auto F>
constexpr ovcore::detail::HandlerSignature CommandHandler() {
    using Call = ovcore::detail::HandlerCall<F>;
    return {&Call::Function, Call::kResult, Call::kParms, Call::kCount, Call::Cells()};
}

OVCORE_API_BEGIN

/// One syntax template of a command and its default assignments (null: none).
struct CommandSyntax {
    const char* templ;
    const char* defaults;
};

/// The last field of a developer-only row.
constexpr bool kDeveloperOnly = true;

/// One console command of a component's table.
struct CommandRow {
    const char* name;
    const char* declaration;                   // null: no parameters
    ovcore::detail::HandlerSignature handler;  // CommandHandler<F>()
    const char* description;                   // shown through stx; null: none
    const char* help;                          // the long help, as given; null: none
    std::initializer_list<CommandSyntax> syntax;
    bool developerOnly = false;  // registered only while developer mode is on
};

/// Checks every row's handler against its declaration, then registers the
/// rows in order as commands (AddCommandDef; a developer-only row through
/// AddDeveloperCommandDef) with their syntax templates. Raises
/// "OVT_HANDLER_MISMATCH" before registering anything (as
/// AddCheckedFunctionDef), memory errors and AddFunctionDef's errors; a
/// developer-only row fails the assertion "DeveloperModeIsSet" before
/// developer mode is set. Writes nothing.
void RegisterCommands(std::span<const CommandRow> rows);

/// Raises "OVT_HANDLER_MISMATCH" ("str command", "str parameter", "str
/// declared", "str handler") when the handler's C types differ from
/// returnType ("void": none) and the declaration: "parameter" is
/// the declared name, "#n" for the nth of the handler's parameters beyond
/// the declaration, or "(result)"; "declared" and "handler" are the C types
/// wanted and found ("(none)" for a missing one; a declared type the call
/// cannot pass wants "(unsupported)"). Raises nothing on a match.
void CheckHandler(const char* returnType, const char* name, const char* declaration,
                  const ovcore::detail::HandlerSignature& handler);

/// CheckHandler, then AddFunctionDef with the handler's function.
CallDef* AddCheckedFunctionDef(const char* returnType, const char* name, const char* declaration,
                               const ovcore::detail::HandlerSignature& handler, const char* description,
                               const char* helpText);

OVCORE_API_END
