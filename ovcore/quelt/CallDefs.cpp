// The command registry, parameter blocks and the typed call of handlers.
#include "ovcore/quelt/CallDef.h"

#include <ffi.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdarg>
#include <cstring>
#include <deque>
#include <string>
#include <unordered_map>
#include <vector>

#include "ovcore/quelt/internal/QueltInternal.h"
#include "ovcore/quelt/internal/QueltTimecode.h"
#include "ovcore/mem/OvHandle.h"
#include "ovcore/runtime/Fatal.h"
#include "ovcore/runtime/XError.h"
#include "ovcore/text/OvText.h"
#include "ovcore/utils/CUtils.h"

namespace {

// ---- the registry ----

struct Registry {
    std::deque<CallDef*> defs;  // master pointers: a deque keeps their addresses
    // Maps the upper-cased name to positions in defs, oldest first. Several definitions may share
    // a name; LookupCallInfo takes the last one.
    std::unordered_map<std::string, std::vector<size_t>> byName;
    // Set by InitCallDefs, which AddFunctionDef calls. Until then LookupCallInfo answers null
    // without touching the memo.
    bool exists = false;
    unsigned char developerMode = 0;
    bool developerModeIsSet = false;
    // Bumped by every new definition: lookups remembered under an older
    // count are stale.
    uint64_t generation = 1;
};

// Recent lookups by the exact name text: a command line asks for the same few
// names (its command, then each parameter getter) many times over.
struct LookupMemo {
    static constexpr size_t kSlots = 32;
    // A fresh slot has generation 0 while the registry starts at 1, so an unused slot cannot pass
    // for a hit.
    struct Slot {
        uint64_t generation = 0;
        std::string name;
        // May be null: a failed lookup is remembered too, until the next definition bumps the
        // generation.
        CallDef** found = nullptr;
    };
    Slot slots[kSlots];
};

LookupMemo& Memo() {
    static auto* m = new LookupMemo;
    return *m;
}

// FNV-1a over the exact bytes, finding the length in the same pass. Case is not folded here, so
// "Go" and "GO" may use different slots, though both resolve to the same definition through Key.
size_t MemoSlotOf(const char* name, size_t* length) {
    size_t h = 14695981039346656037ull;
    const char* p = name;
    for (; *p; ++p) h = (h ^ static_cast<unsigned char>(*p)) * 1099511628211ull;
    *length = static_cast<size_t>(p - name);
    return h % LookupMemo::kSlots;
}

Registry& R() {
    static Registry* r = new Registry;  // never destroyed: definitions live for the process
    return *r;
}

std::string Key(const char* name) {
    std::string k(name ? name : "");
    // The cast to unsigned char is needed because toupper is undefined for negative char values
    // other than EOF, which bytes above 127 would give where char is signed.
    for (char& c : k) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return k;
}

// ---- declaration types ----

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

// The first matching row wins. "u_int" and "uint" share one Kind, so code that must tell them
// apart asks MBIsType again.
Kind LookupKind(MBTypeID tid) {
    static const struct {
        const char* name;
        Kind kind;
    } kTypes[] = {{"str", Kind::Str},        {"ptr", Kind::Ptr},         {"double", Kind::Double},
                  {"float", Kind::Float},    {"Boolean", Kind::Boolean}, {"Byte", Kind::Byte},
                  {"char", Kind::Char},      {"u_char", Kind::UChar},    {"short", Kind::Short},
                  {"u_short", Kind::UShort}, {"long", Kind::Long},       {"u_long", Kind::ULong},
                  {"int", Kind::Int},        {"u_int", Kind::UInt},      {"uint", Kind::UInt},
                  {"enum", Kind::Enum},      {"Char4", Kind::Char4},     {"timecode", Kind::Timecode}};
    for (const auto& t : kTypes)
        if (MBIsType(tid, t.name)) return t.kind;
    return Kind::Unknown;
}

// The kind of each installed type, found once: rows never change once installed.
Kind KindOf(MBTypeID tid) {
    static Kind kinds[256];
    static bool known[256] = {};
    // An id that is not installed yet is answered without being remembered, so it gets its real
    // kind once a type is installed under it.
    if (tid == TIDunknown || tid >= MBNextInstall()) return Kind::Unknown;
    if (!known[tid]) {
        kinds[tid] = LookupKind(tid);
        known[tid] = true;
    }
    return kinds[tid];
}

// The low 8 bits of n as a signed number ("enum" values are 8 bits wide).
int32_t SignExtend8(int64_t n) { return static_cast<int32_t>(((n & 0xFF) ^ 0x80) - 0x80); }

// Slot of a parameter in the block: text and pointer slots hold a pointer.
int32_t SlotSize(Kind k) {
    // Kinds narrower than 4 bytes still take a 4-byte slot. PushParmValue, CallCommand and
    // FindParmInBlock all step through a block by this size, so a change here moves every later
    // slot for all three.
    switch (k) {
        case Kind::Str:
        case Kind::Ptr:
        case Kind::Double: return 8;
        case Kind::Timecode: return static_cast<int32_t>(sizeof(qtimecode_t));
        default: return 4;
    }
}
// The same slot in the 32-bit argument list the block limit is counted in.
int32_t Slot32(Kind k) { return (k == Kind::Str || k == Kind::Ptr) ? 4 : SlotSize(k); }

void CheckDeclarationSize(const char* decl) {
    if (!decl) return;
    int32_t size = 0;
    MBTypeID tid = 0;
    long length = 0;
    while (GetNameType2(&decl, &tid, &length)) {
        // Counts 32-bit sizes, not the bytes really used: "str name, double x" counts 4 + 8 = 12
        // against the limit, while its slots take 16 bytes.
        size += Slot32(KindOf(tid));
        if (size > CallDef::kBlockLimit) +XError("OVT_OVERFLOW", 0);
    }
}

}  // namespace

