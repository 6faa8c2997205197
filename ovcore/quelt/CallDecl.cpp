// The types of declarations: the kinds they are passed as, their slots in a
// parameter block, reading a declaration, and the "timecode" type.
#include "ovcore/quelt/internal/CallDecl.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "ovcore/quelt/internal/QueltTimecode.h"
#include "ovcore/runtime/Fatal.h"
#include "ovcore/runtime/XError.h"

namespace ovcore::detail {

namespace {
// Tries the names in turn and takes the first match. "u_int" and "uint" share Kind::UInt, so code
// that must tell them apart has to ask MBIsType again, as MapTidParsetype does.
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
}  // namespace

// The kind of each installed type, found once: rows never change once installed.
Kind KindOf(MBTypeID tid) {
    static Kind kinds[256];
    // Kept apart from kinds because Unknown is itself an answer worth remembering.
    static bool known[256] = {};
    // An id not installed yet is answered without being cached, so it is looked up afresh once its
    // type exists.
    if (tid == TIDunknown || tid >= MBNextInstall()) return Kind::Unknown;
    if (!known[tid]) {
        kinds[tid] = LookupKind(tid);
        known[tid] = true;
    }
    return kinds[tid];
}

// Slot of a parameter in the block: text and pointer slots hold a pointer.
int32_t SlotSize(Kind k) {
    // ReadArgs steps through the block by these sizes: for "str source, long variant", source is
    // at 0, variant at 8, and the block takes 12 bytes. Narrow kinds still fill 4 bytes, since
    // CellFromSlot reads an int32_t and then narrows it.
    switch (k) {
        case Kind::Str:
        case Kind::Ptr:
        case Kind::Double: return 8;
        case Kind::Timecode: return static_cast<int32_t>(sizeof(qtimecode_t));
        default: return 4;
    }
}

// Counts Slot32 sizes, not SlotSize: 32 texts count as 128 and pass, though they fill all 256
// bytes of a ParmBlock.
void CheckDeclarationSize(const char* decl) {
    if (!decl) return;
    int32_t size = 0;
    MBTypeID tid = 0;
    long length = 0;
    while (GetNameType2(&decl, &tid, &length)) {
        size += Slot32(KindOf(tid));
        if (size > CallDef::kBlockLimit) +XError("OVT_OVERFLOW", 0);
    }
}

// Each name points into decl and is not copied, so the items are usable only while that text
// lives. A null decl gives an empty list.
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

valueType_t MapOrFatal(MBTypeID tid) {
    const valueType_t t = MapTidParsetype(tid);
    // Id 0 is the "void" return and maps to valAny legitimately; CallCommand then expects no
    // result.
    if (t == valAny && tid != 0) OV_FATAL("Type not supported yet.....\n");
    return t;
}

}  // namespace ovcore::detail

using ovcore::detail::Kind;
using ovcore::detail::KindOf;

valueType_t MapTidParsetype(MBTypeID tid) {
    if (tid == 0) return valAny;
    switch (KindOf(tid)) {
        case Kind::Long:
        case Kind::ULong:
        case Kind::Short:
        case Kind::UShort:
        case Kind::Int:
        case Kind::Enum: return valInteger;
        // Only the spelling "uint" has a value kind; "u_int" yields valAny although both have the
        // same Kind.
        case Kind::UInt: return MBIsType(tid, "uint") ? valInteger : valAny;
        case Kind::Float:
        case Kind::Double: return valDouble;
        case Kind::Boolean: return valBoolean;
        case Kind::Timecode: return valTimecode;
        case Kind::Str: return valString;
        default: break;
    }
    return valAny;
}

// Not an inverse of MapTidParsetype: a short comes back as "long" and a float as "double".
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

// On "str source, long variant" the first call answers "source" with length 6 and leaves the
// cursor just after the comma; the second answers "variant" with length 7; the third answers null,
// which ends the callers' loops.
const char* GetNameType2(const char** cursor, MBTypeID* tid, long* nameLength) {
    if (!cursor) return OV_ASSERT_FAILED("input != NULL"), nullptr;
    const char* name = nullptr;
    MBTypeID id = 0;
    long length = 0;
    const char* p = *cursor;
    if (p) {
        while (*p == ' ') ++p;
        if (*p) {
            p = MBScanTypeName(p, &id);
            while (*p == ' ') ++p;
            // A type with no name after it answers null too, but its id still reaches *tid.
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

// ---- the "timecode" parameter type ----

namespace {
// One cell per thread, shared by PullTc, VaTc and ScanTc: the pointer they return holds its value
// only until the next of these calls on that thread.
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
// Answers the full text length even when dest is too small: 11 characters into a size of 8 store 7
// and a NUL, yet return 11.
int PrintTc(char* dest, int32_t size, const char*, const void* value) {
    const std::string s = ovcore::detail::QtcToText(*static_cast<const qtimecode_t*>(value));
    if (size > 0) std::snprintf(dest, static_cast<size_t>(size), "%s", s.c_str());
    return static_cast<int>(s.size());
}
// As the table's scanners: a text with nothing in it reads as zero, a text
// that converts nothing raises.
void* ScanTc(const char* text) {
    if (ovcore::detail::QtcFromText(text, &tTcCell)) return &tTcCell;
    if (text && text[std::strspn(text, " \t\n\v\f\r")] != '\0') +XError("MB_SCAN_MISMATCM", 0);
    tTcCell = ovcore::detail::QtcZero();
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
    // The whole word must have been read as this very type; then a repeated call installs nothing.
    if (tid && *rest == '\0' && MBIsType(tid, "timecode")) return;
    MBInstallType("timecode", static_cast<int32_t>(sizeof(qtimecode_t)), PullTc, PrintTc, ScanTc, PushTc,
                  VaTc);
}
