// The language's process-wide state: variables and constants, the host's
// resource routines and dictionaries, the flags, and the function lookup.
#include "ovcore/quelt/Quelt.h"

#include <cctype>
#include <charconv>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "ovcore/debug/DebugFlags.h"
#include "ovcore/mem/OvHandle.h"
#include "ovcore/quelt/CallDef.h"
#include "ovcore/quelt/internal/QueltInternal.h"
#include "ovcore/quelt/internal/QueltPrepared.h"
#include "ovcore/runtime/Fatal.h"
#include "ovcore/runtime/MBTable.h"
#include "ovcore/runtime/XError.h"

void* tmpOvTkTemplate = nullptr;
void* tmpOvFnTemplate = nullptr;

namespace {

// Names compare without case: the maps are keyed by the upper-case name.
std::string Key(const char* name) {
    std::string k(name ? name : "");
    for (char& c : k) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return k;
}

using TextMap = std::unordered_map<std::string, std::string>;

}  // namespace

struct QueltLocals {
    TextMap vars;
};

namespace {

// Where one name is in each scope (null: not there).
struct Places {
    std::string* constant = nullptr;
    std::string* local = nullptr;
    std::string* global = nullptr;
};

// The places of a name as it was last written, while the variables' generation holds.
struct PlacesMemo {
    std::string name;
    uint64_t generation = 0;
    Places places;
    ovcore::detail::NumberMemo number;
};
constexpr size_t kPlacesMemos = 4;  // a loop reads and sets the same few names

struct State {
    TextMap constants;
    TextMap globals;
    QueltLocals* locals = nullptr;
    std::unordered_map<std::string, command_t**> hostCommands;
    std::unordered_map<std::string, Function_t**> hostFunctions;
    // Constants and host entries by key: the name as first given, for listings.
    std::unordered_map<std::string, std::string> constantNames;
    std::unordered_map<std::string, std::string> hostCommandNames;
    std::unordered_map<std::string, std::string> hostFunctionNames;
    bool once = false;
    unsigned char echo = 0;
    unsigned char hidden = 1;
    QueltPreprocessProc preprocess = nullptr;
    LoadCommandRsrcProc loadCommand = nullptr;
    LoadFunctionRsrcProc loadFunction = nullptr;
    RHGetShortProc getShort = nullptr;
    RHGetStringProc getString = nullptr;
    RHGetBitfieldProc getBitfield = nullptr;
    UpdateRsrcProc update = nullptr;
    int subsystem = -1;
    PlacesMemo memo[kPlacesMemos];
    size_t nextMemo = 0;
};

State& S() {
    static State* state = new State;  // outlives every static destructor
    return *state;
}

// Bumped whenever a variable or constant is made or forgotten in any scope,
// or the locals change: a remembered place of a name is valid while it holds.
uint64_t& VariableGeneration() {
    static uint64_t generation = 1;
    return generation;
}

// The number a command last stored as a variable's text, with the text it
// went to: read back while nothing has written a variable since, it is the
// number the text reads as, without reading it.
struct WrittenNumber {
    const std::string* where = nullptr;
    uint64_t stamp = 0;
    value_t value = QueltEmptyValue();
};
WrittenNumber& LastWritten() {
    static WrittenNumber written;
    return written;
}
// Bumped by every write of a variable's text.
uint64_t& WriteStamp() {
    static uint64_t stamp = 1;
    return stamp;
}

void VariablesMoved() {
    ++VariableGeneration();
    ++WriteStamp();
}

QueltLocals& Locals() {
    State& s = S();
    if (!s.locals) {
        s.locals = new QueltLocals;
        VariablesMoved();
    }
    return *s.locals;
}

std::string* Find(TextMap& map, const std::string& key) {
    auto it = map.find(key);
    return it == map.end() ? nullptr : &it->second;
}

// The places of name, looked up only when the memo has not got them.
PlacesMemo& PlacesOf(const char* name) {
    State& s = S();
    TextMap& locals = Locals().vars;  // made first: making them moves the generation
    const uint64_t generation = VariableGeneration();
    const std::string_view given = name ? name : "";
    for (PlacesMemo& m : s.memo)
        if (m.generation == generation && m.name == given) return m;
    const std::string key = Key(name);
    PlacesMemo& m = s.memo[s.nextMemo++ % kPlacesMemos];
    m.name.assign(given);
    m.generation = generation;
    m.places = {Find(s.constants, key), Find(locals, key), Find(s.globals, key)};
    return m;
}

}  // namespace

namespace ovcore::detail {

const char* QueltIntern(std::string_view text) {
    static std::mutex* lock = new std::mutex;
    static auto* texts = new std::set<std::string, std::less<>>;
    std::lock_guard<std::mutex> guard(*lock);
    auto it = texts->find(text);
    if (it == texts->end()) it = texts->emplace(text).first;
    return it->c_str();
}

std::string QueltParmText(std::string_view text) { return std::string(text.substr(0, 255)); }

}  // namespace ovcore::detail