// ---- CallDef ----

CallDef::~CallDef() {
    for (OvText* t : syntaxList) t->Dispose();
    for (OvText* t : defaultsList) t->Dispose();
    if (parmDecl) OvDisposeHandle(parmDecl);
}

// Returns the index of the new pair, or -1 for a null template or once 32 pairs exist. Templates
// and defaults grow in step, so one index serves both lists; missing defaults are stored as an
// empty text.
int CallDef::AddSyntax(const char* templ, const char* defaults) {
    if (!templ || syntaxList.size() >= 32) return -1;
    OvText* t = new OvText(templ);
    OvText* d = nullptr;
    try {
        d = new OvText(defaults ? defaults : "");
        // Both lists get their room before either is changed. The two push_backs below then cannot
        // throw, so the catch block frees texts that no list holds yet.
        syntaxList.reserve(syntaxList.size() + 1);
        defaultsList.reserve(defaultsList.size() + 1);
    } catch (...) {
        t->Dispose();
        if (d) d->Dispose();
        throw;
    }
    syntaxList.push_back(t);
    defaultsList.push_back(d);
    return static_cast<int>(syntaxList.size()) - 1;
}

OvText* CallDef::GetSyntax(int index) const {
    return index >= 0 && index < NumSyntax() ? syntaxList[static_cast<size_t>(index)] : nullptr;
}

OvText* CallDef::GetDefaults(int index) const {
    return index >= 0 && index < NumSyntax() ? defaultsList[static_cast<size_t>(index)] : nullptr;
}

void CallDef::setDescription(const char* text) {
    // Keeps "no description" apart from an empty one, since both leave the same empty string.
    hasDescription = text != nullptr;
    description = text ? text : "";
}

namespace {
// The items point into decl and their names are not terminated, so they are usable with their
// length and for as long as the declaration text stays in place. Reading stops at the first entry
// without a name.
std::vector<CallDef::ParmItem> ReadParms(const char* decl) {
    std::vector<CallDef::ParmItem> items;
    MBTypeID tid = 0;
    long length = 0;
    while (decl) {
        const char* name = GetNameType2(&decl, &tid, &length);
        if (!name) break;
        items.push_back({tid, name, length});
    }
    return items;
}
}  // namespace

const std::vector<CallDef::ParmItem>& CallDef::Parms() const {
    // How a declaration reads depends on the installed types, so the list is read again whenever
    // the type table has grown. That refills the same vector, which ends the life of items taken
    // from it earlier.
    if (parmsReadWith != MBNextInstall()) {
        parms = ReadParms(getParmDecl());
        parmsReadWith = MBNextInstall();
    }
    return parms;
}

void CallDef::InitCallDefs() { R().exists = true; }

std::vector<CallDef**> CallDef::AllDefinitions() {
    std::vector<CallDef**> out;
    // Gives the addresses of the master pointers in order of definition, including definitions
    // hidden by a later one of the same name.
    for (CallDef*& d : R().defs) out.push_back(&d);
    return out;
}

void CallDef::SetDeveloperMode(unsigned char on) {
    Registry& r = R();
    // The mode is meant to be set once, before the first developer definition: those ask
    // GetDeveloperMode, which asserts while it is unset.
    if (r.developerModeIsSet) OV_ASSERT_FAILED("!DeveloperModeIsSet");
    r.developerModeIsSet = true;
    r.developerMode = on;
}

unsigned char CallDef::GetDeveloperMode() {
    if (!R().developerModeIsSet) OV_ASSERT_FAILED("DeveloperModeIsSet");
    return R().developerMode;
}

CallDef* AddFunctionDef(const char* returnType, const char* name, const char* declaration, void* handler,
                        const char* description, const char* helpText) {
    CallDef::InitCallDefs();
    MBTypeID returnID = 0;
    // "void" leaves returnID at 0, which CallCommand takes as no result. A null return type is not
    // the same as "void": it ends in the assertion, as does a type name that yields no id.
    if (!returnType || std::strcmp(returnType, "void") != 0) {
        if (returnType) MBScanTypeName(returnType, &returnID);
        if (returnID == 0) OV_ASSERT_FAILED("returnID != 0");
    }
    // Done before anything is allocated or registered, so a declaration over the limit leaves the
    // registry as it was.
    CheckDeclarationSize(declaration);
    auto* def = new CallDef;
    try {
        def->parmDecl = NewTextHandle(declaration);
        def->handler = handler;
        def->returnID = returnID;
        def->setDescription(description);
        def->hasHelp = helpText != nullptr;
        def->helpText = helpText ? helpText : "";
        def->name = name ? name : "";
        Registry& r = R();
        auto& slots = r.byName[Key(name)];
        // Room is made first so that the push_back into slots cannot throw once defs holds the
        // pointer. Otherwise the catch block would delete a definition the registry still points
        // to.
        slots.reserve(slots.size() + 1);
        r.defs.push_back(def);
        slots.push_back(r.defs.size() - 1);
        // Makes remembered lookups stale, including remembered misses, so a new definition of a
        // known name takes effect at once.
        ++r.generation;
    } catch (...) {
        delete def;
        throw;
    }
    return def;
}

