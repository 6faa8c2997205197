// Parameter blocks: building one from a call's records and its template's
// defaults, and reading a parameter back by name.
#include "ovcore/quelt/internal/ParmBlock.h"

#include <algorithm>
#include <charconv>
#include <cstdarg>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "ovcore/base/HostCall.h"
#include "ovcore/base/ScopeExit.h"
#include "ovcore/quelt/CallDef.h"
#include "ovcore/quelt/QueltLexer.h"
#include "ovcore/quelt/QueltValue.h"
#include "ovcore/quelt/internal/CallDecl.h"
#include "ovcore/quelt/internal/QueltInternal.h"
#include "ovcore/quelt/internal/QueltTimecode.h"
#include "ovcore/runtime/Fatal.h"
#include "ovcore/runtime/XError.h"
#include "ovcore/utils/CUtils.h"

using namespace ovcore::detail;

// Lays out a call's arguments as consecutive slots in a byte block and reads them back by name.
// BuildBlock walks the declared parameters in order, gives each a matching record or else the
// template's default, and PushParmValue converts and writes it. The getters walk the same list in
// the same SlotSize steps, so writer and readers must agree on slot sizes. ActiveCalls is the
// stack of running calls, innermost last, from which a getter finds its block. Slots hold bare
// text pointers, so the records, the block's defaults and the answered "$name" texts must outlive
// their use.
std::vector<ActiveCall>& ovcore::detail::ActiveCalls() {
    static auto* calls = new std::vector<ActiveCall>;
    return *calls;
}

// ---- parameter blocks ----

namespace {

// Null until SetReadVarCB installs a reader; until then a "$name" text stands for itself.
ReadVarProc gReadVar = nullptr;
ParmDumpProc gParmDump = nullptr;

// The "$name" texts answered so far, oldest first: a handler may keep each
// pointer until its command ends (a deque never moves what it holds).
struct AnsweredTexts {
    std::deque<std::string> texts;
    int calls = 0;  // calls in progress that keep texts
};
AnsweredTexts& Answered() {
    static auto* answered = new AnsweredTexts;
    return *answered;
}

// Writes one slot of the parameter's kind from the value (zeros for no value).
int32_t PushParmValue(char* pos, value_t* v, MBTypeID tid) {
    const valueType_t wanted = MapOrFatal(tid);
    // Converts the caller's value in place, so a record may have another type afterwards. An empty
    // value is left alone and becomes the zeros written below.
    if (v->type != valAny) CoerceValue(v, wanted);
    const Kind k = KindOf(tid);
    const int32_t size = SlotSize(k);
    std::memset(pos, 0, static_cast<size_t>(size));
    if (v->type == valAny) return size;
    switch (wanted) {
        // The slot gets the pointer, not a copy: v must stay alive and unchanged while the block
        // is in use. A null handle gives a null text.
        case valString: Put<const char*>(pos, v->text ? *v->text : nullptr); break;
        // Cut to the low byte and stored as a full int32_t, the width GetBooleanParmNamed reads: a
        // longVal of 256 is stored as 0.
        case valBoolean: Put<int32_t>(pos, static_cast<unsigned char>(v->longVal)); break;
        case valInteger: Put<int32_t>(pos, v->longVal); break;
        case valDouble:
            // Both floating kinds arrive as valDouble; the declared kind decides how many bytes
            // are written, and the matching getter reads that width.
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
    static MBTypeID checkedWith = 0;
    static MBScanProc longScan = nullptr, intScan = nullptr;
    // The scanners are looked up again when MBNextInstall has changed, since a type installed
    // later may be the one named "long" or "int".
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
    // The null test matters: when a lookup found no type, longScan or intScan is null and would
    // equal a missing scanner. Other types that share one of these scanners qualify too.
    return proc && (proc == longScan || proc == intScan);
}

// An optional minus and one to nine digits, nothing else: such a text reads
// the same through the type's scanner and from_chars.
bool ReadShortDecimal(const std::string& text, int32_t* out) {
    const size_t digits = text.size() - (!text.empty() && text[0] == '-' ? 1 : 0);
    // Nine digits cannot overflow an int32_t (at most 999999999), while ten could. A lone "-"
    // counts as no digits and is refused.
    if (digits < 1 || digits > 9) return false;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), *out);
    // The whole text must be consumed: "12a" stops at the "a" and fails, though out already holds
    // 12. The caller then overwrites it with the scanner's answer.
    return ec == std::errc() && end == text.data() + text.size();
}

// The type's scanner over a default's text: its answer points into the
// scanner's own buffer, read at once.
void* Scan(MBTypeID tid, const std::string& text) {
    return ovcore::CallHost(MBGetScanProc(tid), text.c_str());
}

