/*
 * Keeps one process-wide record in sCurrent, made at most once as an AHwOsInfoWin until deleted,
 * and copies out its system text.
 */
#include "ovcore/os/AHwOsInfo.h"

#include <algorithm>

#include "ovcore/os/AHwOsInfoWin.h"
#include "ovcore/platform/Time.h"

AHwOsInfo* AHwOsInfo::sCurrent = nullptr;

AHwOsInfo::~AHwOsInfo() noexcept(false) = default;

void AHwOsInfo::MakeHwOsInfo() {
    if (!sCurrent) sCurrent = AHwOsInfoWin::MakeHwOsInfoWin();
}

AHwOsInfo* AHwOsInfo::GetHwOsInfo() { return sCurrent; }

void AHwOsInfo::DeleteHwOsInfo(AHwOsInfo* info) {
    // Cleared before Dispose, so GetHwOsInfo does not answer a dying object.
    if (info == sCurrent) sCurrent = nullptr;
    if (info) info->Dispose();
}

void AHwOsInfo::GetOsInformationString(char* buffer) const {
    if (!buffer) return;
    // Stops at byte 127, so even unterminated text leaves room for the NUL.
    const char* end = std::find(iOsInformation, iOsInformation + sizeof iOsInformation - 1, '\0');
    const size_t length = static_cast<size_t>(end - iOsInformation);
    std::memcpy(buffer, iOsInformation, length);
    buffer[length] = '\0';
}

void AHwOsInfo::dateTime(uint32_t* t) {
    if (t) *t = static_cast<uint32_t>(ovcore::platform::WallClockSeconds());
}