CallDef* AddCommandDef(const char* name, const char* declaration, void* handler, const char* description,
                       const char* helpText) {
    return AddFunctionDef("void", name, declaration, handler, description, helpText);
}

CallDef* AddDeveloperCommandDef(const char* name, const char* declaration, void* handler,
                                const char* description, const char* helpText) {
    // With developer mode off nothing is registered and the caller gets null, so the result has to
    // be checked before use.
    if (!CallDef::GetDeveloperMode()) return nullptr;
    return AddCommandDef(name, declaration, handler, description, helpText);
}

CallDef* AddDeveloperFunctionDef(const char* returnType, const char* name, const char* declaration,
                                 void* handler, const char* description, const char* helpText) {
    if (!CallDef::GetDeveloperMode()) return nullptr;
    return AddFunctionDef(returnType, name, declaration, handler, description, helpText);
}

// Returns the address of the master pointer, or null for an unknown name. The address stays valid
// when more definitions are added, because the deque grows at its end.
CallDef** LookupCallInfo(const char* name) {
    Registry& r = R();
    if (!r.exists || !name) return nullptr;
    size_t length = 0;
    LookupMemo::Slot& slot = Memo().slots[MemoSlotOf(name, &length)];
    // A hit needs the current generation and the same bytes, so two names sharing a slot merely
    // replace each other.
    if (slot.generation == r.generation && slot.name.size() == length &&
        std::memcmp(slot.name.data(), name, length) == 0)
        return slot.found;
    auto it = r.byName.find(Key(name));
    // The newest definition of a name wins. The list can be empty when AddFunctionDef failed after
    // creating the map entry, hence the second test.
    CallDef** found = it == r.byName.end() || it->second.empty() ? nullptr : &r.defs[it->second.back()];
    slot.name.assign(name, length);
    slot.found = found;
    slot.generation = r.generation;
    return found;
}

CallDef** LookupCallInfoHdl(char** name) { return name ? LookupCallInfo(*name) : nullptr; }

// ---- declarations ----

valueType_t MapTidParsetype(MBTypeID tid) {
    // Id 0 is the "no type" of a void return. It gives valAny like an unsupported type, and
    // MapOrFatal tells the two apart by testing the id.
    if (tid == 0) return valAny;
    switch (KindOf(tid)) {
        case Kind::Long:
        case Kind::ULong:
        case Kind::Short:
        case Kind::UShort:
        case Kind::Int:
        case Kind::Enum: return valInteger;
        // Of the two names behind this kind, "uint" counts as an integer and "u_int" is
        // unsupported.
        case Kind::UInt: return MBIsType(tid, "uint") ? valInteger : valAny;
        case Kind::Float:
        case Kind::Double: return valDouble;
        case Kind::Boolean: return valBoolean;
        case Kind::Timecode: return valTimecode;
        case Kind::Str: return valString;
        // Pointer, Byte, char, u_char and Char4 end here as valAny, so MapOrFatal stops on them
        // both as parameters and as return types.
        default: break;
    }
    return valAny;
}

namespace {
// MapTidParsetype with its fatal message for the types it does not map.
valueType_t MapOrFatal(MBTypeID tid) {
    const valueType_t t = MapTidParsetype(tid);
    if (t == valAny && tid != 0) OV_FATAL("Type not supported yet.....\n");
    return t;
}
}  // namespace

// Not an exact inverse of MapTidParsetype: a short or an enum comes back as "long", and a float as
// "double".
const char* ValueTypeToTypeName(valueType_t type) {
    switch (type) {
        case valInteger: return "long";
        case valDouble: return "double";
        case valBoolean: return "Boolean";
        case valTimecode: return "timecode";
        case valString: return "str";
        default: OV_FATAL("Type not supported yet.....\n"); return nullptr;
    }
}

// Reads one "type name" entry and moves the cursor past it and one comma. For "long count, str
// name" the first call returns a pointer to "count" with length 5 and leaves the cursor at " str
// name". The name points into the text and is not terminated. At the end of the text, or for a
// null text, the result is null with id and length 0.
const char* GetNameType2(const char** cursor, MBTypeID* tid, long* nameLength) {
    if (!cursor) return OV_ASSERT_FAILED("input != NULL"), nullptr;
    const char* name = nullptr;
    MBTypeID id = 0;
    long length = 0;
    const char* p = *cursor;
    if (p) {
        while (*p == ' ') ++p;
        if (*p) {
            // A type with no name after it sets the id but returns a null name, which the loops
            // over a declaration take as its end.
            p = MBScanTypeName(p, &id);
            while (*p == ' ') ++p;
            if (*p) {
                name = p;
                while (*p && *p != ',' && *p != ' ') ++p;
                length = static_cast<long>(p - name);
                // Past the name, the blanks after it and one comma.
                while (*p == ' ') ++p;
                if (*p == ',') ++p;
            }
        }
        *cursor = p;
    }
    if (tid) *tid = id;
    if (nameLength) *nameLength = length;
    return name;
}