// The value of one default's text, read as its parameter's type.
value_t DefaultValue(const std::string& text, valueType_t kind, MBTypeID tid) {
    value_t v = QueltEmptyValue();
    switch (kind) {
        case valString: {
            // A text default must start with a quote; otherwise the check fails and the empty
            // value makes the slot a null pointer.
            if (!OV_CHECK(text[0] == '"')) return v;
            // Without a closing quote, everything after the opening one is taken.
            const size_t close = text.find('"', 1);
            const std::string inner =
                text.substr(1, close == std::string::npos ? std::string::npos : close - 1);
            return QueltStringValue(inner.data(), inner.size());
        }
        case valBoolean:
            v.type = valBoolean;
            v.longVal = *static_cast<unsigned char*>(Scan(tid, text));
            return v;
        case valInteger:
            v.type = valInteger;
            // The shortcut is limited to four-byte types whose scanner reads plain decimals; other
            // texts go through the type's own scanner.
            if (MBSizeOf(nullptr, tid) == 4 && ScansDecimal(tid) && ReadShortDecimal(text, &v.longVal))
                return v;
            // A one-byte type's scanner answers a single byte, so reading an int32_t there would
            // take in three unrelated bytes.
            if (MBSizeOf(nullptr, tid) == 1)
                v.longVal = SignExtend8(*static_cast<unsigned char*>(Scan(tid, text)));
            else
                v.longVal = *static_cast<int32_t*>(Scan(tid, text));
            return v;
        case valDouble:
            v.type = valDouble;
            // The scanner's answer has the declared type's width; a float read as a double would
            // take in four bytes beyond it.
            if (KindOf(tid) == Kind::Float)
                v.dblVal = *static_cast<float*>(Scan(tid, text));
            else
                v.dblVal = *static_cast<double*>(Scan(tid, text));
            return v;
        case valTimecode:
            v.type = valTimecode;
            v.tcVal = *static_cast<qtimecode_t*>(Scan(tid, text));
            return v;
        default: OV_FATAL("Unsupported default type"); return v;
    }
}

// Scans name=value pairs parted by commas or spaces, and the first pair with the parameter's name
// wins. For "a=1,b=2" and the name b, the first pass reads key "a" and text "1" and moves past the
// comma; the second finds "b" and converts "2". Null defaults count as an empty list.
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
        const char* valueStart = p;
        while (*p && *p != ',' && *p != ' ') ++p;
        const std::string text(valueStart, static_cast<size_t>(p - valueStart));
        if (*p) ++p;
        // Lengths are compared first, so a key that is just the beginning of the name, or longer
        // than it, does not match.
        if (keyLength == nameLength && CIstrncmp(key, name, static_cast<int32_t>(nameLength)) == 0)
            return DefaultValue(text, kind, tid);
    }
    value_t v = QueltEmptyValue();
    // A timecode without a default still gets a typed value, so its slot holds QtcZero rather than
    // cleared bytes.
    if (kind == valTimecode) {
        v.type = valTimecode;
        v.tcVal = ovcore::detail::QtcZero();
    }
    return v;
}

}  // namespace

ParmBlock::~ParmBlock() {
    // Releases just the entries PushDefault filled. Values that came from records are not the
    // block's; FreeArgs releases their texts.
    for (int i = 0; i < defaultCount; ++i) ReleaseValue(&defaults[i]);
}

namespace {

// The record that gives the parameter: the first one not taken that has no
// name or names it; -1 for none.
int PickRecord(const parm_t* records, short count, const bool* taken, const CallDef::ParmItem& item) {
    // Records are tried in their own order, so named and unnamed ones can mix. For parameters a
    // and b with the records b=7 and 5, a passes over b=7 and takes the unnamed 5, and b then
    // takes b=7.
    for (int i = 0; i < count; ++i) {
        if (taken[i]) continue;
        if (records[i].name[0] == '\0') {
            // The answer of the failed assertion decides: false passes over this record, true
            // takes it despite the long name.
            if (item.length >= PARMNAME_CHARS && !OV_ASSERT_FAILED("nameLen < PARMNAME_CHARS")) continue;
            return i;
        }
        if (MatchKeyword(records[i].name, item.name, nullptr)) return i;
    }
    return -1;
}

// Writes the parameter's default into the block's next slot; the block
// keeps the value its slot points into.
int32_t PushDefault(char* pos, const CallDef::ParmItem& item, ParmBlock* block, const char* defaults) {
    // Tested before the entry is written, as the array of defaults has room for kBlockLimit / 4
    // values.
    if (block->defaultCount >= CallDef::kBlockLimit / 4) +XError("OVT_OVERFLOW", 0);
    value_t& value = block->defaults[block->defaultCount];
    value = ApplyDefaults(item.name, item.length, defaults, item.tid);
    // Counted before the slot is written: if the conversion there raises, the destructor still
    // releases the value.
    ++block->defaultCount;
    return PushParmValue(pos, &value, item.tid);
}

}  // namespace

