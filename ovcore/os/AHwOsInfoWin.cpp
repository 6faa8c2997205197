#include "ovcore/os/AHwOsInfoWin.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <string>

#include "ovcore/platform/SystemFacts.h"
#include "ovcore/platform/SystemMemory.h"
#include "ovcore/platform/Time.h"
#include "ovcore/runtime/RuntimeHooks.h"
#include "ovcore/runtime/UIThreadSafeInstalls.h"

namespace pf = ovcore::platform;

AHwOsInfoWin* AHwOsInfoWin::sMade = nullptr;

namespace {

constexpr uint32_t k1904Offset = 2082844800u;
constexpr int32_t kOsIdNt = 2;

// The processor code of the architecture and, for x86, the level.
int32_t ProcessorCode(const pf::ProcessorFacts& cpu) {
    switch (cpu.architecture) {
        case pf::kProcessorArchitectureIntel:
            if (cpu.level == 3) return 6;
            if (cpu.level == 4) return 7;
            if (cpu.level == 5 || cpu.level == 6) return 9;
            return 1;
        case pf::kProcessorArchitectureMips: return 10;
        case pf::kProcessorArchitectureAlpha: return 11;
        case pf::kProcessorArchitecturePpc: return 12;
        default: return 1;
    }
}

// Bytes in MiB, clamped to the field's width.
int32_t Megabytes(uint64_t bytes) { return static_cast<int32_t>(std::min<uint64_t>(bytes >> 20, INT32_MAX)); }

// Writes the breakdown (or the question marks) when the buffer holds it.
void Format(bool known, const std::tm& tm, bool withTime, unsigned char* buffer, uint32_t length) {
    if (!buffer || length < (withTime ? 21u : 12u)) return;
    char* out = reinterpret_cast<char*>(buffer);
    if (!known) {
        std::snprintf(out, length, "%s", withTime ? "?\?/?\?/?\?\?\? ?\?:?\?:??" : "?\?/?\?/??\?\?");
    } else if (withTime) {
        std::snprintf(out, length, "%02d/%02d/%04d %02d:%02d:%02d", tm.tm_mon + 1, tm.tm_mday,
                      tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
    } else {
        std::snprintf(out, length, "%02d/%02d/%04d", tm.tm_mon + 1, tm.tm_mday, tm.tm_year + 1900);
    }
}

// The seconds a breakdown names when read as UTC, by the calendar alone (no
// zone): fields out of their ranges count on, as mktime would take them.
int64_t CalendarSeconds(const std::tm& tm) {
    int64_t year = int64_t{tm.tm_year} + 1900 + tm.tm_mon / 12;
    int64_t month = tm.tm_mon % 12;
    if (month < 0) {
        month += 12;
        --year;
    }
    // Days from 1970-01-01 to the first of the month (proleptic Gregorian).
    const int64_t y = month < 2 ? year - 1 : year;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yearOfEra = y - era * 400;
    const int64_t dayOfYear = (153 * (month < 2 ? month + 10 : month - 2) + 2) / 5;
    const int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    const int64_t days = era * 146097 + dayOfEra - 719468 + tm.tm_mday - 1;
    return ((days * 24 + tm.tm_hour) * 60 + tm.tm_min) * 60 + tm.tm_sec;
}

// The local midnight that starts the day this file was compiled.
int64_t BuildDaySeconds() {
    static constexpr char kMonths[] = "JanFebMarAprMayJunJulAugSepOctNovDec";
    const std::string date = __DATE__;  // "Mmm dd yyyy"
    std::tm tm{};
    tm.tm_mon = static_cast<int>(std::string_view(kMonths).find(date.substr(0, 3)) / 3);
    tm.tm_mday = std::stoi(date.substr(4, 2));
    tm.tm_year = std::stoi(date.substr(7, 4)) - 1900;
    tm.tm_isdst = -1;
    return pf::LocalToSeconds(&tm);
}

}  // namespace

AHwOsInfoWin* AHwOsInfoWin::MakeHwOsInfoWin() {
    if (!sMade) sMade = new AHwOsInfoWin;
    return sMade;
}

AHwOsInfoWin::AHwOsInfoWin() {
    iQuickTime = false;  // no QuickTime layer on this system: the probe finds none
    iAppleEvents = true;
    iVirtualMem = true;
    i32BitAddressing = true;
    iColorQD = true;
    iProcessMgr = false;

    pf::ProcessorFacts cpu;
    pf::ReadProcessorFacts(&cpu);
    iPlatformId = ProcessorCode(cpu);

    pf::OsVersionFacts os;
    if (pf::ReadOsVersionFacts(&os)) {
        iOsId = kOsIdNt;
        iOsMajorVersion = os.major;
        iOsMinorVersion = os.minor;
        iOsBuildNumber = os.build;
        std::snprintf(iOsInformation, sizeof iOsInformation, "%s", os.text.c_str());
    }

    pf::SystemMemoryFigures memory;
    pf::ReadSystemMemory(&memory);
    iPhysicalMemoryMB = Megabytes(memory.totalPhys);
    iVirtualMemoryMB = Megabytes(memory.addressSpaceLimit);
}

AHwOsInfoWin::~AHwOsInfoWin() noexcept(false) {
    if (sMade == this) sMade = nullptr;
}

uint32_t AHwOsInfoWin::GetSystemTimeSecs() { return static_cast<uint32_t>(pf::WallClockSeconds()); }

uint32_t AHwOsInfoWin::GetSystemTickCount() { return pf::TickCountMs(); }

void AHwOsInfoWin::dtToCtm(uint32_t t, struct tm* tm) {
    std::tm local{};
    if (tm && pf::LocalBreakdown(AdjustToOsBase(t), &local)) *tm = local;
}

void AHwOsInfoWin::dtToStr(uint32_t t, unsigned char* buffer, uint32_t length) {
    std::tm local{};
    const bool known = pf::LocalBreakdown(AdjustToOsBase(t), &local);
    Format(known, local, true, buffer, length);
}

void AHwOsInfoWin::GMTTimeToStr(uint32_t t, unsigned char* buffer, uint32_t length) {
    dtToStr(t, buffer, length);
}

void AHwOsInfoWin::localTimeToStr(uint32_t t, unsigned char* buffer, uint32_t length) {
    std::tm split{};
    const bool known = pf::UtcBreakdown(AdjustToOsBase(t), &split);  // no zone: t counts local seconds
    Format(known, split, true, buffer, length);
}

void AHwOsInfoWin::dtToDateStr(uint32_t t, unsigned char* buffer, uint32_t length) {
    std::tm local{};
    const bool known = pf::LocalBreakdown(AdjustToOsBase(t), &local);
    Format(known, local, false, buffer, length);
}

bool AHwOsInfoWin::SecsToGMTtm(uint32_t t, struct tm* tm) {
    std::tm utc{};
    if (!tm || !pf::UtcBreakdown(AdjustToOsBase(t), &utc)) return false;
    *tm = utc;
    return true;
}

uint32_t AHwOsInfoWin::GMTtmToSecs(struct tm* tm) {
    int64_t t = pf::WallClockSeconds();
    if (tm) {
        std::tm copy = *tm;
        t = pf::LocalToSeconds(&copy);
    }
    std::tm g{};
    if (!pf::UtcBreakdown(t, &g)) return static_cast<uint32_t>(t);
    std::tm asLocal = g;
    const uint32_t s = static_cast<uint32_t>(t + (t - pf::LocalToSeconds(&asLocal)));
    // When daylight saving put the answer off the time asked for, move it
    // back by the difference the zone made: an hour in most zones, half an
    // hour or two in some. s is broken down as it is: a count past the 1904
    // cut is still 1970-based here.
    std::tm c{};
    if (!tm || !pf::UtcBreakdown(s, &c)) return s;
    return static_cast<uint32_t>(s + (CalendarSeconds(*tm) - CalendarSeconds(c)));
}

uint32_t AHwOsInfoWin::AdjustToOsBase(uint32_t t) { return t > k1904Offset ? t - k1904Offset : t; }

void AHwOsInfoWin::CheckSystemTime() {
    const int64_t now = pf::WallClockSeconds();
    if (now >= BuildDaySeconds() && now <= static_cast<int64_t>(k1904Offset)) return;
    std::string message = UserText(
        "Your System calendar and clock need\nto be set to the current date and time\nor problems may "
        "result.");
    std::string button = UserText("OK");
    char source[] = "AHwOsInfoWin.cpp";
    UIdialog(message.data(), button.data(), 1, kUIiconNone, nullptr, true, source);
}