// ---- parameter blocks ----

namespace {

// One entry per handler now running, the innermost last. The block belongs to the CallCommand
// frame that pushed it, so an entry must not outlive that frame.
struct ActiveCall {
    CallDef** def;
    char* block;
};
std::vector<ActiveCall>& Active() {
    static auto* calls = new std::vector<ActiveCall>;
    return *calls;
}

ReadVarProc gReadVar = nullptr;
ParmDumpProc gParmDump = nullptr;
// A single buffer for all substituted strings: text that GetStringParmNamed returned from it is
// overwritten by the next substitution.
std::string& SubstitutionBuffer() {
    static auto* text = new std::string;
    return *text;
}

// Slots are packed without padding, so a value may be misaligned. In "long a, double b" the double
// starts at offset 4; memcpy handles that where a cast pointer would not.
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

// Writes one slot of the parameter's kind from the value (zeros for no value).
int32_t PushParmValue(char* pos, value_t* v, MBTypeID tid) {
    const valueType_t wanted = MapOrFatal(tid);
    // Coerces the caller's value in place, so a record may hold another type after the block is
    // built. A value of type valAny is left alone and gives a zeroed slot.
    if (v->type != valAny) CoerceValue(v, wanted);
    const Kind k = KindOf(tid);
    const int32_t size = SlotSize(k);
    std::memset(pos, 0, static_cast<size_t>(size));
    if (v->type == valAny) return size;
    switch (wanted) {
        // The slot borrows the text inside the handle and the value stays its owner. The record or
        // the block's default must therefore live until the handler has returned.
        case valString: Put<const char*>(pos, v->text ? *v->text : nullptr); break;
        case valBoolean: Put<int32_t>(pos, static_cast<unsigned char>(v->longVal)); break;
        // Short and enum values are stored at the full 32 bits; CellFromSlot and the getters
        // narrow them when they read the slot.
        case valInteger: Put<int32_t>(pos, v->longVal); break;
        case valDouble:
            if (k == Kind::Double)
                Put<double>(pos, v->dblVal);
            else
                Put<float>(pos, static_cast<float>(v->dblVal));
            break;
        case valTimecode: Put<qtimecode_t>(pos, v->tcVal); break;
        default: OV_FATAL("Unsupported data type"); break;
    }
    return size;
}

// Whether the type reads its text as a plain decimal number (the "long" and
// "int" scanners), asked again whenever the type table has grown.
bool ScansDecimal(MBTypeID tid) {
    // The two scanners are looked up once per state of the type table. Comparing scanners instead
    // of names also covers other types that share one of them.
    static MBTypeID checkedWith = 0;
    static MBScanProc longScan = nullptr, intScan = nullptr;
    if (checkedWith != MBNextInstall()) {
        // The scanner of the type named exactly so (not of a shorter name).
        auto scanOf = [](const char* typeName) -> MBScanProc {
            MBTypeID id = 0;
            const char* rest = MBScanTypeName(typeName, &id);
            return id && rest && *rest == '\0' ? MBGetScanProc(id) : nullptr;
        };
        longScan = scanOf("long");
        intScan = scanOf("int");
        checkedWith = MBNextInstall();
    }
    const MBScanProc proc = MBGetScanProc(tid);
    return proc && (proc == longScan || proc == intScan);
}

// An optional minus and one to nine digits, nothing else: such a text reads
// the same through the type's scanner and from_chars.
bool ReadShortDecimal(const std::string& text, int32_t* out) {
    const size_t digits = text.size() - (!text.empty() && text[0] == '-' ? 1 : 0);
    // Nine digits reach at most 999999999, which fits in int32_t, while ten could overflow. A lone
    // "-" has no digits and is refused.
    if (digits < 1 || digits > 9) return false;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), *out);
    // The whole text must be used up: "12a" passes the length test but stops at the "a" and is
    // refused. *out may already hold 12 then, so it counts only when the result is true.
    return ec == std::errc() && end == text.data() + text.size();
}

