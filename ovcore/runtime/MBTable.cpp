#include "ovcore/runtime/MBTable.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <utility>

#include "ovcore/base/HostCall.h"
#include "ovcore/base/OvTypes.h"
#include "ovcore/base/internal/CaseBlind.h"
#include "ovcore/base/internal/NumberText.h"
#include "ovcore/runtime/Fatal.h"
#include "ovcore/runtime/XError.h"
#include "ovcore/runtime/internal/MBCalls.h"
#include "ovcore/runtime/internal/RuntimeTesting.h"

// The value table prints and scans with the formats its callers name (a
// template tag's format, a type's default form): formats are data here.
#pragma GCC diagnostic ignored "-Wformat-nonliteral"

namespace {

struct MBRow {
    const char* name;
    int32_t size;  // 0: a text, strlen + 1
    MBPullProc pull;
    MBPrintProc print;
    MBScanProc scan;
    MBPushProc push;
    MBVaPullProc vaPull;
    bool own;  // the library's routines (MBInit's rows and their synonyms), not a host's
};

// Filled during start-up on one thread; rows are never removed.
MBRow gTable[32];
MBTypeID NextInstall = 1;

// Value cells of pull and scan: per thread, so concurrent raises do not mix.
thread_local union {
    int32_t i32;
    uint32_t u32;
    uintptr_t ptr;
    float f;
    double d;
    unsigned char byte;
    signed char sbyte;
} tPullCell, tScanCell;

bool ValidTid(MBTypeID tid) { return OV_CHECK(tid > TIDunknown && tid < NextInstall); }

template <class T>
T ReadSlot(char** cursor) {
    T v;
    std::memcpy(&v, *cursor, sizeof v);
    *cursor += sizeof v;
    return v;
}

// ---- pull from parameter blocks ----
void* PullStr(char** c) { return ReadSlot<char*>(c); }
void* PullPtr(char** c) {
    tPullCell.ptr = ReadSlot<uintptr_t>(c);
    return &tPullCell.ptr;
}
void* PullI32(char** c) {
    tPullCell.i32 = ReadSlot<int32_t>(c);
    return &tPullCell.i32;
}
void* PullFloat(char** c) {
    tPullCell.f = ReadSlot<float>(c);
    return &tPullCell.f;
}
void* PullDouble(char** c) {
    tPullCell.d = ReadSlot<double>(c);
    return &tPullCell.d;
}
void* PullByte(char** c) {
    tPullCell.byte = static_cast<unsigned char>(ReadSlot<int32_t>(c));
    return &tPullCell.byte;
}

// ---- pull from variable argument lists ----
void* VaStr(va_list* ap) { return const_cast<char*>(va_arg(*ap, const char*)); }
void* VaPtr(va_list* ap) {
    tPullCell.ptr = reinterpret_cast<uintptr_t>(va_arg(*ap, const void*));
    return &tPullCell.ptr;
}
void* VaI32(va_list* ap) {
    tPullCell.i32 = va_arg(*ap, int);
    return &tPullCell.i32;
}
// C promotes a float argument to double.
void* VaFloat(va_list* ap) {
    tPullCell.f = static_cast<float>(va_arg(*ap, double));
    return &tPullCell.f;
}
void* VaDouble(va_list* ap) {
    tPullCell.d = va_arg(*ap, double);
    return &tPullCell.d;
}
void* VaByte(va_list* ap) {
    tPullCell.byte = static_cast<unsigned char>(va_arg(*ap, int));
    return &tPullCell.byte;
}

// A row installed with the block routines alone: its argument is read by the
// row's size (a text pointer, a double for 8 bytes, else one promoted int),
// laid out as a parameter-block slot, and the row's own pull reads it there.
// The slot is per thread and reused by the next call, as the value cells are.
alignas(8) thread_local char tVaSlot[16];
template <size_t Tid>
void* VaThroughBlockPull(va_list* ap) {
    const MBRow& row = gTable[Tid];
    std::memset(tVaSlot, 0, sizeof tVaSlot);
    if (row.size == 0) {
        const char* text = va_arg(*ap, const char*);
        std::memcpy(tVaSlot, &text, sizeof text);
    } else if (row.size == 8) {
        const double value = va_arg(*ap, double);
        std::memcpy(tVaSlot, &value, sizeof value);
    } else {
        const int32_t value = va_arg(*ap, int);
        std::memcpy(tVaSlot, &value, sizeof value);
    }
    char* cursor = tVaSlot;
    return row.pull(&cursor);
}
template <size_t... Tid>
constexpr std::array<MBVaPullProc, sizeof...(Tid)> MakeVaAdapters(std::index_sequence<Tid...>) {
    return {&VaThroughBlockPull<Tid>...};
}
constexpr auto kVaAdapters = MakeVaAdapters(std::make_index_sequence<dim(gTable)>{});

// ---- print ----
template <class T>
T Read(const void* v) {
    T x;
    std::memcpy(&x, v, sizeof x);
    return x;
}

// What one printf conversion consumes; None for a format we do not pass on.
enum class Conv { None, Int, Double, Str, Ptr };
struct FormatSpec {
    Conv conv = Conv::None;
    bool longInt = false;    // an "l" on an integer conversion
    bool signedInt = false;  // d or i
};

// Past a conversion's flags, digit width and digit precision.
const char* SkipFlagsWidthPrecision(const char* p) {
    while (*p == '-' || *p == '+' || *p == ' ' || *p == '#' || *p == '0') ++p;
    while (ovcore::detail::IsAsciiDigit(*p)) ++p;
    if (*p == '.') {
        ++p;
        while (ovcore::detail::IsAsciiDigit(*p)) ++p;
    }
    return p;
}

// Sets spec from a conversion's letter c after h "h"s and, when l, an "l";
// false for a conversion that is refused.
bool ReadConversion(char c, int h, bool l, FormatSpec& spec) {
    switch (c) {
        case 'd':
        case 'i': spec.signedInt = true; [[fallthrough]];
        case 'o':
        case 'u':
        case 'x':
        case 'X':
            spec.conv = Conv::Int;
            spec.longInt = l;
            return true;
        case 'c': spec.conv = Conv::Int; return !h && !l;
        case 'f':
        case 'F':
        case 'e':
        case 'E':
        case 'g':
        case 'G':
        case 'a':
        case 'A': spec.conv = Conv::Double; return !h;
        case 's': spec.conv = Conv::Str; return !h && !l;
        case 'p': spec.conv = Conv::Ptr; return !h && !l;
        default: return false;
    }
}

// Formats come from message texts. Accepted: literal text and "%%" around
// exactly one conversion with flags, a digit width and a digit precision, and
// only the length modifiers whose argument we pass ("h", "hh", "l" on
// integers, "l" on doubles). Refused: %n, '*', positional arguments, other
// lengths, any second conversion.
FormatSpec ParseFormat(const char* f) {
    FormatSpec spec;
    int conversions = 0;
    for (const char* p = f; *p; ++p) {
        if (*p != '%') continue;
        if (p[1] == '%') {
            ++p;
            continue;
        }
        if (++conversions > 1) return {};
        p = SkipFlagsWidthPrecision(p + 1);
        int h = 0;
        bool l = false;
        while (*p == 'h' && h < 2) ++p, ++h;
        if (!h && *p == 'l') ++p, l = true;
        if (!ReadConversion(*p, h, l, spec)) return {};
    }
    return conversions == 1 ? spec : FormatSpec{};
}

// The caller's format when it takes one argument of an accepted kind, else the
// type's default (which always does).
const char* Choose(const char* format, const char* fallback, FormatSpec* spec, Conv a, Conv b = Conv::None) {
    if (format) {
        *spec = ParseFormat(format);
        if (spec->conv != Conv::None && (spec->conv == a || spec->conv == b)) return format;
    }
    *spec = ParseFormat(fallback);
    return fallback;
}

// A result snprintf could not produce leaves an empty text, never stale bytes.
int Finish(char* d, int32_t n, int count) {
    if (count < 0 && n > 0) d[0] = '\0';
    return count;
}

// Integers of the table are the 32-bit values of the original interfaces: an
// "l" conversion prints that value (sign-extended for d and i, unsigned for
// the others), never 64 bits of a C long.
int PrintInt32(char* d, int32_t n, const char* f, const char* fallback, int32_t v) {
    FormatSpec spec;
    f = Choose(f, fallback, &spec, Conv::Int);
    if (!spec.longInt) return Finish(d, n, std::snprintf(d, size_t(n), f, int(v)));
    if (spec.signedInt) return Finish(d, n, std::snprintf(d, size_t(n), f, long(v)));
    return Finish(d, n, std::snprintf(d, size_t(n), f, static_cast<unsigned long>(static_cast<uint32_t>(v))));
}
int PrintDoubleValue(char* d, int32_t n, const char* f, double v) {
    FormatSpec spec;
    return Finish(d, n, ovcore::detail::CFormat(d, size_t(n), Choose(f, "%g", &spec, Conv::Double), v));
}
int PrintText(char* d, int32_t n, const char* f, const char* text) {
    FormatSpec spec;
    return Finish(d, n, std::snprintf(d, size_t(n), Choose(f, "%s", &spec, Conv::Str), text));
}

int PrintStr(char* d, int32_t n, const char* f, const void* v) {
    return PrintText(d, n, f, static_cast<const char*>(v));
}
// An address is pointer-sized: an "l" conversion or %p prints all of it.
int PrintPtr(char* d, int32_t n, const char* f, const void* v) {
    const uintptr_t p = Read<uintptr_t>(v);
    FormatSpec spec;
    f = Choose(f, "%#lx", &spec, Conv::Int, Conv::Ptr);
    int count;
    if (spec.conv == Conv::Ptr)
        count = std::snprintf(d, size_t(n), f, reinterpret_cast<const void*>(p));
    else if (!spec.longInt)
        count = std::snprintf(d, size_t(n), f, static_cast<unsigned>(p));
    else if (spec.signedInt)
        count = std::snprintf(d, size_t(n), f, static_cast<long>(p));
    else
        count = std::snprintf(d, size_t(n), f, static_cast<unsigned long>(p));
    return Finish(d, n, count);
}
int PrintInt(char* d, int32_t n, const char* f, const void* v) {
    return PrintInt32(d, n, f, "%d", Read<int32_t>(v));
}
int PrintUInt(char* d, int32_t n, const char* f, const void* v) {
    return PrintInt32(d, n, f, "%#x", Read<int32_t>(v));
}
int PrintLongT(char* d, int32_t n, const char* f, const void* v) {
    return PrintInt32(d, n, f, "%ld", Read<int32_t>(v));
}
int PrintULong(char* d, int32_t n, const char* f, const void* v) {
    return PrintInt32(d, n, f, "%#lx", Read<int32_t>(v));
}
int PrintFloat(char* d, int32_t n, const char* f, const void* v) {
    return PrintDoubleValue(d, n, f, double(Read<float>(v)));
}
int PrintDouble(char* d, int32_t n, const char* f, const void* v) {
    return PrintDoubleValue(d, n, f, Read<double>(v));
}
int PrintBoolean(char* d, int32_t n, const char* f, const void* v) {
    return PrintText(d, n, f, Read<unsigned char>(v) ? "TRUE" : "FALSE");
}
int PrintByte(char* d, int32_t n, const char* f, const void* v) {
    return PrintInt32(d, n, f, "%d", Read<signed char>(v));
}
// The default shows the four characters; a caller's integer conversion
// prints the code as a number.
int PrintChar4(char* d, int32_t n, const char* f, const void* v) {
    const uint32_t c = Read<uint32_t>(v);
    if (f && ParseFormat(f).conv == Conv::Int) return PrintInt32(d, n, f, "%d", static_cast<int32_t>(c));
    return Finish(d, n,
                  std::snprintf(d, size_t(n), "%c%c%c%c", int(c >> 24 & 0xFF), int(c >> 16 & 0xFF),
                                int(c >> 8 & 0xFF), int(c & 0xFF)));
}
int PrintChar(char* d, int32_t n, const char* f, const void* v) {
    return PrintInt32(d, n, f, "%c", static_cast<signed char>(Read<int32_t>(v) & 0xFF));
}
int PrintUChar(char* d, int32_t n, const char* f, const void* v) {
    return PrintInt32(d, n, f, "%x", static_cast<unsigned char>(Read<int32_t>(v) & 0xFF));
}
int PrintShort(char* d, int32_t n, const char* f, const void* v) {
    return PrintInt32(d, n, f, "%hd", static_cast<int16_t>(Read<int32_t>(v) & 0xFFFF));
}
int PrintUShort(char* d, int32_t n, const char* f, const void* v) {
    return PrintInt32(d, n, f, "%#hx", static_cast<uint16_t>(Read<int32_t>(v) & 0xFFFF));
}

// ---- scan ----
// Raises only when text is present and nothing converts.
template <class T>
void* ScanWith(const char* text, const char* format, T* cell) {
    if (ovcore::detail::CScan(text, format, cell) == 0) +XError("MB_SCAN_MISMATCM", 0);
    return cell;
}
// Scans a T as the format reads it, then keeps it in the row's cell.
template <class T, class Cell>
void* ScanInto(const char* text, const char* format, Cell* cell) {
    T v = 0;
    ScanWith(text, format, &v);
    *cell = static_cast<Cell>(v);
    return cell;
}
void* ScanStr(const char* t) { return const_cast<char*>(t); }
void* ScanPtr(const char* t) { return ScanInto<unsigned long>(t, "%lx", &tScanCell.ptr); }
void* ScanInt(const char* t) { return ScanInto<int32_t>(t, "%d", &tScanCell.i32); }
void* ScanUInt(const char* t) { return ScanInto<uint32_t>(t, "%x", &tScanCell.u32); }
void* ScanLong(const char* t) { return ScanInto<long>(t, "%ld", &tScanCell.i32); }
void* ScanULong(const char* t) { return ScanInto<unsigned long>(t, "%lx", &tScanCell.u32); }
void* ScanFloat(const char* t) { return ScanInto<float>(t, "%f", &tScanCell.f); }
void* ScanDouble(const char* t) { return ScanInto<double>(t, "%lf", &tScanCell.d); }
void* ScanBoolean(const char* t) {
    tScanCell.byte = (t && (t[0] == '1' || t[0] == 't' || t[0] == 'T')) ? 1 : 0;
    return &tScanCell.byte;
}
void* ScanByte(const char* t) { return ScanInto<int>(t, "%d", &tScanCell.byte); }
void* ScanChar4(const char* t) {
    while (*t == ' ') ++t;
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) {
        const unsigned char c = *t ? static_cast<unsigned char>(*t++) : 0;
        v = (v << 8) | c;
    }
    tScanCell.u32 = v;
    return &tScanCell.u32;
}
void* ScanChar(const char* t) {
    char c = 0;
    ScanWith(t, "%c", &c);
    // A char cell is signed: the scanned character is sign-extended on purpose.
    tScanCell.i32 = static_cast<signed char>(c);  // NOLINT(bugprone-signed-char-misuse)
    return &tScanCell.i32;
}
void* ScanUChar(const char* t) {
    char c = 0;
    ScanWith(t, "%c", &c);
    tScanCell.i32 = static_cast<unsigned char>(c);
    return &tScanCell.i32;
}
void* ScanShort(const char* t) { return ScanInto<short>(t, "%hd", &tScanCell.i32); }
void* ScanUShort(const char* t) { return ScanInto<unsigned short>(t, "%hx", &tScanCell.i32); }