// ---- values ----

void ReleaseValue(value_t* v) {
    if (v && v->type == valString && v->text) {
        OvDisposeHandle(v->text);
        v->text = nullptr;
    }
}

char** NewTextHandle(const char* text, ptrdiff_t length) {
    if (!text) return nullptr;
    const size_t n = length < 1 ? std::strlen(text) : static_cast<size_t>(length);
    if (n >= static_cast<size_t>(INT32_MAX)) +XError("OVT_OVERFLOW", 0);
    Handle h = OvNewHandle(static_cast<int32_t>(n + 1));
    std::memcpy(*h, text, n);
    (*h)[n] = '\0';
    return h;
}

value_t QueltStringValue(const char* text, size_t length) {
    if (length >= static_cast<size_t>(INT32_MAX)) +XError("OVT_OVERFLOW", 0);
    value_t v = QueltEmptyValue();
    Handle h = OvNewHandle(static_cast<int32_t>(length + 1));
    if (length) std::memcpy(*h, text, length);
    (*h)[length] = '\0';
    v.type = valString;
    v.text = h;
    return v;
}

// ---- variables ----

namespace {
// Stores text in the variable found, or makes it in map; answers the text
// written when it was there already.
std::string* Store(TextMap& map, std::string* found, const char* name, const char* text) {
    ++WriteStamp();
    if (found) {
        found->assign(text);
        return found;
    }
    map.emplace(Key(name), text);
    VariablesMoved();
    return nullptr;
}

// SetVariable; answers the text written when the variable was there already.
std::string* StoreVariable(const char* name, const char* valueText, scope_t scope) {
    State& s = S();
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
            s.constants[key] = text;
            VariablesMoved();
            return nullptr;
        }
        case scopeLocal: return Store(Locals().vars, at.local, name, text);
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
    w.value.type = valInteger;
    w.value.longVal = n;
}

namespace {
const std::string* TextOf(const Places& at) {
    if (at.constant) return at.constant;
    return at.local ? at.local : at.global;
}
const std::string* LookupVariable(const char* name) { return TextOf(PlacesOf(name).places); }
}  // namespace

value_t ovcore::detail::ReadVariableText(const std::string& text, NumberMemo* memo) {
    const WrittenNumber& w = LastWritten();
    if (w.where == &text && w.stamp == WriteStamp()) return w.value;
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
    if (slot->generation != VariableGeneration()) {
        slot->text = LookupVariable(name);
        slot->generation = VariableGeneration();
    }
    if (!slot->text) return false;
    *result = ReadVariableText(*slot->text, &slot->number);
    return true;
}

unsigned char ReadVariable(const char* name, value_t* result) {
    if (!result) return OV_ASSERT_FAILED("rtnValue != NULL"), 0;
    PlacesMemo& m = PlacesOf(name);
    const std::string* text = TextOf(m.places);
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
    State& s = S();
    QueltLocals* previous = s.locals;
    s.locals = new QueltLocals;
    VariablesMoved();
    return previous;
}

void QueltPopLocals(QueltLocals* previous) {
    State& s = S();
    delete s.locals;
    s.locals = previous;
    VariablesMoved();
}

// ---- host resources ----

void SetPreprocess(QueltPreprocessProc hook) {
    S().preprocess = hook;
    ovcore::detail::InvalidatePreparedLines();
}
QueltPreprocessProc GetPreprocess() { return S().preprocess; }

namespace {
template <class T>
T Swap(T& slot, T value) {
    T old = slot;
    slot = value;
    return old;
}
}  // namespace

LoadCommandRsrcProc SetLoadCommandRsrcRoutine(LoadCommandRsrcProc r) {
    ovcore::detail::InvalidatePreparedLines();
    return Swap(S().loadCommand, r);
}
bool ovcore::detail::QueltCommandLoaderInstalled() { return S().loadCommand != nullptr; }
LoadFunctionRsrcProc SetLoadFunctionRsrcRoutine(LoadFunctionRsrcProc r) { return Swap(S().loadFunction, r); }
RHGetShortProc SettmpRHGetShortRoutine(RHGetShortProc r) { return Swap(S().getShort, r); }
RHGetStringProc SettmpRHGetStringRoutine(RHGetStringProc r) { return Swap(S().getString, r); }
RHGetBitfieldProc SettmpRHGetBitfieldRoutine(RHGetBitfieldProc r) { return Swap(S().getBitfield, r); }
UpdateRsrcProc SetUpdateRsrcRoutine(UpdateRsrcProc r) { return Swap(S().update, r); }