// The value of one default's text, read as its parameter's type.
value_t DefaultValue(const std::string& text, valueType_t kind, MBTypeID tid) {
    value_t v = QueltEmptyValue();
    switch (kind) {
        case valString: {
            // A string default must start with a quote. Text that does not, an empty one included,
            // leaves the value empty and so a null pointer in the slot.
            if (!OV_CHECK(text[0] == '"')) return v;
            const size_t close = text.find('"', 1);
            // For the text "abc" in quotes the closing quote is at 4, so 3 characters are taken
            // from position 1. Without a closing quote the rest of the text is taken.
            const std::string inner =
                text.substr(1, close == std::string::npos ? std::string::npos : close - 1);
            return QueltStringValue(inner.data(), inner.size());
        }
        case valBoolean:
            v.type = valBoolean;
            v.longVal = *static_cast<unsigned char*>(MBGetScanProc(tid)(text.c_str()));
            return v;
        case valInteger:
            v.type = valInteger;
            // The short path for plain decimal text. When it refuses, whatever it left in longVal
            // is replaced by the type's scanner below.
            if (MBSizeOf(nullptr, tid) == 4 && ScansDecimal(tid) && ReadShortDecimal(text, &v.longVal))
                return v;
            // One-byte types hold signed values: a scanned byte of 255 becomes (255 ^ 128) - 128 =
            // -1.
            if (MBSizeOf(nullptr, tid) == 1)
                v.longVal = SignExtend8(*static_cast<unsigned char*>(MBGetScanProc(tid)(text.c_str())));
            else
                v.longVal = *static_cast<int32_t*>(MBGetScanProc(tid)(text.c_str()));
            return v;
        case valDouble:
            v.type = valDouble;
            // Both types become dblVal, but the scanner returns a pointer to a value of the type's
            // own width, so the cast has to follow the kind.
            if (KindOf(tid) == Kind::Float)
                v.dblVal = *static_cast<float*>(MBGetScanProc(tid)(text.c_str()));
            else
                v.dblVal = *static_cast<double*>(MBGetScanProc(tid)(text.c_str()));
            return v;
        case valTimecode:
            v.type = valTimecode;
            // Timecode text that cannot be read becomes zero here, whereas the type's own scanner,
            // ScanTc, raises an error for it.
            if (!ovcore::detail::QtcFromText(text.c_str(), &v.tcVal)) v.tcVal = ovcore::detail::QtcZero();
            return v;
        default: OV_FATAL("Unsupported default type"); return v;
    }
}

// Walks "name=value" pairs and reads the first one whose name fits. With "count=5, on=true" and
// the parameter "on", the first key has length 5 and is passed over; the second fits, and "true"
// is read as the parameter's type.
value_t ApplyDefaults(const char* name, long nameLength, const char* defaults, MBTypeID tid) {
    const valueType_t kind = MapOrFatal(tid);
    const char* p = defaults ? defaults : "";
    while (*p) {
        while (*p == ' ') ++p;
        if (!*p) break;
        const char* key = p;
        while (*p && *p != '=' && *p != ' ') ++p;
        const long keyLength = static_cast<long>(p - key);
        while (*p == '=' || *p == ' ') ++p;
        // Blanks around the equals sign were skipped, so "a = 5" reads like "a=5". The value runs
        // up to the next comma or blank.
        const char* valueStart = p;
        while (*p && *p != ',' && *p != ' ') ++p;
        const std::string text(valueStart, static_cast<size_t>(p - valueStart));
        if (*p) ++p;
        // The lengths are compared first, so a key that merely begins with the parameter's name
        // does not match.
        if (keyLength == nameLength && CIstrncmp(key, name, static_cast<int32_t>(nameLength)) == 0)
            return DefaultValue(text, kind, tid);
    }
    // No default given: most kinds stay empty and get a zeroed slot, while a timecode is stored as
    // an explicit QtcZero value.
    value_t v = QueltEmptyValue();
    if (kind == valTimecode) {
        v.type = valTimecode;
        v.tcVal = ovcore::detail::QtcZero();
    }
    return v;
}

}  // namespace

ParmBlock::~ParmBlock() {
    // String slots of the block point into these values, so the block's bytes are of no use once
    // it is destroyed.
    for (int i = 0; i < defaultCount; ++i) ReleaseValue(&defaults[i]);
}

namespace {
// Fills the slots in declaration order and returns the bytes written. Each parameter takes the
// first unused record that is unnamed or matches by name, else its default. For parameters a and
// b, the records "b=2" and an unnamed 1 give a = 1 and b = 2. Records that fit no parameter are
// ignored.
long BuildBlock(parm_t* records, short count, const std::vector<CallDef::ParmItem>& items, ParmBlock* block,
                const char* defaults) {
    int32_t size = 0;
    for (const auto& item : items) size += Slot32(KindOf(item.tid));
    // Checked here too, because BuildParmBlock can bring a declaration that AddFunctionDef has not
    // measured.
    if (size > CallDef::kBlockLimit) +XError("OVT_OVERFLOW", 0);
    bool taken[kQueltMaxArgs] = {};
    if (count > kQueltMaxArgs) count = kQueltMaxArgs;
    long written = 0;
    for (const auto& item : items) {
        int pick = -1;
        for (int i = 0; i < count && pick < 0; ++i) {
            if (taken[i]) continue;
            if (records[i].name[0] == '\0') {
                if (item.length >= PARMNAME_CHARS && !OV_ASSERT_FAILED("nameLen < PARMNAME_CHARS")) continue;
                pick = i;
            } else if (MatchKeyword(records[i].name, item.name, nullptr)) {
                pick = i;
            }
        }
        char* pos = block->bytes + written;
        if (pick >= 0) {
            taken[pick] = true;
            written += PushParmValue(pos, &records[pick].value, item.tid);
        } else {
            if (block->defaultCount >= CallDef::kBlockLimit / 4) +XError("OVT_OVERFLOW", 0);
            value_t& taken = block->defaults[block->defaultCount];
            taken = ApplyDefaults(item.name, item.length, defaults, item.tid);
            // Counted before the push, so the destructor releases this value even if the coercion
            // below raises an error. The slot may also point into it, which is why it lives in the
            // block and not in a local.
            ++block->defaultCount;
            written += PushParmValue(pos, &taken, item.tid);
        }
    }
    return written;
}
}  // namespace