// ---- push ----
template <class T>
int16_t Write(char* d, T v) {
    std::memcpy(d, &v, sizeof v);
    return static_cast<int16_t>(sizeof v);
}
int16_t PushStr(char* d, const void* v) { return Write(d, v); }
int16_t PushPtr(char* d, const void* v) { return Write(d, Read<uintptr_t>(v)); }
int16_t Push4(char* d, const void* v) { return Write(d, Read<int32_t>(v)); }
int16_t PushDouble(char* d, const void* v) { return Write(d, Read<double>(v)); }
int16_t PushBoolean(char* d, const void* v) { return Write(d, int32_t(Read<unsigned char>(v))); }
int16_t PushByte(char* d, const void* v) { return Write(d, int32_t(Read<signed char>(v))); }
int16_t PushChar(char* d, const void* v) {
    return Write(d, int32_t(static_cast<signed char>(Read<int32_t>(v) & 0xFF)));
}
int16_t PushUChar(char* d, const void* v) { return Write(d, int32_t(Read<int32_t>(v) & 0xFF)); }
int16_t PushShort(char* d, const void* v) {
    return Write(d, int32_t(static_cast<int16_t>(Read<int32_t>(v) & 0xFFFF)));
}
int16_t PushUShort(char* d, const void* v) { return Write(d, int32_t(Read<int32_t>(v) & 0xFFFF)); }

}  // namespace

