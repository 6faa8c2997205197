// Hardware and OS information: the one object's life, the facts against the
// platform's (and a table of faked ones), the 1904 base, the printed forms,
// UTC conversions at daylight-saving changes in two zones, and the clock
// check.
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ovcore/os/AHwOsInfo.h"
#include "ovcore/os/AHwOsInfoWin.h"
#include "ovcore/platform/SystemFacts.h"
#include "ovcore/platform/SystemMemory.h"
#include "ovcore/runtime/UIThreadSafeInstalls.h"

#include "FakeTime.h"
#include "TestSupport.h"

namespace {
namespace OVTEST_FILE {

namespace pf = ovcore::platform;

// US Eastern and Central European rules as POSIX TZ strings (no zone files).
constexpr const char* kEastern = "EST5EDT,M3.2.0,M11.1.0";
constexpr const char* kCentral = "CET-1CEST,M3.5.0,M10.5.0/3";

class HwOsInfo : public ::testing::Test {
protected:
    void SetUp() override {
        ovtest::BringUpMemory();
        AHwOsInfo::MakeHwOsInfo();
        info = AHwOsInfo::GetHwOsInfo();
    }
    void TearDown() override { AHwOsInfo::DeleteHwOsInfo(AHwOsInfo::GetHwOsInfo()); }
    void Zone(const char* tz) { tz_.Set(tz); }
    std::string Str(uint32_t t, bool dateOnly = false) {
        unsigned char buffer[32] = "";
        if (dateOnly)
            info->dtToDateStr(t, buffer, sizeof buffer);
        else
            info->dtToStr(t, buffer, sizeof buffer);
        return reinterpret_cast<char*>(buffer);
    }
    AHwOsInfo* info = nullptr;
    ovtest::ScopedEnv tz_{"TZ"};
};

TEST_F(HwOsInfo, OneObjectFromMakeToDelete) {
    ASSERT_NE(info, nullptr);
    AHwOsInfo::MakeHwOsInfo();
    EXPECT_EQ(AHwOsInfo::GetHwOsInfo(), info);
    AHwOsInfo::DeleteHwOsInfo(info);
    EXPECT_EQ(AHwOsInfo::GetHwOsInfo(), nullptr);
    AHwOsInfo::DeleteHwOsInfo(nullptr);
    AHwOsInfo::MakeHwOsInfo();
    info = AHwOsInfo::GetHwOsInfo();
    ASSERT_NE(info, nullptr);
    EXPECT_TRUE(info->IsInstanceOf("AHwOsInfoWin"));
    EXPECT_GT(info->GetSystemTimeSecs(), 1600000000u);
}

TEST_F(HwOsInfo, FactsAreThePlatformsAsTheSystemWouldGiveThem) {
    EXPECT_TRUE(info->has32BitAddressing() && info->hasVirtualMem() && info->hasAppleEvents());
    EXPECT_TRUE(info->hasColorQD() && info->hasThreads());
    EXPECT_FALSE(info->hasProcessMgr() || info->hasQuickTime() || info->hasTSMTE() || info->hasDragMgr());
    EXPECT_FALSE(info->hasSystemWideAppearance());
    EXPECT_EQ(info->GetOsId(), 2);
    pf::OsVersionFacts os;
    ASSERT_TRUE(pf::ReadOsVersionFacts(&os));
    EXPECT_EQ(info->GetOsMajorVersion(), os.major);
    EXPECT_EQ(info->GetOsMinorVersion(), os.minor);
    char text[128];
    info->GetOsInformationString(text);
    EXPECT_EQ(text, os.text.substr(0, 127));
    pf::SystemMemoryFigures memory;
    pf::ReadSystemMemory(&memory);
    EXPECT_EQ(info->GetPhysicalMemorySize(), static_cast<int32_t>(memory.totalPhys >> 20));
    EXPECT_GT(info->GetVirtualMemorySize(), 0);
    EXPECT_EQ(info->GetDiskCacheSize(), 0);
}

pf::ProcessorFacts gCpu;
void FakeCpu(pf::ProcessorFacts* out) { *out = gCpu; }
bool NoVersion(pf::OsVersionFacts*) { return false; }

TEST_F(HwOsInfo, ProcessorCodesAndAConsumerSystem) {
    AHwOsInfo::DeleteHwOsInfo(info);
    const pf::SystemFactsCalls fake{&FakeCpu, &NoVersion};
    pf::ScopedProvider faked(pf::SystemFactsProvider(), fake);
    const struct {
        uint16_t architecture, level;
        int32_t code;
    } kRows[] = {{0, 3, 6},  {0, 4, 7},  {0, 5, 9},  {0, 6, 9},  {0, 0x17, 1},
                 {1, 0, 10}, {2, 0, 11}, {3, 0, 12}, {12, 0, 1}, {0xFFFF, 0, 1}};
    for (const auto& row : kRows) {
        gCpu = {row.architecture, row.level};
        AHwOsInfo::MakeHwOsInfo();
        info = AHwOsInfo::GetHwOsInfo();
        EXPECT_EQ(info->GetPlatformId(), row.code) << row.architecture << "/" << row.level;
        EXPECT_EQ(info->GetOsId(), 1);
        EXPECT_EQ(info->GetOsMajorVersion() | info->GetOsMinorVersion() | info->GetOsBuildNumber(), 0);
        char text[128] = "x";
        info->GetOsInformationString(text);
        EXPECT_STREQ(text, "");
        AHwOsInfo::DeleteHwOsInfo(info);
    }
    info = nullptr;
}

TEST_F(HwOsInfo, TheMacintoshBase) {
    EXPECT_EQ(info->AdjustToOsBase(2082844800u), 2082844800u);
    EXPECT_EQ(info->AdjustToOsBase(2082844801u), 1u);
    EXPECT_FALSE(AHwOsInfo::IsTime1904Based(2082844800u));
    EXPECT_TRUE(AHwOsInfo::IsTime1904Based(2082844801u));
    Zone("UTC0");
    EXPECT_EQ(Str(2082844800u + 86400u), "01/02/1970 00:00:00");  // read as 1904-based
}

TEST_F(HwOsInfo, PrintedFormsNeedTheirRoom) {
    Zone("UTC0");
    unsigned char buffer[32];
    std::memset(buffer, '#', sizeof buffer);
    info->dtToStr(1000000000u, buffer, 20);
    EXPECT_EQ(buffer[0], '#');
    info->dtToStr(1000000000u, buffer, 21);
    EXPECT_STREQ(reinterpret_cast<char*>(buffer), "09/09/2001 01:46:40");
    std::memset(buffer, '#', sizeof buffer);
    info->dtToDateStr(1000000000u, buffer, 11);
    EXPECT_EQ(buffer[0], '#');
    info->dtToDateStr(1000000000u, buffer, 12);
    EXPECT_STREQ(reinterpret_cast<char*>(buffer), "09/09/2001");

    Zone(kCentral);  // local seconds are shown as they are; UTC ones in the zone
    info->localTimeToStr(1000000000u, buffer, 21);
    EXPECT_STREQ(reinterpret_cast<char*>(buffer), "09/09/2001 01:46:40");
    info->GMTTimeToStr(1000000000u, buffer, 21);
    EXPECT_STREQ(reinterpret_cast<char*>(buffer), "09/09/2001 03:46:40");
    std::tm tm{};
    info->dtToCtm(1000000000u, &tm);
    EXPECT_EQ(tm.tm_hour, 3);
    EXPECT_EQ(tm.tm_isdst, 1);
}

TEST_F(HwOsInfo, LocalTimesAndUtcRoundTripsAtDaylightSavingChanges) {
    // The seconds of each change (UTC), from the zones' rules for 2024.
    const struct {
        const char* tz;
        uint32_t change;
        const char* before;
        const char* after;
    } kChanges[] = {
        {kEastern, 1710054000u, "03/10/2024 01:59:59", "03/10/2024 03:00:00"},  // 07:00 UTC
        {kEastern, 1730613600u, "11/03/2024 01:59:59", "11/03/2024 01:00:00"},  // 06:00 UTC
        {kCentral, 1711846800u, "03/31/2024 01:59:59", "03/31/2024 03:00:00"},  // 01:00 UTC
        {kCentral, 1729990800u, "10/27/2024 02:59:59", "10/27/2024 02:00:00"},  // 01:00 UTC
    };
    for (const auto& row : kChanges) {
        SCOPED_TRACE(::testing::Message() << row.tz << " " << row.change);
        Zone(row.tz);
        EXPECT_EQ(Str(row.change - 1), row.before);
        EXPECT_EQ(Str(row.change), row.after);
        // UTC breakdowns turn back into the same seconds, hour by hour
        // across the change.
        for (int64_t d = -3 * 3600; d <= 3 * 3600; d += 1800) {
            const uint32_t t = static_cast<uint32_t>(row.change + d);
            std::tm utc{};
            ASSERT_TRUE(info->SecsToGMTtm(t, &utc));
            EXPECT_EQ(info->GMTtmToSecs(&utc), t) << d;
        }
    }
}

// A UTC breakdown whose daylight-saving flag is unknown (-1) turns back into
// its seconds at the start of a month and of a year, and at midnights in the
// middle of a month (where only the day changes), in summer and in winter.
TEST_F(HwOsInfo, UtcTimesWithAnUnknownDaylightFlagAcrossMonthStarts) {
    // 2024-03-01, 2024-07-01, 2024-10-01, 2024-11-01, 2025-01-01, 2024-07-15
    // and 2024-01-15 at 00:00 UTC.
    const uint32_t kStarts[] = {1709251200u, 1719792000u, 1727740800u, 1730419200u,
                                1735689600u, 1721001600u, 1705276800u};
    for (const char* tz : {kEastern, kCentral, "UTC0"}) {
        Zone(tz);
        for (const uint32_t start : kStarts) {
            for (int64_t d = -3 * 3600; d <= 3 * 3600; d += 1800) {
                const uint32_t t = static_cast<uint32_t>(start + d);
                std::tm utc{};
                ASSERT_TRUE(info->SecsToGMTtm(t, &utc));
                utc.tm_isdst = -1;
                EXPECT_EQ(info->GMTtmToSecs(&utc), t) << tz << " " << start << " " << d;
            }
        }
    }
}

// Zones whose daylight saving is not one hour: Lord Howe moves by half an
// hour, Troll by two. A UTC breakdown with an unknown flag turns back into
// its seconds in summer, in winter and across each change.
TEST_F(HwOsInfo, UtcTimesWithAnUnknownDaylightFlagWhereTheShiftIsNotAnHour) {
    const struct {
        const char* tz;
        std::vector<uint32_t> times;
    } kZones[] = {
        // Lord Howe: +10:30, +11 from the first Sunday of October to the
        // first of April. 2024-01-15 and 2024-07-15 at 00:00 UTC, the end
        // (2024-04-06 15:00 UTC) and the start (2024-10-05 15:30 UTC).
        {"<+1030>-10:30<+11>-11,M10.1.0,M4.1.0", {1705276800u, 1721001600u, 1712415600u, 1728142200u}},
        // Troll: +00, +02 from the last Sunday of March 01:00 UTC to the last
        // of October. The same midnights, the start and the end.
        {"<+00>0<+02>-2,M3.5.0/1,M10.5.0/3", {1705276800u, 1721001600u, 1711846800u, 1729990800u}},
    };
    for (const auto& zone : kZones) {
        Zone(zone.tz);
        for (const uint32_t at : zone.times) {
            for (int64_t d = -3 * 3600; d <= 3 * 3600; d += 900) {
                const uint32_t t = static_cast<uint32_t>(at + d);
                std::tm utc{};
                ASSERT_TRUE(info->SecsToGMTtm(t, &utc));
                utc.tm_isdst = -1;
                EXPECT_EQ(info->GMTtmToSecs(&utc), t) << zone.tz << " " << at << " " << d;
            }
        }
    }
}

int gDialogs = 0;
std::string gMessage;
int16_t CountDialog(char* msg, char* buttons, int16_t, UIicon_t, char*, unsigned char, char* file) {
    ++gDialogs;
    gMessage = ovtest::Cat({msg, "|", buttons, "|", file});
    return 1;
}

TEST_F(HwOsInfo, TheClockCheckWarnsBeforeTheBuildAndPastThe1904Cut) {
    Zone("UTC0");
    const ovtest::FixedWallClock clock(0);
    UIDialogProc saved = InstallUIdialog(CountDialog);
    const struct {
        int64_t now;
        int dialogs;
    } kRows[] = {
        {915148800 - 1, 1},                             // 1998
        {1262304000, 1},                                // 2010: long before this library was built
        {static_cast<int64_t>(std::time(nullptr)), 0},  // today
        {2082844800, 0},                                // the last second that reads as 1970-based
        {2082844801, 1},
    };
    for (const auto& row : kRows) {
        ovtest::FixedWallClock::Set(row.now);
        gDialogs = 0;
        info->CheckSystemTime();
        EXPECT_EQ(gDialogs, row.dialogs) << row.now;
    }
    InstallUIdialog(saved);
    EXPECT_EQ(gMessage,
              "Your System calendar and clock need\nto be set to the current date and time\nor problems may "
              "result.|OK|AHwOsInfoWin.cpp");
}

}  // namespace OVTEST_FILE
}  // namespace