long BuildParmBlock(parm_t* records, short count, const char* decl, ParmBlock* block, const char* defaults) {
    return BuildBlock(records, count, ReadParms(decl), block, defaults);
}

void FreeArgs(parm_t* records, short count) {
    // Stops at kQueltMaxArgs, the same bound BuildBlock puts on the records it reads.
    for (short i = 0; i < count && i < kQueltMaxArgs; ++i) {
        if (records[i].value.type == valString && records[i].value.text) ReleaseValue(&records[i].value);
    }
}

// ---- the typed call ----

namespace {

ffi_type* TimecodeFfiType() {
    // The elements must follow the fields of qtimecode_t in order and width, here 4 + 2 + 1 + 1 +
    // 4 + 4 = 16 bytes. A change to that struct needs the same change here, or handlers receive
    // wrong fields.
    static ffi_type* elements[] = {&ffi_type_uint32, &ffi_type_uint16, &ffi_type_uint8, &ffi_type_uint8,
                                   &ffi_type_sint32, &ffi_type_sint32, nullptr};
    // Size and alignment start at 0 because libffi computes them for a struct when a call using it
    // is prepared.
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
        // Long, int and enum are passed as 32-bit integers, so a handler must declare such a
        // parameter as int32_t even where the C type long has 64 bits.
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
        // Keeps the low 8 bits and their sign: a slot holding 255 reaches the handler as -1.
        case Kind::Enum: c.s32 = SignExtend8(Get<int32_t>(slot)); break;
        case Kind::Timecode: c.tc = Get<qtimecode_t>(slot); break;
        // Also serves the unsigned 32-bit kinds, as s32 and u32 share the same bits.
        default: c.s32 = Get<int32_t>(slot); break;
    }
    return c;
}

// Pairs push and pop by lifetime, so the stack stays right when an error leaves the call. Copying
// is barred because a copy would pop a second entry.
struct CallScope {
    explicit CallScope(CallDef** def, char* block) { Active().push_back({def, block}); }
    ~CallScope() { Active().pop_back(); }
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
    // Drops the low address bits, which allocation alignment leaves alike, before picking a slot.
    // Two definitions may share one; they then replace each other's entry.
    PreparedSlot& s = slots[(reinterpret_cast<uintptr_t>(def) >> 4) % 64];
    if (s.def == def && s.nargs == nargs && s.rtype == rtype &&
        std::equal(types, types + nargs, static_cast<ffi_type* const*>(s.types)))
        return s.cif;
    // Unset until preparation succeeds, so a failure cannot leave a half-built entry that a later
    // call would accept.
    s.def = nullptr;
    std::copy(types, types + nargs, s.types);
    s.nargs = nargs;
    s.rtype = rtype;
    // libffi keeps the pointer to the type list instead of copying it, so the list is first copied
    // into the slot, which lives as long as the process.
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

}  // namespace

// Packs the records into a block, unpacks the block into C arguments, calls the handler and
// converts its return value. It takes over the strings in the records: the caller must not use or
// release them afterwards.
void CallCommand(CallDef** definition, short count, parm_t* records, const char* defaults, value_t* result) {
    // Declared first so that it is destroyed last, after the block whose slots borrow these texts.
    ArgsGuard freeArgs{records, count};  // the texts go on every path
    CallDef* def = *definition;
    const valueType_t kind = MapOrFatal(def->getReturnID());
    // A handler that returns something needs a place for it. The missing one is reported before
    // the handler runs, so the command has had no effect yet.
    if (kind != valAny && !result) {
        SetVariable("RESULT", "!!ERROR", scopeGlobal);
        +XError("retVal_NULL", 0);
    }
    ParmBlock block;
    const std::vector<CallDef::ParmItem>& items = def->Parms();
    // Without a declaration the item list is empty as well, and the handler is called with no
    // arguments.
    if (def->getParmDecl()) BuildBlock(records, count, items, &block, defaults);

    // The handler's own parameter list, read back from the block.
    ffi_type* types[CallDef::kBlockLimit / 4];
    ArgCell cells[CallDef::kBlockLimit / 4];
    void* values[CallDef::kBlockLimit / 4];
    unsigned nargs = 0;
    const char* slot = block.bytes;
    for (const auto& item : items) {
        if (nargs == CallDef::kBlockLimit / 4) +XError("OVT_OVERFLOW", 0);
        const Kind k = KindOf(item.tid);
        types[nargs] = FfiTypeOf(k);
        cells[nargs] = CellFromSlot(k, slot);
        values[nargs] = &cells[nargs];
        // Must step exactly as PushParmValue did: for "Boolean on, str name" the slots start at 0
        // and 4 and end at 12.
        slot += SlotSize(k);
        ++nargs;
    }
    const Kind rk = kind == valAny ? Kind::Unknown : KindOf(def->getReturnID());
    ffi_type* rtype = kind == valAny ? &ffi_type_void : FfiTypeOf(rk);
    // A copy over this call's own type list: a nested call may reuse the slot.
    ffi_cif cif = PreparedCall(def, nargs, rtype, types);
    cif.arg_types = types;
    union {
        // libffi widens integer results narrower than a register to a whole ffi_arg, so the buffer
        // needs this member even for a one-byte return.
        ffi_arg word;
        double d;
        float f;
        void* ptr;
        qtimecode_t tc;
    } ret{};
    {
        // Makes the block visible to the getters and to CurrentParmBlock while the handler runs.
        CallScope active(definition, block.bytes);
        ffi_call(&cif, FFI_FN(def->getHandler()), &ret, values);
    }
    if (kind == valAny) return;
    // Built aside and stored at the end, so *result is untouched if the handler raises an error.
    // What *result held before is overwritten without being released.
    value_t v = QueltEmptyValue();
    v.type = kind;
    switch (kind) {
        // The new handle goes to the caller with *result. The pointer the handler returned is not
        // freed here.
        case valString: v.text = NewTextHandle(static_cast<const char*>(ret.ptr)); break;
        case valBoolean: v.longVal = static_cast<uint8_t>(ret.word); break;
        case valTimecode: v.tcVal = ret.tc; break;
        case valDouble: v.dblVal = rk == Kind::Float ? ret.f : ret.d; break;
        default:
            switch (rk) {
                // Cuts the widened word back to the declared width: low bits of 0xFFFF give -1 for
                // a short and 65535 for a u_short.
                case Kind::Short: v.longVal = static_cast<int16_t>(ret.word); break;
                case Kind::UShort: v.longVal = static_cast<uint16_t>(ret.word); break;
                case Kind::Enum: v.longVal = SignExtend8(static_cast<int64_t>(ret.word & 0xFF)); break;
                default: v.longVal = static_cast<int32_t>(static_cast<uint32_t>(ret.word)); break;
            }
    }
    *result = v;
}

