// Console commands as a table: the handler check, the registration and the
// checked handlers the typed call may call directly.
#include "ovcore/quelt/CommandTable.h"

#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "ovcore/quelt/internal/CallDecl.h"
#include "ovcore/quelt/internal/CommandTable.h"
#include "ovcore/quelt/internal/ParmBlock.h"
#include "ovcore/runtime/XError.h"
#include "ovcore/text/Stx.h"

using ovcore::detail::CType;
using ovcore::detail::HandlerSignature;
using ovcore::detail::Kind;

// Checks a command handler's C++ types against its declaration, then registers the commands whose
// types agree. CheckHandler reduces both sides to CType values, compares the result first and then
// the parameters by position, and raises at the first difference. RegisterCommands runs that check
// over the whole table before it notes or registers a row, so a mismatch in the last row leaves
// the earlier ones unregistered. Signatures that passed are kept in one process-wide map by
// function address, where CheckedHandlerOf finds them for the direct call.
VarText::VarText(const char* text) : text(text) { substituted = ovcore::detail::ReadVarText(text, &value); }

namespace {

// What the typed call passes a declared type as (CallCommand's libffi types).
CType Wanted(MBTypeID tid) {
    // Tested before the kind, so a type that maps to valAny is refused whatever KindOf answers for
    // it.
    if (MapTidParsetype(tid) == valAny) return CType::Unsupported;
    switch (ovcore::detail::KindOf(tid)) {
        case Kind::Str: return CType::Text;
        case Kind::Double: return CType::Double;
        case Kind::Float: return CType::Float;
        case Kind::Boolean: return CType::UInt8;
        case Kind::Short: return CType::Int16;
        case Kind::UShort: return CType::UInt16;
        case Kind::Long:
        case Kind::Int:
        case Kind::Enum: return CType::Int32;
        case Kind::ULong:
        case Kind::UInt: return CType::UInt32;
        case Kind::Timecode: return CType::Timecode;
        default: return CType::Unsupported;
    }
}

const char* CTypeName(CType t) {
    // The enumerator's value is the index, so the order must follow CType: Int16 is 7 and picks
    // "int16_t".
    static const char* const kNames[] = {"void",     "const char*", "pointer",      "double",   "float",
                                         "uint8_t",  "int8_t",      "int16_t",      "uint16_t", "int32_t",
                                         "uint32_t", "timecode_t",  "(unsupported)"};
    return kNames[static_cast<size_t>(t)];
}

[[noreturn]] void RaiseMismatch(const char* command, const std::string& parameter, const char* declared,
                                const char* handler) {
    +XError("OVT_HANDLER_MISMATCH", "str command", command ? command : "", "str parameter", parameter.c_str(),
            "str declared", declared, "str handler", handler, 0);
    throw XError();  // not reached
}

// Just the exact text "void" keeps the wanted type Void. A null return type or a name that gives
// no type id becomes Unsupported and therefore raises.
void CheckResult(const char* returnType, const char* name, CType found) {
    CType wanted = CType::Void;
    if (!returnType || std::strcmp(returnType, "void") != 0) {
        MBTypeID tid = 0;
        if (returnType) MBScanTypeName(returnType, &tid);
        wanted = tid ? Wanted(tid) : CType::Unsupported;
    }
    // Two Unsupported types compare equal, so the second test is what refuses them.
    if (wanted != found || found == CType::Unsupported)
        RaiseMismatch(name, "(result)", CTypeName(wanted), CTypeName(found));
}

}  // namespace

void CheckHandler(const char* returnType, const char* name, const char* declaration,
                  const HandlerSignature& handler) {
    CheckResult(returnType, name, handler.result);
    const std::vector<CallDef::ParmItem> items = ovcore::detail::ReadParms(declaration);
    for (size_t i = 0; i < items.size(); ++i) {
        const std::string parm(items[i].name, static_cast<size_t>(items[i].length));
        const CType wanted = Wanted(items[i].tid);
        // Must come before parms[i] is read: with two declared parameters and a handler of one, i
        // = 1 is already past its arguments.
        if (i >= handler.count) RaiseMismatch(name, parm, CTypeName(wanted), "(none)");
        if (wanted != handler.parms[i] || wanted == CType::Unsupported)
            RaiseMismatch(name, parm, CTypeName(wanted), CTypeName(handler.parms[i]));
    }
    // Reached once the declared parameters have all matched. With two declared and three taken,
    // the error names "#3" and shows the type in parms[2].
    if (handler.count > items.size())
        RaiseMismatch(name, "#" + std::to_string(items.size() + 1), "(none)",
                      CTypeName(handler.parms[items.size()]));
}

namespace {
// Checked handlers by function address.
std::unordered_map<void*, HandlerSignature>& CheckedHandlers() {
    // Made on first use and never destroyed, so static initializers and code running at exit can
    // both use it.
    static auto* handlers = new std::unordered_map<void*, HandlerSignature>;
    return *handlers;
}
}  // namespace

void ovcore::detail::NoteCheckedHandler(const HandlerSignature& handler) {
    // The key is what function() answers: for a CommandHandler signature that is HandlerCall's
    // Call, not F itself. Noting an address again replaces its signature.
    CheckedHandlers()[handler.function()] = handler;
}

const HandlerSignature* ovcore::detail::CheckedHandlerOf(void* handler) {
    const auto found = CheckedHandlers().find(handler);
    // The pointer survives later insertions, since a rehash moves no elements.
    return found == CheckedHandlers().end() ? nullptr : &found->second;
}

CallDef* AddCheckedFunctionDef(const char* returnType, const char* name, const char* declaration,
                               const HandlerSignature& handler, const char* description,
                               const char* helpText) {
    CheckHandler(returnType, name, declaration, handler);
    ovcore::detail::NoteCheckedHandler(handler);
    return AddFunctionDef(returnType, name, declaration, handler.function(), description, helpText);
}

void RegisterCommands(std::span<const CommandRow> rows) {
    for (const CommandRow& row : rows) CheckHandler("void", row.name, row.declaration, row.handler);
    for (const CommandRow& row : rows) ovcore::detail::NoteCheckedHandler(row.handler);
    for (const CommandRow& row : rows) {
        const char* description = row.description ? static_cast<char*>(stx(row.description)) : nullptr;
        CallDef* def =
            row.developerOnly
                ? AddDeveloperCommandDef(row.name, row.declaration, row.handler.function(), description,
                                         row.help)
                : AddCommandDef(row.name, row.declaration, row.handler.function(), description, row.help);
        // Without a definition there is nothing to attach the syntax to; the remaining rows are
        // still registered.
        if (!def) continue;
        for (const CommandSyntax& s : row.syntax) def->AddSyntax(s.templ, s.defaults);
    }
}
