// Entry points of the ELOG event-logging interface. This library records no
// ELOG events: each entry point does only what its comment says. (Unrelated
// to the event-log file LogFile.) Also the per-thread times record.
#pragma once

#include <cstdint>

#include "ovcore/base/Export.h"

OVCORE_API_BEGIN

/// Clears the 7 per-subsystem switches. Raises nothing.
void CoreLog_Init(bool, bool);
/// True when subsystem is 0 to 6 and its switch is set; nothing sets one, so
/// always false. Raises nothing, writes nothing.
bool CoreLogIsSubSysLogging(int16_t subsystem);
/// Does nothing (the switch stays clear). Raises nothing.
void CoreLogSetSubSysLogging(int16_t subsystem, bool on);

// The definitions below all answer false: nothing is defined. None of them
// raises or writes anything.

/// Answers false.
bool CoreLogDefineEvent(int event, const char* name, const char* format);
/// Answers false.
bool CoreLogDefineState(int state, int value, const char* name);
/// Answers false and leaves *buffer untouched.
bool CoreLogInitBuffer(const char* name, const char* path, void** buffer, int32_t size);
/// Answers false.
bool CoreLogDefineEventAsThreadCreationTime(int event, const char* name);
/// Answers false.
bool CoreLogDefineEventAsThreadExitTime(int event, const char* name);
/// Answers false.
bool CoreLogDefineEventAsThreadKernelTime(int event, const char* name);
/// Answers false.
bool CoreLogDefineEventAsThreadUserTime(int event, const char* name);

// No event is recorded: these do nothing, raise nothing and write nothing.

/// Does nothing.
void CoreLog_FlushBuffers(void* buffer);
/// Does nothing.
void CoreLogLong(int16_t subsystem, int event, int32_t value, void* buffer);
/// Does nothing.
void CoreLogDouble(int16_t subsystem, int event, double value, void* buffer);
/// Does nothing.
void CoreLogString(int16_t subsystem, int event, char* text, void* buffer);

/// Prints "\n CoreLog not available... no ELOG\n" through dprintf. Raises
/// only what the installed printf routine raises.
void CoreLog_LogTestEvents();

/// The creation, exit, kernel and user times of a thread (unsigned 32-bit
/// each, 0 after construction). Plain data: no base, nothing virtual, and
/// assignment copies all four fields. Nothing here raises.
class ThreadTimes {
public:
    /// Store or answer their field.
    void SetCreationTime(uint32_t t) { creationTime = t; }
    uint32_t GetCreationTime() const { return creationTime; }
    void SetExitTime(uint32_t t) { exitTime = t; }
    uint32_t GetExitTime() const { return exitTime; }
    void SetKernelTime(uint32_t t) { kernelTime = t; }
    void SetUserTime(uint32_t t) { userTime = t; }

    /// Zeroes all four fields.
    void ClearAllTimes();
    /// Answers now - kernelTime (wrapping) and stores now in kernelTime.
    uint32_t GetElapsedKernelTime(uint32_t now);
    /// Answers now - userTime (wrapping) and stores now in userTime.
    uint32_t GetElapsedUserTime(uint32_t now);

private:
    uint32_t creationTime = 0;
    uint32_t exitTime = 0;
    uint32_t kernelTime = 0;
    uint32_t userTime = 0;
};

static_assert(sizeof(ThreadTimes) == 16, "ThreadTimes is four 32-bit fields");

OVCORE_API_END