// ---- the getters ----

namespace {

// The slot of a parameter: in the block the caller gave when it is one of a
// call in progress, else in the innermost call of that command, else in the
// caller's own block.
const char* FindParmInBlock(const char* command, const char* parameter, MBTypeID* tid, char* block) {
    CallDef** def = LookupCallInfo(command);
    if (!def) return OV_ASSERT_FAILED("callSetup != NULL"), nullptr;
    const char* base = nullptr;
    for (auto it = Active().rbegin(); it != Active().rend() && !base; ++it)
        if (it->block == block) base = block;
    // Compares definitions, not names. The name resolves to its newest definition, so a running
    // call of an older one with the same name is not taken.
    for (auto it = Active().rbegin(); it != Active().rend() && !base; ++it)
        if (*it->def == *def) base = it->block;
    if (!base) base = block;
    if (!base) return nullptr;
    // Parameter names must match in full and in case, so "on" finds neither "once" nor "On".
    const size_t wantLength = std::strlen(parameter);
    for (const auto& item : (*def)->Parms()) {
        *tid = item.tid;
        if (static_cast<size_t>(item.length) == wantLength &&
            std::strncmp(item.name, parameter, wantLength) == 0)
            return base;
        // Skips this parameter's slot. After a str and a Boolean the next slot is at 8 + 4 = 12.
        base += SlotSize(KindOf(item.tid));
    }
    OV_ASSERT_FAILED("found");
    return nullptr;
}

}  // namespace

char* GetStringParmNamed(const char* command, const char* parameter, char* block) {
    MBTypeID tid = 0;
    const char* slot = FindParmInBlock(command, parameter, &tid, block);
    if (!slot) return nullptr;
    if (KindOf(tid) != Kind::Str) {
        OV_ASSERT_FAILED("tid == str");
        return nullptr;
    }
    char* text = Get<char*>(slot);
    // Text such as "$x" asks the callback for "x". If the callback declines, the text is returned
    // as it is, dollar sign included. Unsubstituted text belongs to the value behind the block and
    // is valid no longer than that value.
    if (gReadVar && text && text[0] == '$') {
        std::string value;
        if (gReadVar(text + 1, &value)) {
            SubstitutionBuffer() = std::move(value);
            return SubstitutionBuffer().data();
        }
    }
    return text;
}

unsigned char GetBooleanParmNamed(const char* command, const char* parameter, char* block) {
    MBTypeID tid = 0;
    const char* slot = FindParmInBlock(command, parameter, &tid, block);
    if (!slot) return 0;
    // The getters do not convert between types: asking for a parameter of another type asserts and
    // returns zero.
    if (KindOf(tid) != Kind::Boolean) return OV_ASSERT_FAILED("tid == Boolean"), 0;
    return static_cast<unsigned char>(Get<int32_t>(slot));
}

float GetFloatParmNamed(const char* command, const char* parameter, char* block) {
    MBTypeID tid = 0;
    const char* slot = FindParmInBlock(command, parameter, &tid, block);
    if (!slot) return 0;
    if (KindOf(tid) != Kind::Float) return OV_ASSERT_FAILED("tid == float"), 0.0f;
    return Get<float>(slot);
}

double GetDoubleParmNamed(const char* command, const char* parameter, char* block) {
    MBTypeID tid = 0;
    const char* slot = FindParmInBlock(command, parameter, &tid, block);
    if (!slot) return 0;
    if (KindOf(tid) != Kind::Double) return OV_ASSERT_FAILED("tid == double"), 0.0;
    return Get<double>(slot);
}

qtimecode_t GetTCParmNamed(const char* command, const char* parameter, char* block) {
    MBTypeID tid = 0;
    const char* slot = FindParmInBlock(command, parameter, &tid, block);
    if (!slot) return ovcore::detail::QtcZero();
    if (KindOf(tid) != Kind::Timecode) return OV_ASSERT_FAILED("tid == timecode"), ovcore::detail::QtcZero();
    return Get<qtimecode_t>(slot);
}

