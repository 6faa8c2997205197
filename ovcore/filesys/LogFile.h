// The event log: one process-wide text file, EVENTLOG.LOG in the error-report
// directory, to which the library and its host append one time-stamped,
// tagged line per event. The host makes the one LogFile at start-up (after
// SetErrorReportDirectory) and destroys it at shutdown; until then WriteLog
// does nothing, so every caller may log unconditionally.
#pragma once

#include <cstdio>
#include <string>

#include "ovcore/base/Export.h"

OVCORE_API_BEGIN

class ADirLocator;
class AFileLocator;

class LogFile {
public:
    /// Opens EVENTLOG.LOG ("a+") in the error-report directory, creating the
    /// directory when missing, and trims a log of 102,400 bytes or more to its
    /// newer half. Raises "LogFile - log object already exists" while a log is
    /// open, and the disk XErrors of creating the directory. Without a
    /// directory (fatal assertion "sErrorDir != NULL") or when the file cannot
    /// be opened, no log is open and nothing is raised.
    LogFile();
    /// Closes the log; a new LogFile may be made afterwards. Raises nothing.
    ~LogFile();

    // A copy would close the one log when it is destroyed.
    LogFile(const LogFile&) = delete;
    /// Copies the fields; opens and closes nothing.
    LogFile& operator=(const LogFile&) = default;

    /// Appends "<%Y%m%d%H%M%S> <tag as %-10.10s> <text>\n": at most 1,022 bytes
    /// of the text, a line feed as '|', any other byte outside 0x20..0x7E as
    /// '@'. One write and a flush per line; safe from any thread. Does nothing
    /// while no log is open. Raises nothing: a line the disk cannot take (a
    /// full disk) is lost without a word; the log is cut back to the lines
    /// before it, so no part of it stays.
    static void WriteLog(const char* tag, const char* text);

private:
    // Finds the folder (made when missing), opens the log and trims it.
    // Answers the open log, the caller's to close, or null when there is no
    // folder or the log cannot be opened. Raises the folder's disk errors.
    std::FILE* OpenLog();
    // Closes the open log, if any, and takes the fatal path's hook back.
    static void CloseLog();

    static std::FILE* logFile;

    std::string logPath;
    ADirLocator* logDir = nullptr;  // the host's; not owned
    std::string logName;
};

OVCORE_API_END
