/*
 * Builds the claim trace lines and prints them through dprintf while the process-wide level is not
 * zero. ClaimTrace collects three names, puts them into the format in order, prints at the current
 * indent and then moves that indent. The name functions consult two switches that DestroyingNames
 * turns off for its lifetime, one for claims and one for claimants.
 */
#include "ovcore/events/internal/ClaimTrace.h"

#include <cstdio>
#include <iterator>
#include <string>

#include "ovcore/events/AClaimant.h"
#include "ovcore/runtime/UIThreadSafeInstalls.h"

namespace ovcore::detail {
namespace {

// Process-wide, unlocked: claims live on one thread at a time.
unsigned char gLevel = 0;
int32_t gIndent = 0;
bool gClaimNamesVirtual = true;
bool gClaimantNamesVirtual = true;

// The names print the low 32 bits of an address, the width the trace lines
// were made for.
uint32_t Low32(const void* p) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)); }

}  // namespace

void ClaimTrace(const char* format, AClaimant* claimant, AClaim* claim, ClaimPriority p,
                int32_t indentChange) {
    // The indent is kept while tracing is off, so a level raised again resumes at the depth where
    // it stopped.
    if (gLevel == 0) return;
    // The names come from buffers of their own: read each before the next.
    const std::string names[] = {ClaimantName(claimant), ClaimName(claim), ClaimPriorityName(p)};
    // The library's message formats hold only %s, filled in order.
    std::string message;
    size_t next = 0;
    for (const char* f = format; *f; ++f) {
        // A %s after the third finds no name left and is copied as it stands.
        if (f[0] == '%' && f[1] == 's' && next < std::size(names)) {
            message += names[next++];
            ++f;
        } else {
            message += *f;
        }
    }
    // The field width counts the blank itself: an indent of 4 gives four blanks, 0 still gives
    // one.
    dprintf("%*c...%s\n", static_cast<int>(gIndent), ' ', message.c_str());
    gIndent += indentChange;
    // A negative width would left-justify the blank and pad after it.
    if (gIndent < 0) gIndent = 0;
}

DestroyingNames::DestroyingNames(Kind kind) : kind_(kind) {
    (kind_ == kClaim ? gClaimNamesVirtual : gClaimantNamesVirtual) = false;
}

DestroyingNames::~DestroyingNames() { (kind_ == kClaim ? gClaimNamesVirtual : gClaimantNamesVirtual) = true; }

const char* ClaimantName(AClaimant* claimant) {
    static char name[80];
    // A null pointer takes the bracketed form too, printing 00000000, so ClassName is not called
    // through null.
    if (gClaimantNamesVirtual && claimant)
        std::snprintf(name, sizeof name, "%s(%08x)", claimant->ClassName(), Low32(claimant));
    else
        std::snprintf(name, sizeof name, "[AClaimant](%08x)", Low32(claimant));
    return name;
}

const char* ClaimName(AClaim* claim) {
    static char name[80];
    if (gClaimNamesVirtual && claim)
        std::snprintf(name, sizeof name, "%s(%08x)", claim->ClassName(), Low32(claim));
    else
        std::snprintf(name, sizeof name, "[AClaim](%08x)", Low32(claim));
    return name;
}

}  // namespace ovcore::detail

void SetClaimTraceLevel(unsigned char level) { ovcore::detail::gLevel = level; }

unsigned char GetClaimTraceLevel() { return ovcore::detail::gLevel; }

const char* ClaimPriorityName(ClaimPriority p) {
    switch (p) {
        case eUnspecified: return "eUnspecified";
        case eBackgroundClaim: return "eBackgroundClaim";
        case eUIClaim: return "eUIClaim";
        case eRealTimeClaim: return "eRealTimeClaim";
        case eDestruction: return "eDestruction";
    }
    // Named priorities return literals; the rest share this buffer, so a later call overwrites an
    // earlier result.
    static char name[80];
    // Unnamed values print as a signed distance from a base: 6150 gives eBackgroundClaim6, 18430
    // gives eRealTimeClaim-2.
    const int64_t v = p;
    if (v < 8192)
        std::snprintf(name, sizeof name, "eBackgroundClaim%lld", static_cast<long long>(v - 6144));
    else if (v < 14336)
        std::snprintf(name, sizeof name, "eBackgroundClaim%lld", static_cast<long long>(v - 10240));
    else
        std::snprintf(name, sizeof name, "eRealTimeClaim%lld", static_cast<long long>(v - 18432));
    return name;
}
