// The language's process-wide state: variables and constants, the host's
// resource routines and dictionaries, the flags, and the function lookup.
//
// One generation keeps the remembered readings right: every part of the
// state is a StatePart, changed only through Change(), which moves it. What
// a command line means (the host's dictionaries and routines, the hook, the
// flags) and the constants and globals are such parts; a variable's value is
// written in place (a mutable member) and moves nothing. The running level's
// locals are checked where they are remembered, by their identity and their
// number of entries, so a handler's call moves nothing either.
#include "ovcore/quelt/QueltState.h"

#include <charconv>
#include <cstring>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "ovcore/base/HostCall.h"
#include "ovcore/base/internal/CaseBlind.h"
#include "ovcore/debug/DebugFlags.h"
#include "ovcore/quelt/CallDef.h"
#include "ovcore/quelt/QueltValue.h"
#include "ovcore/quelt/internal/QueltStateInternal.h"
#include "ovcore/runtime/Fatal.h"
#include "ovcore/runtime/MBTable.h"
#include "ovcore/runtime/XError.h"

using ovcore::detail::LocalsMark;
using ovcore::detail::StateGeneration;
using ovcore::detail::StatePart;

void* tmpOvTkTemplate = nullptr;
void* tmpOvFnTemplate = nullptr;

namespace {

// Names compare without case: the maps are keyed by the upper-case name.
std::string Key(const char* name) {
    std::string k(name ? name : "");
    for (char& c : k) c = ovcore::detail::AsciiUpper(c);
    return k;
}

// A variable's entry: its text is written in place, which changes no
// entry (a value is not what a line means).
struct VarEntry {
    mutable std::string text;
};
using TextMap = std::unordered_map<std::string, VarEntry>;

// Bumped by every write of a variable's text.
uint64_t& WriteStamp() {
    static uint64_t stamp = 1;
    return stamp;
}

// The constants or the globals by key. A value is written in place through
// the text Find answers; an entry is made or forgotten only by Put and Clear,
// through the state part, which moves the generation.
class Scope {
public:
    std::string* Find(const std::string& key) const {
        auto it = map_->find(key);
        return it == map_->end() ? nullptr : &it->second.text;
    }
    const TextMap& All() const { return *map_; }
    // Sets key's text, making the entry when it is not there.
    void Put(const std::string& key, const char* text) { map_.Change()[key].text = text; }
    void Clear() { map_.Change().clear(); }

private:
    StatePart<TextMap> map_;
};

}  // namespace

// The locals of one running level. Entries are only ever made in them (the
// level's end deletes them whole), so a place found while they held so many
// entries holds while they are the running level's and hold as many: the
// locals are checked by their mark, not kept in a StatePart, and a handler's
// call (new locals, its parameters made in them) leaves the state's
// generation, and so the prepared lines, alone.
struct QueltLocals {
    // Fresh for each set of locals: one made at the address of deleted ones
    // is not taken for them.
    explicit QueltLocals(uint64_t id) : identity(id) {}
    const uint64_t identity;
    TextMap vars;

    std::string* Find(const std::string& key) {
        auto it = vars.find(key);
        return it == vars.end() ? nullptr : &it->second.text;
    }
    void Put(const std::string& key, const char* text) { vars[key].text = text; }
    LocalsMark Mark() const { return {identity, vars.size()}; }
};

namespace {

// Where one name is in each scope (null: not there).
struct Places {
    std::string* constant = nullptr;
    std::string* local = nullptr;
    std::string* global = nullptr;
};

// The places of a name as it was last written, while the state's generation
// and the locals' mark hold.
struct PlacesMemo {
    std::string name;
    uint64_t generation = 0;
    LocalsMark locals;
    Places places;
    ovcore::detail::NumberMemo number;
};
constexpr size_t kPlacesMemos = 4;  // a loop reads and sets the same few names

// The variables: constants, globals, and the locals of the running level
// (made on first use), which change only through SwapLocals.
class Variables {
public:
    Scope constants;
    Scope globals;
    // Constants by key: the name as first given, for listings.
    std::unordered_map<std::string, std::string> constantNames;
    PlacesMemo memo[kPlacesMemos];
    size_t nextMemo = 0;