long ovcore::detail::BuildBlock(parm_t* records, short count, const std::vector<CallDef::ParmItem>& items,
                                ParmBlock* block, const char* defaults) {
    // The total is checked before the first byte is written, so an overflow leaves the block
    // untouched.
    int32_t size = 0;
    for (const auto& item : items) size += Slot32(KindOf(item.tid));
    if (size > CallDef::kBlockLimit) +XError("OVT_OVERFLOW", 0);
    bool taken[kQueltMaxArgs] = {};
    // taken has kQueltMaxArgs entries; records beyond that are ignored.
    if (count > kQueltMaxArgs) count = kQueltMaxArgs;
    long written = 0;
    for (const auto& item : items) {
        const int pick = PickRecord(records, count, taken, item);
        char* pos = block->bytes + written;
        if (pick >= 0) {
            taken[pick] = true;
            // The slot may point into this record's text, so the records can be freed only after
            // the block is no longer used.
            written += PushParmValue(pos, &records[pick].value, item.tid);
        } else {
            written += PushDefault(pos, item, block, defaults);
        }
    }
    return written;
}

// Makes the same choice as BuildBlock but writes record indexes, so a plan can be made from names
// before the values exist. picks needs room for one entry per item; -1 means the default is used.
// After a false answer it may be partly filled.
bool ovcore::detail::PickRecords(const parm_t* records, short count,
                                 const std::vector<CallDef::ParmItem>& items, int* picks) {
    bool taken[kQueltMaxArgs] = {};
    if (count > kQueltMaxArgs) count = kQueltMaxArgs;
    for (size_t i = 0; i < items.size(); ++i) {
        const bool unnamed =
            std::any_of(records, records + count, [](const parm_t& r) { return !r.name[0]; });
        if (unnamed && items[i].length >= PARMNAME_CHARS) return false;  // the pick would assert
        picks[i] = PickRecord(records, count, taken, items[i]);
        if (picks[i] >= 0) taken[picks[i]] = true;
    }
    return true;
}

// On true, out owns a value that can be reused for later calls. A text parameter is refused as
// soon as there is any defaults text, even one that does not name it.
bool ovcore::detail::PlainDefault(const CallDef::ParmItem& item, const char* defaults, value_t* out) {
    const valueType_t kind = MapOrFatal(item.tid);
    // A timecode follows the default format; an unquoted text default fails a
    // check each time it is read.
    if (kind == valTimecode || kind == valAny || (kind == valString && defaults && *defaults)) return false;
    *out = ApplyDefaults(item.name, item.length, defaults, item.tid);
    return true;
}

// Converts v in place, and the caller advances by the returned size to reach the next slot.
int32_t ovcore::detail::WriteParmSlot(char* pos, value_t* v, MBTypeID tid) {
    return PushParmValue(pos, v, tid);
}

long BuildParmBlock(parm_t* records, short count, const char* decl, ParmBlock* block, const char* defaults) {
    return BuildBlock(records, count, ReadParms(decl), block, defaults);
}

void FreeArgs(parm_t* records, short count) {
    for (short i = 0; i < count && i < kQueltMaxArgs; ++i) {
        // The type is tested as it is now, because building the block may have turned a number
        // into a string.
        if (records[i].value.type == valString && records[i].value.text) ReleaseValue(&records[i].value);
    }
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
    // Matching the block itself comes first, so a caller that passes its block gets its own
    // parameters even while a nested call of the same command runs.
    for (auto it = ActiveCalls().rbegin(); it != ActiveCalls().rend() && !base; ++it)
        if (it->block == block) base = block;
    // Searched from the innermost call outwards: when a command calls itself, the inner call's
    // parameters are answered.
    for (auto it = ActiveCalls().rbegin(); it != ActiveCalls().rend() && !base; ++it)
        if (*it->def == *def) base = it->block;
    // Not a running call's block, so it is taken as one laid out for this command; a null block
    // ends the search.
    if (!base) base = block;
    if (!base) return nullptr;
    const size_t wantLength = std::strlen(parameter);
    for (const auto& item : (*def)->Parms()) {
        *tid = item.tid;
        // The whole name must match exactly, including case.
        if (static_cast<size_t>(item.length) == wantLength &&
            std::strncmp(item.name, parameter, wantLength) == 0)
            return base;
        // Steps over the slot just as PushParmValue advanced when writing it; a different step
        // would make later parameters read from the wrong place.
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
    std::string value;
    if (ReadVarText(text, &value)) {
        std::deque<std::string>& kept = Answered().texts;
        kept.push_back(std::move(value));
        // The answer belongs to the kept list, not to the block, and lasts until an
        // AnsweredTextsScope drops it. Returning value's own buffer would leave the caller a
        // dangling pointer.
        return kept.back().data();
    }
    return text;
}

unsigned char GetBooleanParmNamed(const char* command, const char* parameter, char* block) {
    MBTypeID tid = 0;
    const char* slot = FindParmInBlock(command, parameter, &tid, block);
    if (!slot) return 0;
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
            // Several types may share this kind; the one named "uint" is accepted, and the others
            // end in the assertion and answer 0.
            if (MBIsType(tid, "uint")) return Get<int32_t>(slot);
            break;
        case Kind::Short:
        // The low 16 bits are read as signed for both kinds, so a stored 65535 comes back as -1.
        case Kind::UShort: return static_cast<int16_t>(Get<int32_t>(slot));
        case Kind::Enum: return SignExtend8(Get<int32_t>(slot));
        default: break;
    }
    OV_ASSERT_FAILED("FALSE");
    return 0;
}

