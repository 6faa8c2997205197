// The process-wide record of facts about the machine and the operating
// system (feature flags carried over from the Macintosh, the processor, the
// system's version and memory sizes), with time services in system terms.
// The host makes it once with MakeHwOsInfo and deletes it at teardown; any
// thread may read it in between.
//
// Times are unsigned 32-bit counts of seconds since 1970-01-01 UTC. A count
// above 2082844800 (0x7C25B080, the seconds from 1904 to 1970) is taken to
// count from 1904 (the Macintosh base) and is moved to 1970 first; so real
// times after 2036-02-06 06:28:16 UTC read as 1904-based ones.
#pragma once

#include <cstdint>
#include <cstring>
#include <ctime>

#include "ovcore/base/Export.h"
#include "ovcore/object/AObject.h"

OVCORE_API_BEGIN

class AHwOsInfo : public AObject {
public:
    OV_DECLARE_CLASS(AHwOsInfo, AObject)

    /// Makes the current object (an AHwOsInfoWin) unless one exists. Raises
    /// "MEM_OUT_OF_MEMORY".
    static void MakeHwOsInfo();
    /// The current object; null before MakeHwOsInfo.
    static AHwOsInfo* GetHwOsInfo();
    /// Forgets `info` when it is the current object and destroys it (null is
    /// ignored). Raises what its Dispose raises.
    static void DeleteHwOsInfo(AHwOsInfo* info);

    bool has32BitAddressing() const { return i32BitAddressing; }
    bool hasVirtualMem() const { return iVirtualMem; }
    bool hasAppleEvents() const { return iAppleEvents; }
    bool hasProcessMgr() const { return iProcessMgr; }
    bool hasQuickTime() const { return iQuickTime; }
    bool hasColorQD() const { return iColorQD; }
    bool hasTSMTE() const { return iTSMTE; }
    bool hasThreads() const { return iThreads; }
    bool hasDragMgr() const { return iDragMgr; }
    bool hasSystemWideAppearance() const { return iSystemWideAppearance; }
    /// Clears hasTSMTE.
    void hasNoTSMTE() { iTSMTE = false; }

    int32_t GetPlatformId() const { return iPlatformId; }
    int32_t GetOsId() const { return iOsId; }
    int32_t GetOsMajorVersion() const { return iOsMajorVersion; }
    int32_t GetOsMinorVersion() const { return iOsMinorVersion; }
    int32_t GetOsBuildNumber() const { return iOsBuildNumber; }
    int32_t GetPhysicalMemorySize() const { return iPhysicalMemoryMB; }
    int32_t GetVirtualMemorySize() const { return iVirtualMemoryMB; }
    int32_t GetDiskCacheSize() const { return iDiskCacheSize; }
    /// Copies the system text with its NUL into buffer (128 bytes); nothing
    /// for a null buffer.
    void GetOsInformationString(char* buffer) const;

    /// True when t > 2082844800 (a 1904-based count).
    static bool IsTime1904Based(uint32_t t) { return t > 2082844800u; }
    /// Stores the current calendar time through t.
    static void dateTime(uint32_t* t);

    /// Seconds since 1970 now.
    virtual uint32_t GetSystemTimeSecs() = 0;
    /// Milliseconds since the system started.
    virtual uint32_t GetSystemTickCount() = 0;
    /// The local breakdown of t into *tm; *tm unchanged when it cannot be had.
    virtual void dtToCtm(uint32_t t, struct tm* tm) = 0;
    /// Writes t in local time as "MM/DD/YYYY hh:mm:ss" with its NUL (20
    /// bytes); nothing with length < 21; "??/??/???? ??:??:??" when t cannot
    /// be broken down.
    virtual void dtToStr(uint32_t t, unsigned char* buffer, uint32_t length) = 0;
    /// As dtToStr (t counts UTC seconds and is shown in local time).
    virtual void GMTTimeToStr(uint32_t t, unsigned char* buffer, uint32_t length) = 0;
    /// The UTC calendar time *tm as seconds since 1970; null is now.
    virtual uint32_t GMTtmToSecs(struct tm* tm) = 0;
    /// The UTC breakdown of t into *tm; false, *tm unchanged, when it cannot
    /// be had.
    virtual bool SecsToGMTtm(uint32_t t, struct tm* tm) = 0;
    /// As dtToStr without zone conversion (t counts local seconds).
    virtual void localTimeToStr(uint32_t t, unsigned char* buffer, uint32_t length) = 0;
    /// t - 2082844800 when t > 2082844800, else t.
    virtual uint32_t AdjustToOsBase(uint32_t t) = 0;
    /// Writes the local date of t as "MM/DD/YYYY" with its NUL; nothing with
    /// length < 12; "??/??/????" when t cannot be broken down.
    virtual void dtToDateStr(uint32_t t, unsigned char* buffer, uint32_t length) = 0;
    /// Shows the calling thread's dialog when the clock looks wrong.
    virtual void CheckSystemTime() = 0;

protected:
    AHwOsInfo() = default;
    AHwOsInfo(const AHwOsInfo&) = default;
    AHwOsInfo& operator=(const AHwOsInfo&) = default;
    ~AHwOsInfo() noexcept(false) override;

    bool i32BitAddressing = true;
    bool iVirtualMem = true;
    bool iAppleEvents = false;
    bool iProcessMgr = false;
    bool iQuickTime = true;
    bool iColorQD = true;
    bool iTSMTE = false;
    bool iThreads = true;
    bool iDragMgr = false;
    bool iSystemWideAppearance = false;
    int32_t iPlatformId = 1;
    int32_t iOsId = 1;
    int32_t iOsMajorVersion = 0;
    int32_t iOsMinorVersion = 0;
    int32_t iOsBuildNumber = 0;
    int32_t iPhysicalMemoryMB = 0;
    int32_t iVirtualMemoryMB = 0;
    char iOsInformation[128] = "";
    int32_t iDiskCacheSize = 0;

private:
    static AHwOsInfo* sCurrent;
};

OVCORE_API_END