    QueltLocals& Locals() {
        if (!locals_) locals_ = NewLocals();
        return *locals_;
    }
    // New locals, with an identity of their own.
    QueltLocals* NewLocals() { return new QueltLocals(++lastLocalsIdentity_); }
    // Puts next in place of the locals and answers the previous ones.
    QueltLocals* SwapLocals(QueltLocals* next) {
        QueltLocals* previous = locals_;
        locals_ = next;
        return previous;
    }

private:
    QueltLocals* locals_ = nullptr;
    uint64_t lastLocalsIdentity_ = 0;
};

Variables& Vars() {
    static auto* vars = new Variables;  // outlives every static destructor
    return *vars;
}

// What a command line's meaning rests on, and the host's other routines.
struct Host {
    std::unordered_map<std::string, command_t**> commands;
    std::unordered_map<std::string, Function_t**> functions;
    // Host entries by key: the name as first given, for listings.
    std::unordered_map<std::string, std::string> commandNames;
    std::unordered_map<std::string, std::string> functionNames;
    bool once = false;
    unsigned char echo = 0;
    unsigned char hidden = 1;
    QueltPreprocessProc preprocess = nullptr;
    bool preprocessKeepsLines = false;
    LoadCommandRsrcProc loadCommand = nullptr;
    LoadFunctionRsrcProc loadFunction = nullptr;
    RHGetShortProc getShort = nullptr;
    RHGetStringProc getString = nullptr;
    RHGetBitfieldProc getBitfield = nullptr;
    UpdateRsrcProc update = nullptr;
};

StatePart<Host>& H() {
    static auto* host = new StatePart<Host>;  // outlives every static destructor
    return *host;
}

// The number a command last stored as a variable's text, with the text it
// went to: read back while nothing has written a variable since, it is the
// number the text reads as, without reading it.
struct WrittenNumber {
    const std::string* where = nullptr;
    uint64_t stamp = 0;
    uint64_t generation = 0;  // the entry at where is the one written while it holds
    value_t value = QueltEmptyValue();
};
WrittenNumber& LastWritten() {
    static WrittenNumber written;
    return written;
}

// The places of name, looked up only when the memo has not got them.
PlacesMemo& PlacesOf(const char* name) {
    Variables& s = Vars();
    QueltLocals& locals = s.Locals();
    const uint64_t generation = StateGeneration::Now();
    const LocalsMark mark = locals.Mark();
    const std::string_view given = name ? name : "";
    for (PlacesMemo& m : s.memo)
        if (m.generation == generation && m.locals == mark && m.name == given) return m;
    const std::string key = Key(name);
    PlacesMemo& m = s.memo[s.nextMemo++ % kPlacesMemos];
    m.name.assign(given);
    m.generation = generation;
    m.locals = mark;
    m.places = {s.constants.Find(key), locals.Find(key), s.globals.Find(key)};
    return m;
}

}  // namespace

// ---- variables ----

namespace {
// Stores text in the variable found, or makes it in scope; answers the text
// written when it was there already.
template <class Where>
std::string* Store(Where& scope, std::string* found, const char* name, const char* text) {
    ++WriteStamp();
    if (found) {
        found->assign(text);
        return found;
    }
    scope.Put(Key(name), text);
    return nullptr;
}

// SetVariable; answers the text written when the variable was there already.
std::string* StoreVariable(const char* name, const char* valueText, scope_t scope) {
    Variables& s = Vars();
    const Places at = PlacesOf(name).places;
    if (at.constant) +XError("OVT_CONSTANT_DEFINE", "str name", name, 0);
    if (scope == scopeExisting) scope = at.global ? scopeGlobal : scopeLocal;
    if (scope == scopeConstant && (at.global || at.local))
        +XError("OVT_VARIABLE_DEFINE", "str name", name, 0);
    const char* text = valueText ? valueText : "";
    switch (scope) {
        case scopeConstant: {
            const std::string key = Key(name);
            s.constantNames.emplace(key, name ? name : "");
            s.constants.Put(key, text);
            return nullptr;
        }
        case scopeLocal: return Store(s.Locals(), at.local, name, text);
        case scopeGlobal: return Store(s.globals, at.global, name, text);
        default: return nullptr;  // an unknown scope stores nothing
    }
}
}  // namespace

void SetVariable(const char* name, const char* valueText, scope_t scope) {
    StoreVariable(name, valueText, scope);
}

void ovcore::detail::SetVariableInteger(const char* name, int32_t n, scope_t scope) {
    char text[16];
    const auto end = std::to_chars(text, text + sizeof text - 1, n).ptr;
    *end = '\0';
    const std::string* written = StoreVariable(name, text, scope);
    if (!written) return;
    WrittenNumber& w = LastWritten();
    w.where = written;
    w.stamp = WriteStamp();
    w.generation = StateGeneration::Now();
    w.value.type = valInteger;
    w.value.longVal = n;
}

namespace {
const std::string* VariableTextOf(const Places& at) {
    if (at.constant) return at.constant;
    return at.local ? at.local : at.global;
}
const std::string* LookupVariable(const char* name) { return VariableTextOf(PlacesOf(name).places); }
}  // namespace

