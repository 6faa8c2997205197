#include "ovcore/diag/SystemDump.h"

#include <atomic>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>

#include "ovcore/ThreadAnnotations.h"
#include "ovcore/base/HostCall.h"
#include "ovcore/base/internal/CaseBlind.h"
#include "ovcore/filesys/ADirLocator.h"
#include "ovcore/filesys/AFileLocator.h"
#include "ovcore/filesys/ErrorReportDirectory.h"
#include "ovcore/platform/Files.h"
#include "ovcore/platform/HostNames.h"
#include "ovcore/platform/ProcessList.h"
#include "ovcore/platform/SystemMemory.h"
#include "ovcore/platform/Time.h"
#include "ovcore/runtime/Fatal.h"
#include "ovcore/runtime/RuntimeHooks.h"
#include "ovcore/runtime/UIThreadSafeInstalls.h"
#include "ovcore/runtime/XError.h"
#include "ovcore/utils/VersionInfo.h"

namespace pf = ovcore::platform;

namespace {

// The prefix, the last path and the open file are the process's; reports
// may dump from any thread. Recursive: a fault inside a section on a thread
// that raises structured exceptions dumps again from inside the dump.
// Counted as a library lock; held across the dump's sections by design
// (docs/callouts.md, "diag").
using DumpMutex = ovcore::detail::CountedLock<std::recursive_mutex>;
DumpMutex& DumpLock() {
    static auto* lock = new DumpMutex;
    return *lock;
}
char gPrefix[260];
std::FILE* gDumpFile = nullptr;

int FilePrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
int FilePrintf(const char* format, ...) {
    if (!gDumpFile) return 0;
    va_list args;
    va_start(args, format);
    const int n = std::vfprintf(gDumpFile, format, args);
    va_end(args);
    return n;
}

// ctime's form ("Wed Jun 30 21:49:08 1993\n") of the calendar time. Its
// names are English whatever locale the host set, as ctime's are (strftime's
// %a and %b would follow the host's locale).
std::string CtimeText(const std::tm& t) {
    static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const bool known = t.tm_wday >= 0 && t.tm_wday < 7 && t.tm_mon >= 0 && t.tm_mon < 12;
    char text[64] = "";
    std::snprintf(text, sizeof text, "%.3s %.3s%3d %.2d:%.2d:%.2d %d\n", known ? kDays[t.tm_wday] : "???",
                  known ? kMonths[t.tm_mon] : "???", t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec,
                  t.tm_year + 1900);
    return text;
}

std::string BaseName(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

int32_t ClampMB(uint64_t bytes) { return static_cast<int32_t>(std::min<uint64_t>(bytes >> 20, INT32_MAX)); }

void SystemSysConfig(DmpSysConfig* out) {
    pf::SystemMemoryFigures figures;
    pf::ReadSystemMemory(&figures);
    out->physicalMB = ClampMB(figures.totalPhys);
    out->virtualMB = ClampMB(figures.addressSpaceLimit);
    std::string user;
    if (pf::UserName(&user)) std::snprintf(out->userName, sizeof out->userName, "%s", user.c_str());
}

std::atomic<DmpSysConfigSource> gSysConfigSource{nullptr};

// The caller's name, or one stamped with the time (Dump_ for the flagged
// sections only, FullDump_ for all of them).
void DumpFileName(char* name, size_t size, const char* fileName, bool flaggedOnly, const std::tm& now) {
    if (fileName)
        std::snprintf(name, size, "%s", fileName);
    else
        std::strftime(name, size, flaggedOnly ? "Dump_%Y.%m.%d_%H.%M.%S" : "FullDump_%Y.%m.%d_%H.%M.%S",
                      &now);
}

// The full path of `name` in the prefix directory, or else in the error
// report directory, created if missing. False when neither can be had.
bool ResolveDumpPath(const char* prefix, const char* name, char (&path)[PATH_MAX]) {
    DirLocatorPtr prefixDir;
    ADirLocator* dir = nullptr;
    if (prefix[0]) {
        prefixDir.reset(ADirLocator::New());
        ADirLocator* dirLoc = prefixDir.get();
        if (!OV_CHECK(dirLoc != NULL)) return false;
        dirLoc->Set(prefix, "");
        dir = dirLoc;
    } else {
        dir = GetErrorReportDirectory();
        if (!dir) return false;
    }
    if (!dir->Exists()) dir->Create(0);
    FileLocatorPtr file(AFileLocator::New());
    if (!file) return false;
    dir->GetFile(name, file.get());
    file->GetFullPath(path, sizeof path);
    return true;
}

// Writes the header, the comment and the sections to `out`, then closes it;
// false when any of it could not be written (a full disk), the close
// included. The dump file in use is restored after: a dump inside a dump (a
// fault in a section) writes to its own file and hands the outer one back.
bool WriteDump(std::FILE* out, const std::tm& now, const char* comment, bool flaggedOnly) {
    std::FILE* outer = gDumpFile;
    gDumpFile = out;
    struct Close {
        std::FILE* file;
        std::FILE* outer;
        bool closed = false;
        ~Close() {
            if (!closed) std::fclose(file);
            gDumpFile = outer;
        }
    } close{out, outer};
    FilePrintf("ORUN SYSTEM DUMP - %s\n", CtimeText(now).c_str());
    if (comment) FilePrintf("%s\n\n", comment);
    DmpDump(FilePrintf, flaggedOnly);
    const bool written = std::fflush(out) == 0 && !std::ferror(out);
    close.closed = true;
    return std::fclose(out) == 0 && written;
}

}  // namespace

void DmpSetPrefix(const char* path) {
    std::lock_guard<DumpMutex> guard(DumpLock());
    std::snprintf(gPrefix, sizeof gPrefix, "%s", path ? path : "");
}

const char* DmpDumpToFile(const char* fileName, const char* comment, bool flaggedOnly) {
    thread_local char lastPath[PATH_MAX];
    std::tm now{};
    (void)pf::LocalBreakdownNow(&now);

    // The path is this call's own until the end: a section may dump again
    // (a fault inside it), which answers through the same per-thread text.
    char path[PATH_MAX];
    char name[256];
    DumpFileName(name, sizeof name, fileName, flaggedOnly, now);
    char prefix[sizeof gPrefix];
    {
        std::lock_guard<DumpMutex> guard(DumpLock());
        std::memcpy(prefix, gPrefix, sizeof prefix);
    }
    // The folder is found (and made) before the dump lock is taken: its
    // error, and the host's raise log, run with no lock held.
    if (!ResolveDumpPath(prefix, name, path)) return "";

    std::lock_guard<DumpMutex> guard(DumpLock());
    // One dump file at a time: the sections, their printf and the raises
    // inside them run with this lock held (docs/callouts.md, "diag").
    const ovcore::detail::HeldAcrossCallOuts byDesign;
    std::FILE* out = pf::OpenFile(path, "a");
    // An unwritable file is no report: nothing is logged.
    if (!out || !WriteDump(out, now, comment, flaggedOnly)) path[0] = 0;
    if (path[0]) {
        char text[PATH_MAX + 32];
        std::snprintf(text, sizeof text, "Dump report written to %s", path);
        WriteEventLog("Dump", text);
    }
    std::memcpy(lastPath, path, sizeof lastPath);
    return lastPath;
}

void DmpCommand(const char* section) {
    if (section && ovcore::detail::EqualsNoCase(section, "sections")) {
        DmpListSections(dprintf);
        return;
    }
    std::tm now{};
    (void)pf::LocalBreakdownNow(&now);
    dprintf("\nORUN SYSTEM DUMP - %s\n", CtimeText(now).c_str());
    if (section)
        DmpDumpOne(dprintf, section);
    else
        DmpDump(dprintf, false);
}

DmpSysConfigSource DmpSetSysConfigSource(DmpSysConfigSource source) {
    DmpSysConfigSource previous = gSysConfigSource.exchange(source);
    return previous ? previous : SystemSysConfig;
}

// A source's texts are read within their fields: one filled to the last byte
// has no terminator.
constexpr int kConfigTextChars = static_cast<int>(sizeof DmpSysConfig::userName);
static_assert(sizeof DmpSysConfig::osInformation == sizeof DmpSysConfig::userName);

void PrintSysConfig(PrintfRtn printf) {
    DmpSysConfig config;
    const DmpSysConfigSource source = gSysConfigSource.load();
    ovcore::CallHost(source ? source : SystemSysConfig, &config);
    ovcore::CallHost(printf, "System software: ");
    if (config.osId == 2)
        ovcore::CallHost(printf, "Windows NT Version %d.%d Build %d %.*s\n",
                         static_cast<int>(config.majorVersion), static_cast<int>(config.minorVersion),
                         static_cast<int>(config.buildNumber), kConfigTextChars, config.osInformation);
    else
        ovcore::CallHost(printf, "Unknown OS ");
    ovcore::CallHost(printf, "Processor type: ");
    switch (config.platformId) {
        case 5: ovcore::CallHost(printf, "286 PC\n"); break;
        case 6: ovcore::CallHost(printf, "386 PC\n"); break;
        case 7: ovcore::CallHost(printf, "486 PC\n"); break;
        case 9: ovcore::CallHost(printf, "Pentium PC\n"); break;
        case 10: ovcore::CallHost(printf, "MIPS PC\n"); break;
        case 11: ovcore::CallHost(printf, "ALPHA PC\n"); break;
        case 12: ovcore::CallHost(printf, "PPC PC\n"); break;
        default: ovcore::CallHost(printf, "Unknown Platform\n"); break;
    }
    ovcore::CallHost(printf, "Physical Memory: %d MBytes; Virtual Memory: %d MBytes\n",
                     static_cast<int>(config.physicalMB), static_cast<int>(config.virtualMB));
    ovcore::CallHost(printf, "User name: %.*s\n", kConfigTextChars, config.userName);
    char application[257] = "";
    (void)GetVersionInfo(nullptr, nullptr, application, 1);
    ovcore::CallHost(printf, "Application info: %s\n", application);
}

void PrintWindowList(PrintfRtn) {}

void PrintProcesses(PrintfRtn printf) {
    const std::vector<pf::ProcessEntry> list = pf::ListProcesses();
    if (list.empty()) return;
    ovcore::CallHost(printf, "Address  Size     PID      ProcessName                      FileName\n");
    for (const pf::ProcessEntry& p : list)
        ovcore::CallHost(printf, "%08lX %08lX %08lX %-32s %s\n", static_cast<unsigned long>(p.base),
                         static_cast<unsigned long>(p.size), static_cast<unsigned long>(p.pid),
                         p.name.empty() ? "unknown" : p.name.c_str(),
                         p.path.empty() ? "unknown" : p.path.c_str());
}

void PrintProcessModules(PrintfRtn printf) {
    const std::vector<pf::ModuleEntry> list = pf::ListModules();
    if (list.empty()) return;
    ovcore::CallHost(printf, "\nProcess Name: %s\n", BaseName(list.front().path).c_str());
    for (const pf::ModuleEntry& m : list) {
        ovcore::CallHost(printf, "     %-32s (0x%08lX) ", m.path.c_str(), static_cast<unsigned long>(m.base));
        ovcore::CallHost(printf, "\n");
    }
}

void PrintDeviceDrivers(PrintfRtn printf) {
    for (const pf::DriverEntry& d : pf::ListDrivers())
        ovcore::CallHost(printf, "%s (0x%08lX)\n", d.name.empty() ? "unknown" : d.name.c_str(),
                         static_cast<unsigned long>(d.address));
}