char* CurrentParmBlock() { return ActiveCalls().empty() ? nullptr : ActiveCalls().back().block; }

const char* CurrentCallName() {
    return ActiveCalls().empty() ? nullptr : (*ActiveCalls().back().def)->getName();
}

void SetReadVarCB(ReadVarProc routine) { gReadVar = routine; }

bool ovcore::detail::ReadVarText(const char* text, std::string* out) {
    // The reader gets the name without its "$". When this answers false, callers keep the original
    // text.
    return gReadVar && text && text[0] == '$' && ovcore::CallHost(gReadVar, text + 1, out);
}

// Remembers how many texts were kept when the call began, so its end drops just the later ones. If
// an outer call has read two texts, a nested call marks 2, and its own third text goes when it
// ends. Scopes must therefore end in reverse order of their start.
ovcore::detail::AnsweredTextsScope::AnsweredTextsScope() : mark_(Answered().texts.size()) {
    ++Answered().calls;
}

ovcore::detail::AnsweredTextsScope::~AnsweredTextsScope() {
    AnsweredTexts& a = Answered();
    // The outermost call also drops texts read while no call was in progress.
    const size_t keep = --a.calls == 0 ? 0 : mark_;
    while (a.texts.size() > keep) a.texts.pop_back();
}

ParmDumpProc SetParmdumpRoutine(ParmDumpProc routine) {
    // The previous routine is returned so that a caller can put it back later.
    ParmDumpProc old = gParmDump;
    gParmDump = routine;
    return old;
}

// An empty tag that gives PrintParms its own HostCallScope, apart from scopes with other tags.
struct ParmDumpCallOut {};

void PrintParms(const char* command, ...) {
    // A call the log routine makes itself is not logged: it would log again.
    if (!gParmDump || ovcore::HostCallScope<ParmDumpCallOut>::Active()) return;
    CallDef** def = LookupCallInfo(command);
    if (!def) {
        OV_ASSERT_FAILED("callSetup != NULL");
        return;
    }
    // Copied so that one call is logged through one routine, even if that routine installs another
    // while running.
    const ParmDumpProc dump = gParmDump;
    auto write = [dump](const std::string& s) {
        const ovcore::HostCallScope<ParmDumpCallOut> inside;
        ovcore::CallHost(dump, s.c_str(), static_cast<long>(s.size()));
    };
    write(std::string(command) + "( ");
    va_list args;
    va_start(args, command);
    const ovcore::ScopeExit endArgs([&args] { va_end(args); });  // a routine below may raise
    const char* decl = (*def)->getParmDecl();
    MBTypeID tid = 0;
    long length = 0;
    bool more = decl && GetNameType2(&decl, &tid, &length);
    while (more) {
        const MBTypeID cur = tid;
        // Takes the next argument off the list by its declared type, so callers must pass the
        // arguments in declaration order and with those types.
        void* value = MBGetVaPullProc(cur)(&args);
        std::string text(256, '\0');
        const int n = ovcore::CallHost(MBGetPrintProc(cur), text.data(), static_cast<int32_t>(text.size()),
                                       nullptr, value);
        // n just tells whether anything was printed; the length comes from the terminating zero in
        // the buffer.
        text.resize(n > 0 ? std::strlen(text.c_str()) : 0);
        // The next parameter is read before this one is written, so a comma goes only between two.
        // A command x with the values 1 and 2 is written as "x( ", "1, ", "2" and ")\n".
        more = GetNameType2(&decl, &tid, &length) != nullptr;
        if (more) text += ", ";
        write(text);
    }
    write(")\n");
}

// Only the first character counts, so "true" and "10" both give 1. A null or unrecognized text,
// such as "yes", flips current.
unsigned char ParseBoolString(const char* text, unsigned char current) {
    if (!text) return !current;
    if (text[0] == '1' || text[0] == 'T' || text[0] == 't') return 1;
    if (text[0] == '0' || text[0] == 'F' || text[0] == 'f') return 0;
    return !current;
}