namespace {
void InstallRow(MBRow row) {
    if (NextInstall >= dim(gTable)) +XError("MB_TYPE_TABLE_FULL", 0);
    // Without a routine for argument lists the row's block pull serves them;
    // a row without any pull still ends a list at its descriptor.
    if (!row.vaPull && row.pull) row.vaPull = kVaAdapters[NextInstall];
    gTable[NextInstall++] = row;
}

void InstallOwn(const char* name, int32_t size, MBPullProc pull, MBPrintProc print, MBScanProc scan,
                MBPushProc push, MBVaPullProc vaPull) {
    InstallRow(MBRow{name, size, pull, print, scan, push, vaPull, true});
}
}  // namespace

void MBInstallType(const char* name, int32_t size, MBPullProc pull, MBPrintProc print, MBScanProc scan,
                   MBPushProc push, MBVaPullProc vaPull) {
    InstallRow(MBRow{name, size, pull, print, scan, push, vaPull, false});
}

void MBInit() {
    constexpr int32_t kPtr = sizeof(void*);
    InstallOwn("str", 0, PullStr, PrintStr, ScanStr, PushStr, VaStr);
    InstallOwn("ptr", kPtr, PullPtr, PrintPtr, ScanPtr, PushPtr, VaPtr);
    InstallOwn("int", 4, PullI32, PrintInt, ScanInt, Push4, VaI32);
    InstallOwn("u_int", 4, PullI32, PrintUInt, ScanUInt, Push4, VaI32);
    InstallOwn("long", 4, PullI32, PrintLongT, ScanLong, Push4, VaI32);
    InstallOwn("u_long", 4, PullI32, PrintULong, ScanULong, Push4, VaI32);
    InstallOwn("float", 4, PullFloat, PrintFloat, ScanFloat, Push4, VaFloat);
    InstallOwn("double", 8, PullDouble, PrintDouble, ScanDouble, PushDouble, VaDouble);
    InstallOwn("Boolean", 1, PullByte, PrintBoolean, ScanBoolean, PushBoolean, VaByte);
    InstallOwn("Byte", 1, PullByte, PrintByte, ScanByte, PushByte, VaByte);
    InstallOwn("Char4", 4, PullI32, PrintChar4, ScanChar4, Push4, VaI32);
    InstallOwn("char", 4, PullI32, PrintChar, ScanChar, PushChar, VaI32);
    InstallOwn("u_char", 4, PullI32, PrintUChar, ScanUChar, PushUChar, VaI32);
    InstallOwn("short", 4, PullI32, PrintShort, ScanShort, PushShort, VaI32);
    InstallOwn("u_short", 4, PullI32, PrintUShort, ScanUShort, PushUShort, VaI32);
}

