// The one implementation of AHwOsInfo: facts from the platform (processor
// family, the system's version, memory sizes), times in the C library's zone
// rules.
#pragma once

#include "ovcore/base/Export.h"
#include "ovcore/os/AHwOsInfo.h"

OVCORE_API_BEGIN

class AHwOsInfoWin : public AHwOsInfo {
public:
    OV_DECLARE_CLASS(AHwOsInfoWin, AHwOsInfo)

    /// The object made before, or a new one (kept). Raises
    /// "MEM_OUT_OF_MEMORY".
    static AHwOsInfoWin* MakeHwOsInfoWin();

    uint32_t GetSystemTimeSecs() override;
    uint32_t GetSystemTickCount() override;
    void dtToCtm(uint32_t t, struct tm* tm) override;
    void dtToStr(uint32_t t, unsigned char* buffer, uint32_t length) override;
    void GMTTimeToStr(uint32_t t, unsigned char* buffer, uint32_t length) override;
    uint32_t GMTtmToSecs(struct tm* tm) override;
    bool SecsToGMTtm(uint32_t t, struct tm* tm) override;
    void localTimeToStr(uint32_t t, unsigned char* buffer, uint32_t length) override;
    uint32_t AdjustToOsBase(uint32_t t) override;
    void dtToDateStr(uint32_t t, unsigned char* buffer, uint32_t length) override;
    /// Shows "Your System calendar and clock need\nto be set to the current
    /// date and time\nor problems may result." with the button "OK" (both
    /// through the user-text routine) when the local clock is before the
    /// library was built or past 2036-02-06 06:28:16 UTC, where times start
    /// to read as 1904-based. Raises what the dialog routine raises.
    void CheckSystemTime() override;

protected:
    /// Reads the facts (see the class banner). Raises nothing of its own.
    AHwOsInfoWin();
    AHwOsInfoWin(const AHwOsInfoWin&) = default;
    AHwOsInfoWin& operator=(const AHwOsInfoWin&) = default;
    ~AHwOsInfoWin() noexcept(false) override;

private:
    static AHwOsInfoWin* sMade;
};

OVCORE_API_END
