/*
 * Tells what processor and kernel the host has, through a table of two function pointers held by a
 * provider. Both readers reset the caller's record to its defaults and then call the table the
 * provider gives, so a replacement table starts from the same state. The host's own table asks
 * cpuid and uname.
 */
#include "ovcore/platform/SystemFacts.h"

#include <cstdio>
#include <sys/utsname.h>

#if defined(__i386__) || defined(__x86_64__)
#include <cpuid.h>
#endif

namespace ovcore::platform {
namespace {

void HostProcessor(ProcessorFacts* out) {
#if defined(__i386__) || defined(__x86_64__)
    // A 32-bit process on a 64-bit x86 system sees an x86 processor whose
    // level is the CPU's display family.
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    out->architecture = kProcessorArchitectureIntel;
    if (__get_cpuid(1, &eax, &ebx, &ecx, &edx)) {
        unsigned family = (eax >> 8) & 0xF;
        // The extended family counts only when the base field is 15: base 15 plus extended 8 gives
        // 23, while base 6 stays 6.
        if (family == 0xF) family += (eax >> 20) & 0xFF;
        out->level = static_cast<uint16_t>(family);
    }
#elif defined(__aarch64__)
    out->architecture = kProcessorArchitectureArm64;
#else
    out->architecture = kProcessorArchitectureUnknown;
#endif
}

bool HostOsVersion(OsVersionFacts* out) {
    utsname names{};
    if (::uname(&names) != 0) return false;
    int major = 0, minor = 0, build = 0;
    (void)std::sscanf(names.release, "%d.%d.%d", &major, &minor, &build);  // missing parts stay 0
    out->major = major;
    out->minor = minor;
    out->build = build;
    out->text = std::string(names.sysname) + " " + names.release;
    return true;
}

constexpr SystemFactsCalls kHostFacts{&HostProcessor, &HostOsVersion};
constinit Provider<SystemFactsCalls> gFacts{&kHostFacts};

}  // namespace

Provider<SystemFactsCalls>& SystemFactsProvider() { return gFacts; }

void ReadProcessorFacts(ProcessorFacts* out) {
    *out = ProcessorFacts{};
    gFacts.Get().processor(out);
}

bool ReadOsVersionFacts(OsVersionFacts* out) {
    *out = OsVersionFacts{};
    // The call may have written part of the record before it failed, hence the second reset below.
    if (gFacts.Get().osVersion(out)) return true;
    *out = OsVersionFacts{};
    return false;
}

}  // namespace ovcore::platform