value_t ovcore::detail::ReadVariableText(const std::string& text, NumberMemo* memo) {
    const WrittenNumber& w = LastWritten();
    if (w.where == &text && w.stamp == WriteStamp() && w.generation == StateGeneration::Now()) return w.value;
    if (memo->held && memo->text == text) return memo->value;
    const value_t v = TextToValue(text.c_str(), valAny);
    // Only a value that owns no text is kept (a number or a Boolean).
    memo->held = v.type != valString;
    if (memo->held) {
        memo->text = text;
        memo->value = v;
    }
    return v;
}

bool ovcore::detail::ReadVariableAt(const char* name, VariableSlot* slot, value_t* result) {
    const LocalsMark mark = Vars().Locals().Mark();
    if (slot->generation != StateGeneration::Now() || slot->locals != mark) {
        slot->text = LookupVariable(name);
        slot->generation = StateGeneration::Now();
        slot->locals = mark;
    }
    if (!slot->text) return false;
    *result = ReadVariableText(*slot->text, &slot->number);
    return true;
}

unsigned char ReadVariable(const char* name, value_t* result) {
    if (!result) return OV_ASSERT_FAILED("rtnValue != NULL"), 0;
    PlacesMemo& m = PlacesOf(name);
    const std::string* text = VariableTextOf(m.places);
    if (!text) return 0;
    *result = ReadVariableText(*text, &m.number);
    return 1;
}

unsigned char ReadVariableAsText(const char* name, std::string* out) {
    const std::string* text = LookupVariable(name);
    if (!text) return 0;
    if (out) *out = *text;
    return 1;
}

QueltLocals* QueltPushLocals() {
    Variables& v = Vars();
    return v.SwapLocals(v.NewLocals());
}

void QueltPopLocals(QueltLocals* previous) { delete Vars().SwapLocals(previous); }

std::vector<std::pair<std::string, std::string>> QueltConstantList() {
    const Variables& s = Vars();
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& [key, entry] : s.constants.All()) {
        auto it = s.constantNames.find(key);
        out.emplace_back(it == s.constantNames.end() ? key : it->second, entry.text);
    }
    return out;
}

// ---- host resources ----

void SetPreprocess(QueltPreprocessProc hook) {
    Host& h = H().Change();
    h.preprocess = hook;
    h.preprocessKeepsLines = false;
}
QueltPreprocessProc GetPreprocess() { return H()->preprocess; }

void ovcore::detail::SetLineKeepingPreprocess(QueltPreprocessProc hook) {
    Host& h = H().Change();
    h.preprocess = hook;
    h.preprocessKeepsLines = true;
}
bool ovcore::detail::PreprocessKeepsLines() { return H()->preprocessKeepsLines; }

namespace {
template <class T>
T Swap(T& slot, T value) {
    T old = slot;
    slot = value;
    return old;
}
}  // namespace

LoadCommandRsrcProc SetLoadCommandRsrcRoutine(LoadCommandRsrcProc r) {
    return Swap(H().Change().loadCommand, r);
}
bool ovcore::detail::QueltCommandLoaderInstalled() { return H()->loadCommand != nullptr; }
LoadFunctionRsrcProc SetLoadFunctionRsrcRoutine(LoadFunctionRsrcProc r) {
    return Swap(H().Change().loadFunction, r);
}
RHGetShortProc SettmpRHGetShortRoutine(RHGetShortProc r) { return Swap(H().Change().getShort, r); }
RHGetStringProc SettmpRHGetStringRoutine(RHGetStringProc r) { return Swap(H().Change().getString, r); }
RHGetBitfieldProc SettmpRHGetBitfieldRoutine(RHGetBitfieldProc r) {
    return Swap(H().Change().getBitfield, r);
}
UpdateRsrcProc SetUpdateRsrcRoutine(UpdateRsrcProc r) { return Swap(H().Change().update, r); }

namespace {
// A resource handle whose record is gone (its master pointer null) is no
// resource: the language would read the record through it.
template <class T>
T** Live(T** resource) {
    return resource && *resource ? resource : nullptr;
}
}  // namespace

command_t** LoadCommandRsrc(char* name) {
    const LoadCommandRsrcProc load = H()->loadCommand;
    return load ? Live(ovcore::CallHost(load, name)) : nullptr;
}
Function_t** LoadFunctionRsrc(char* name) {
    const LoadFunctionRsrcProc load = H()->loadFunction;
    return load ? Live(ovcore::CallHost(load, name)) : nullptr;
}

short tmpRHGetShort(char** data, void* fieldTemplate, char* field, short index) {
    const RHGetShortProc get = H()->getShort;
    return get ? ovcore::CallHost(get, data, fieldTemplate, field, index) : static_cast<short>(0);
}

void tmpRHGetString(char** data, void* fieldTemplate, char* field, short index, char* buffer,
                    short bufferSize) {
    if (const RHGetStringProc get = H()->getString)
        ovcore::CallHost(get, data, fieldTemplate, field, index, buffer, bufferSize);
}