int32_t GetIntegerParmNamed(const char* command, const char* parameter, char* block) {
    MBTypeID tid = 0;
    const char* slot = FindParmInBlock(command, parameter, &tid, block);
    if (!slot) return 0;
    switch (KindOf(tid)) {
        case Kind::Long:
        case Kind::ULong:
        case Kind::Int: return Get<int32_t>(slot);
        case Kind::UInt:
            // The same split as in MapTidParsetype: "u_int" falls through to the assertion.
            if (MBIsType(tid, "uint")) return Get<int32_t>(slot);
            break;
        case Kind::Short:
        case Kind::UShort: return static_cast<int16_t>(Get<int32_t>(slot));
        case Kind::Enum: return SignExtend8(Get<int32_t>(slot));
        default: break;
    }
    OV_ASSERT_FAILED("FALSE");
    return 0;
}

// The block of the innermost running handler, or null outside a call. The pointer is good until
// that call returns.
char* CurrentParmBlock() { return Active().empty() ? nullptr : Active().back().block; }

void SetReadVarCB(ReadVarProc routine) { gReadVar = routine; }

ParmDumpProc SetParmdumpRoutine(ParmDumpProc routine) {
    // Hands back the previous routine so that a caller can put it back later.
    ParmDumpProc old = gParmDump;
    gParmDump = routine;
    return old;
}

// The arguments must follow the command's declaration in number, order and type, since the
// declaration alone decides how each one is pulled from the list.
void PrintParms(const char* command, ...) {
    if (!gParmDump) return;
    CallDef** def = LookupCallInfo(command);
    if (!def) {
        OV_ASSERT_FAILED("callSetup != NULL");
        return;
    }
    auto write = [](const std::string& s) { gParmDump(s.c_str(), static_cast<long>(s.size())); };
    write(std::string(command) + "( ");
    va_list args;
    va_start(args, command);
    const char* decl = (*def)->getParmDecl();
    MBTypeID tid = 0;
    long length = 0;
    // The declaration is read one entry ahead, which is how the loop knows whether a comma follows
    // the current value.
    bool more = decl && GetNameType2(&decl, &tid, &length);
    while (more) {
        // Saved because the read-ahead below overwrites tid.
        const MBTypeID cur = tid;
        void* value = MBGetVaPullProc(cur)(&args);
        std::string text(256, '\0');
        const int n = MBGetPrintProc(cur)(text.data(), static_cast<int32_t>(text.size()), nullptr, value);
        // The length is measured again because a print routine may report more than fitted, as
        // PrintTc does. A result of zero or less prints nothing.
        text.resize(n > 0 ? std::strlen(text.c_str()) : 0);
        more = GetNameType2(&decl, &tid, &length) != nullptr;
        if (more) text += ", ";
        write(text);
    }
    va_end(args);
    write(")\n");
}

// Looks at the first character alone, so "true", "T" and "1" give 1. A null text or any other
// start, an empty text included, flips the current value.
unsigned char ParseBoolString(const char* text, unsigned char current) {
    if (!text) return !current;
    if (text[0] == '1' || text[0] == 'T' || text[0] == 't') return 1;
    if (text[0] == '0' || text[0] == 'F' || text[0] == 'f') return 0;
    return !current;
}

// ---- the "timecode" parameter type ----

namespace {
// Shared by the pull, argument and scan routines below: each returns its address, so a result must
// be read before the same thread calls one of them again.
thread_local qtimecode_t tTcCell;
void* PullTc(char** c) {
    std::memcpy(&tTcCell, *c, sizeof tTcCell);
    *c += sizeof tTcCell;
    return &tTcCell;
}
void* VaTc(va_list* ap) {
    tTcCell = va_arg(*ap, qtimecode_t);
    return &tTcCell;
}
int PrintTc(char* dest, int32_t size, const char*, const void* value) {
    const std::string s = ovcore::detail::QtcToText(*static_cast<const qtimecode_t*>(value));
    if (size > 0) std::snprintf(dest, static_cast<size_t>(size), "%s", s.c_str());
    // Reports the full length even when the text was cut to fit, as snprintf does.
    return static_cast<int>(s.size());
}
void* ScanTc(const char* text) {
    if (!ovcore::detail::QtcFromText(text, &tTcCell)) +XError("MB_SCAN_MISMATCM", 0);
    return &tTcCell;
}
int16_t PushTc(char* d, const void* v) {
    std::memcpy(d, v, sizeof(qtimecode_t));
    return static_cast<int16_t>(sizeof(qtimecode_t));
}
}  // namespace

void QueltInstallTimecodeType() {
    MBTypeID tid = 0;
    const char* rest = MBScanTypeName("timecode", &tid);
    // Makes repeated calls harmless. The whole name must have been consumed, so a type matching
    // just its beginning does not count as installed. The type has to be in place before a
    // declaration that uses it is read.
    if (tid && *rest == '\0' && MBIsType(tid, "timecode")) return;
    MBInstallType("timecode", static_cast<int32_t>(sizeof(qtimecode_t)), PullTc, PrintTc, ScanTc, PushTc,
                  VaTc);
}
