#include "ovcore/runtime/DumpSections.h"

#include <cstring>
#include <mutex>

#include "ovcore/ThreadAnnotations.h"
#include "ovcore/base/HostCall.h"
#include "ovcore/base/internal/CaseBlind.h"
#include "ovcore/runtime/XError.h"

namespace {

struct Section {
    const char* name;
    DmpSectionRtn routine;
    bool flagged;
    uint64_t id;  // never reused: a dump's copy names the registration it saw
};

// Sections are registered at start-up while dumps may run on any thread (an
// exception report), so the table is copied under the lock and the routines
// run outside it (a routine may register or remove sections). A section
// removed after the copy was taken is not called: its remover may have freed
// what the routine prints.
struct SectionTable {
    ovcore::detail::Mutex lock;
    Section sections[kDmpMaxSections] OV_GUARDED_BY(lock);
    int32_t count OV_GUARDED_BY(lock) = 0;
    uint64_t nextId OV_GUARDED_BY(lock) = 1;
};

SectionTable& Table() {
    static auto* table = new SectionTable;  // never destroyed: dumps may run during exit
    return *table;
}

int32_t Snapshot(Section (&out)[kDmpMaxSections]) {
    SectionTable& t = Table();
    ovcore::detail::MutexHeld guard(t.lock);
    std::copy(t.sections, t.sections + t.count, out);
    return t.count;
}

// True while the registration the copy saw is still in the table.
bool StillInstalled(const Section& s) {
    SectionTable& t = Table();
    ovcore::detail::MutexHeld guard(t.lock);
    for (int32_t i = 0; i < t.count; ++i)
        if (t.sections[i].id == s.id) return true;
    return false;
}

constexpr char kUnderscores[] =
    "__________________________________________________________________________________________";
static_assert(sizeof kUnderscores - 1 == 90);

void PrintBanner(PrintfRtn printf, const char* name) {
    // A name over 62 characters gives a negative precision: all 90 underscores.
    ovcore::CallHost(printf, "________ %s %.*s\n", name, 62 - static_cast<int>(std::strlen(name)),
                     kUnderscores);
}

}  // namespace

void DmpInstall(DmpSectionRtn routine, const char* name, bool flagged) {
    // Refused here: a null routine or name would crash a later dump, the one
    // an exception report writes included.
    if (!routine)
        +XError("CORE_PTR_IS_NULL", "str methodName", "DmpInstall", "str pointerName", "routine", 0);
    SectionTable& t = Table();
    {
        ovcore::detail::MutexHeld guard(t.lock);
        if (t.count < kDmpMaxSections) {
            t.sections[t.count++] = Section{name ? name : "", routine, flagged, t.nextId++};
            return;
        }
    }
    +XError("DMP_TABLE_FULL", 0);
}

void DmpRemove(DmpSectionRtn routine) {
    SectionTable& t = Table();
    ovcore::detail::MutexHeld guard(t.lock);
    for (int32_t i = 0; i < t.count; ++i) {
        if (t.sections[i].routine != routine) continue;
        std::copy(t.sections + i + 1, t.sections + t.count, t.sections + i);
        --t.count;
        return;
    }
}

bool DmpIsInstalled(DmpSectionRtn routine) {
    SectionTable& t = Table();
    ovcore::detail::MutexHeld guard(t.lock);
    for (int32_t i = 0; i < t.count; ++i)
        if (t.sections[i].routine == routine) return true;
    return false;
}

void DmpListSections(PrintfRtn printf) {
    Section sections[kDmpMaxSections];
    const int32_t count = Snapshot(sections);
    for (int32_t i = 0; i < count; ++i) ovcore::CallHost(printf, "    %s\n", sections[i].name);
}

void DmpDump(PrintfRtn printf, bool flaggedOnly) {
    Section sections[kDmpMaxSections];
    const int32_t count = Snapshot(sections);
    for (int32_t i = 0; i < count; ++i) {
        const Section& s = sections[i];
        if ((flaggedOnly && !s.flagged) || !StillInstalled(s)) continue;
        PrintBanner(printf, s.name);
        XError err;
        bool failed = false;
        try {
            ovcore::CallHost(s.routine, printf);
        } catch (const XError& e) {
            // The dumping thread is being deleted: that ends the dump too.
            if (e.FindCode("KILL_THREAD_SIGNAL")) throw;
            failed = true;
            err = e;
        } catch (...) {
            failed = true;
            err = OvCurrentExceptionAsXError();
        }
        if (failed)
            ovcore::CallHost(printf, "\n*** dump halted by exception: %s\n",
                             err.GetCode() ? err.GetCode() : "");
        ovcore::CallHost(printf, "\n");
    }
}

void DmpDumpOne(PrintfRtn printf, const char* name) {
    Section sections[kDmpMaxSections];
    const int32_t count = Snapshot(sections);
    for (int32_t i = 0; i < count; ++i) {
        if (!ovcore::detail::StartsWithNoCase(sections[i].name, name ? name : "") ||
            !StillInstalled(sections[i]))
            continue;
        PrintBanner(printf, sections[i].name);
        ovcore::CallHost(sections[i].routine, printf);
        ovcore::CallHost(printf, "\n");
    }
}