command_t** LoadCommandRsrc(char* name) { return S().loadCommand ? S().loadCommand(name) : nullptr; }
Function_t** LoadFunctionRsrc(char* name) { return S().loadFunction ? S().loadFunction(name) : nullptr; }

short tmpRHGetShort(char** data, void* fieldTemplate, char* field, short index) {
    return S().getShort ? S().getShort(data, fieldTemplate, field, index) : static_cast<short>(0);
}

void tmpRHGetString(char** data, void* fieldTemplate, char* field, short index, char* buffer,
                    short bufferSize) {
    if (S().getString) S().getString(data, fieldTemplate, field, index, buffer, bufferSize);
}

unsigned char tmpRHGetBitfield(char** data, void* fieldTemplate, char* field, short index) {
    return S().getBitfield ? S().getBitfield(data, fieldTemplate, field, index) : 0;
}

void OvtUpdateRsrc() {
    if (S().update) S().update();
}

void QueltAddHostCommand(const char* name, command_t** resource) {
    ovcore::detail::InvalidatePreparedLines();
    S().hostCommandNames.emplace(Key(name), name ? name : "");
    S().hostCommands[Key(name)] = resource;
}
void QueltAddHostFunction(const char* name, Function_t** resource) {
    S().hostFunctionNames.emplace(Key(name), name ? name : "");
    S().hostFunctions[Key(name)] = resource;
}

namespace {
std::vector<std::string> NamesOf(const std::unordered_map<std::string, std::string>& names) {
    std::vector<std::string> out;
    out.reserve(names.size());
    for (const auto& [key, name] : names) out.push_back(name);
    return out;
}
}  // namespace

std::vector<std::string> QueltHostCommandNames() { return NamesOf(S().hostCommandNames); }
std::vector<std::string> QueltHostFunctionNames() { return NamesOf(S().hostFunctionNames); }

std::vector<std::pair<std::string, std::string>> QueltConstantList() {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& [key, text] : S().constants) {
        auto it = S().constantNames.find(key);
        out.emplace_back(it == S().constantNames.end() ? key : it->second, text);
    }
    return out;
}

command_t** QueltFindHostCommand(const char* name) {
    auto& m = S().hostCommands;
    if (m.empty()) return nullptr;  // no host entries: no key to build
    auto it = m.find(Key(name));
    return it == m.end() ? nullptr : it->second;
}

Function_t** QueltFindHostFunction(const char* name) {
    auto& m = S().hostFunctions;
    if (m.empty()) return nullptr;  // no host entries: no key to build
    auto it = m.find(Key(name));
    return it == m.end() ? nullptr : it->second;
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
            const bool hiddenAway = !S().hidden &&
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

unsigned char QueltGetEcho() { return S().echo; }
void QueltSetEcho(unsigned char on) { S().echo = on; }
unsigned char QueltGetHiddenCommands() { return S().hidden; }
void QueltSetHiddenCommands(unsigned char on) {
    S().hidden = on;
    ovcore::detail::InvalidatePreparedLines();
}

int QueltDebugSubsystem() {
    State& s = S();
    if (s.subsystem < 0) {
        s.subsystem = dbgGetSubSystemID("Quelt");
        if (s.subsystem == 0) s.subsystem = dbgRegSubSystem("Quelt");
    }
    return s.subsystem;
}

namespace {
void ResetHostRoutines(State& s) {
    s.loadCommand = nullptr;
    s.loadFunction = nullptr;
    s.getShort = nullptr;
    s.getString = nullptr;
    s.getBitfield = nullptr;
    s.update = nullptr;
}
}  // namespace

void QueltInitState() {
    State& s = S();
    ResetHostRoutines(s);
    if (s.once) return;
    CallDef::InitCallDefs();
    // Handlers may declare "enum" parameters: the 8-bit form of the table.
    MBTypeID tid = 0;
    const char* rest = MBScanTypeName("enum", &tid);
    if (!(tid && *rest == '\0' && MBIsType(tid, "enum"))) MBInstallSynonym("enum", "Byte");
    s.globals[Key("IT")] = "";
    s.globals[Key("RESULT")] = "";
    VariablesMoved();
    SetReadVarCB(ReadVariableAsText);
    QueltDebugSubsystem();
    s.once = true;
}

void QueltResetState() {
    ovcore::detail::InvalidatePreparedLines();
    State& s = S();
    s.constants.clear();
    s.globals.clear();
    delete s.locals;
    s.locals = nullptr;
    VariablesMoved();
    s.hostCommands.clear();
    s.hostFunctions.clear();
    s.constantNames.clear();
    s.hostCommandNames.clear();
    s.hostFunctionNames.clear();
    ResetHostRoutines(s);
    s.preprocess = nullptr;
    s.echo = 0;
    s.hidden = 1;
    s.once = false;
}