void MBInstallSynonym(const char* newName, const char* existingName) {
    MBTypeID tid = TIDunknown;
    MBScanTypeName(existingName, &tid);
    MBRow r = gTable[tid];  // row 0 is the empty row
    r.name = newName;
    InstallRow(r);
}

const char* MBScanTypeName(const char* text, MBTypeID* tid) {
    *tid = TIDunknown;
    if (!text) return text;
    for (MBTypeID id = 1; id < NextInstall; ++id) {
        if (!gTable[id].name) continue;  // installed without a name: never scanned
        const size_t n = std::strlen(gTable[id].name);
        if (std::strncmp(text, gTable[id].name, n) == 0) {
            *tid = id;
            return text + n;
        }
    }
    return text;
}

bool MBIsType(MBTypeID tid, const char* word) {
    if (tid < 1 || tid >= NextInstall || !word || !gTable[tid].name) return false;
    return std::strcmp(gTable[tid].name, word) == 0;
}

int32_t MBSizeOf(const void* value, MBTypeID tid) {
    if (!ValidTid(tid)) return 0;
    const int32_t size = gTable[tid].size;
    return size ? size : static_cast<int32_t>(std::strlen(static_cast<const char*>(value)) + 1);
}

MBPullProc MBGetPullProc(MBTypeID tid) { return ValidTid(tid) ? gTable[tid].pull : nullptr; }
MBVaPullProc MBGetVaPullProc(MBTypeID tid) { return ValidTid(tid) ? gTable[tid].vaPull : nullptr; }
MBPrintProc MBGetPrintProc(MBTypeID tid) { return ValidTid(tid) ? gTable[tid].print : nullptr; }
MBScanProc MBGetScanProc(MBTypeID tid) { return ValidTid(tid) ? gTable[tid].scan : nullptr; }
MBPushProc MBGetPushProc(MBTypeID tid) { return ValidTid(tid) ? gTable[tid].push : nullptr; }
MBTypeID MBNextInstall() { return NextInstall; }

void MBResetForTesting() {
    std::fill(std::begin(gTable), std::end(gTable), MBRow{});
    NextInstall = 1;
}

void* ovcore::detail::MBCallVaPull(MBTypeID tid, va_list* args) {
    const MBVaPullProc pull = MBGetVaPullProc(tid);
    if (!pull) return nullptr;
    return gTable[tid].own ? pull(args) : ovcore::CallHost(pull, args);
}

int ovcore::detail::MBCallPrint(MBTypeID tid, char* dest, int32_t size, const char* format,
                                const void* value) {
    const MBPrintProc print = MBGetPrintProc(tid);
    if (!print) return 0;
    return gTable[tid].own ? print(dest, size, format, value)
                           : ovcore::CallHost(print, dest, size, format, value);
}