unsigned char tmpRHGetBitfield(char** data, void* fieldTemplate, char* field, short index) {
    const RHGetBitfieldProc get = H()->getBitfield;
    return get ? ovcore::CallHost(get, data, fieldTemplate, field, index) : static_cast<unsigned char>(0);
}

void OvtUpdateRsrc() {
    if (const UpdateRsrcProc update = H()->update) ovcore::CallHost(update);
}

void QueltAddHostCommand(const char* name, command_t** resource) {
    Host& h = H().Change();
    h.commandNames.emplace(Key(name), name ? name : "");
    h.commands[Key(name)] = resource;
}
void QueltAddHostFunction(const char* name, Function_t** resource) {
    Host& h = H().Change();
    h.functionNames.emplace(Key(name), name ? name : "");
    h.functions[Key(name)] = resource;
}

namespace {
std::vector<std::string> NamesOf(const std::unordered_map<std::string, std::string>& names) {
    std::vector<std::string> out;
    out.reserve(names.size());
    for (const auto& [key, name] : names) out.push_back(name);
    return out;
}
}  // namespace

std::vector<std::string> QueltHostCommandNames() { return NamesOf(H()->commandNames); }
std::vector<std::string> QueltHostFunctionNames() { return NamesOf(H()->functionNames); }

command_t** QueltFindHostCommand(const char* name) {
    const auto& m = H()->commands;
    if (m.empty()) return nullptr;  // no host entries: no key to build
    auto it = m.find(Key(name));
    return it == m.end() ? nullptr : Live(it->second);
}

Function_t** QueltFindHostFunction(const char* name) {
    const auto& m = H()->functions;
    if (m.empty()) return nullptr;  // no host entries: no key to build
    auto it = m.find(Key(name));
    return it == m.end() ? nullptr : Live(it->second);
}

void LookupFunction(const char* name, Function_t*** resource, CallDef*** definition) {
    Function_t** found = nullptr;
    CallDef** def = nullptr;
    if (name && *name) {
        found = QueltFindHostFunction(name);
        if (!found) {
            std::string copy(name);
            found = LoadFunctionRsrc(copy.data());
        }
        if (found) {
            char visible[] = "Visible";
            char executable[] = "Executable";
            const bool hiddenAway = !H()->hidden &&
                                    !tmpRHGetBitfield((*found)->data, tmpOvFnTemplate, visible, 0) &&
                                    !tmpRHGetBitfield((*found)->data, tmpOvFnTemplate, executable, 0);
            def = hiddenAway ? nullptr : (*found)->call;
        } else {
            def = LookupCallInfo(name);
        }
    }
    if (resource) *resource = found;
    if (definition) *definition = def;
}

// ---- flags and life cycle ----

unsigned char QueltGetEcho() { return H()->echo; }
void QueltSetEcho(unsigned char on) { H().Change().echo = on; }
unsigned char QueltGetHiddenCommands() { return H()->hidden; }
void QueltSetHiddenCommands(unsigned char on) { H().Change().hidden = on; }

int QueltDebugSubsystem() {
    static int subsystem = -1;  // a debug id, read once: no state of the language
    if (subsystem < 0) {
        subsystem = dbgGetSubSystemID("Quelt");
        if (subsystem == 0) subsystem = dbgRegSubSystem("Quelt");
    }
    return subsystem;
}

namespace {
void ResetHostRoutines(Host& h) {
    h.loadCommand = nullptr;
    h.loadFunction = nullptr;
    h.getShort = nullptr;
    h.getString = nullptr;
    h.getBitfield = nullptr;
    h.update = nullptr;
}
}  // namespace

void QueltInitState() {
    ResetHostRoutines(H().Change());
    if (H()->once) return;
    CallDef::InitCallDefs();
    // Handlers may declare "enum" parameters: the 8-bit form of the table.
    MBTypeID tid = 0;
    const char* rest = MBScanTypeName("enum", &tid);
    if (!(tid && *rest == '\0' && MBIsType(tid, "enum"))) MBInstallSynonym("enum", "Byte");
    Variables& v = Vars();
    v.globals.Put(Key("IT"), "");
    v.globals.Put(Key("RESULT"), "");
    SetReadVarCB(ReadVariableAsText);
    QueltDebugSubsystem();
    H().Change().once = true;
}

void QueltResetState() {
    Variables& v = Vars();
    v.constants.Clear();
    v.globals.Clear();
    delete v.SwapLocals(nullptr);
    v.constantNames.clear();
    Host& h = H().Change();
    h.commands.clear();
    h.functions.clear();
    h.commandNames.clear();
    h.functionNames.clear();
    ResetHostRoutines(h);
    h.preprocess = nullptr;
    h.preprocessKeepsLines = false;
    h.echo = 0;
    h.hidden = 1;
    h.once = false;
}
