#include "ovcore/filesys/LogFile.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <span>
#include <string_view>
#include <utility>

#include "ovcore/ThreadAnnotations.h"
#include "ovcore/base/ScopeExit.h"
#include "ovcore/filesys/ADirLocator.h"
#include "ovcore/filesys/AFileLocator.h"
#include "ovcore/filesys/ErrorReportDirectory.h"
#include "ovcore/platform/Files.h"
#include "ovcore/platform/LastError.h"
#include "ovcore/platform/Time.h"
#include "ovcore/runtime/RuntimeHooks.h"
#include "ovcore/runtime/XError.h"

std::FILE* LogFile::logFile = nullptr;

namespace {

constexpr const char* kLogName = "EVENTLOG.LOG";
constexpr long kTrimSize = 102400;   // a log this long is trimmed when opened
constexpr long kTrimOffset = 51200;  // and keeps what follows this offset
constexpr int kLinesToSearch = 15;   // lines searched for a "Startup" line
constexpr int kPiece = 1024;         // fgets buffer: 1,023 characters a read
constexpr size_t kMaxText = 1022;

using LogMutex = ovcore::detail::CountedLock<std::recursive_mutex>;

// Guards logFile and sOpening. Counted by the host-call door; nothing under
// it raises or calls host code. Recursive so that a fatal path reaching the
// log from under it still logs. Never destroyed, so that a fatal error
// during exit can still log.
LogMutex& LogLock() {
    static auto* lock = new LogMutex;
    return *lock;
}

// A constructor is opening the log: its work (the folder, the trim) runs
// outside the lock, since it may raise, and a second log is refused meanwhile.
bool sOpening = false;

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

std::string FullPath(const AFileLocator& locator) {
    char path[1024];
    return locator.GetFullPath(path, sizeof path);
}

// Words are separated by blanks; the line end ends the last one.
bool SecondWordIs(std::string_view line, std::string_view word) {
    size_t first = line.find_first_not_of(' ');
    size_t gap = line.find(' ', first);
    size_t second = line.find_first_not_of(' ', gap);
    if (first == line.npos || gap == line.npos || second == line.npos) return false;
    size_t end = line.find_first_of(" \r\n", second);
    return line.substr(second, end == line.npos ? line.npos : end - second) == word;
}

// Writes `line` and the rest of `log` to the log's replacement; false on
// any error.
bool WriteKeptPart(std::FILE* log, std::string_view line, ovcore::platform::FileReplacer& out) {
    if (out.Write(std::as_bytes(std::span(line))) != ovcore::platform::kErrorSuccess) return false;
    char buffer[8192];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, log)) > 0)
        if (out.Write(std::as_bytes(std::span(buffer, n))) != ovcore::platform::kErrorSuccess) return false;
    return !std::ferror(log);
}

// Reads up to the line the kept part starts with, into `line`: the first
// "Startup" line among the 15 lines read after byte 51,200, or the 15th of
// them. Answers false when the log is too short or cannot be read.
bool FindKeptStart(std::FILE* log, char (&line)[kPiece]) {
    if (std::fseek(log, 0, SEEK_END) != 0) return false;
    if (std::ftell(log) < kTrimSize) return false;  // also when the size cannot be read

    if (std::fseek(log, kTrimOffset, SEEK_SET) != 0) return false;
    if (!std::fgets(line, sizeof line, log)) return false;  // the line the cut falls in
    for (int read = 1;; ++read) {
        if (!std::fgets(line, sizeof line, log)) return false;
        if (read == kLinesToSearch || SecondWordIs(line, "Startup")) return true;
    }
}

// Keeps about the newer half of a log of 102,400 bytes or more, starting at
// the first "Startup" line among the 15 lines read after byte 51,200 (or the
// 15th of them; a line over 1,023 characters counts as several). The kept
// part replaces the log whole (FileReplacer: its mode and a link to it are
// kept), handed over open, so a failure anywhere leaves the log as it was and
// `log` its stream. Answers the trimmed log opened "a+", or null when the log
// stays as it is.
FilePtr Trim(std::FILE* log, const std::string& logPath) {
    char line[kPiece];
    if (!FindKeptStart(log, line)) return nullptr;
    ovcore::platform::FileReplacer out;
    if (out.Open(logPath, ovcore::platform::kReplaceExisting | ovcore::platform::kReplaceKeepOpen) !=
            ovcore::platform::kErrorSuccess ||
        !WriteKeptPart(log, line, out))
        return nullptr;
    return FilePtr(out.CommitAsStream());
}

}  // namespace

LogFile::LogFile() {
    bool refused = false;
    {
        std::lock_guard<LogMutex> lock(LogLock());
        refused = logFile || sOpening;
        if (!refused) sOpening = true;
    }
    if (refused) {
        +XError("LogFile - log object already exists", 0);  // with the lock given back
        return;
    }
    ovcore::ScopeExit opened([] {
        std::lock_guard<LogMutex> lock(LogLock());
        sOpening = false;
    });
    FilePtr file(OpenLog());
    if (!file) return;
    std::lock_guard<LogMutex> lock(LogLock());
    logFile = file.release();
    // The fatal path writes its entry through the runtime's hook.
    SetEventLogHook(&LogFile::WriteLog);
}

std::FILE* LogFile::OpenLog() {
    logDir = GetErrorReportDirectory();
    if (!logDir) return nullptr;
    if (!logDir->Exists()) logDir->Create(0);

    logName = kLogName;
    FileLocatorPtr locator(AFileLocator::New());
    if (!locator) return nullptr;
    logPath = FullPath(*logDir->GetFile(logName.c_str(), locator.get()));

    FilePtr file(ovcore::platform::OpenFile(logPath, "a+"));
    if (!file) return nullptr;
    if (FilePtr trimmed = Trim(file.get(), logPath)) file = std::move(trimmed);
    std::fseek(file.get(), 0, SEEK_END);  // reading may be followed by writing only after a seek
    return file.release();
}

LogFile::~LogFile() {
    std::lock_guard<LogMutex> lock(LogLock());
    CloseLog();
}

void LogFile::CloseLog() {
    if (!logFile) return;
    SetEventLogHook(nullptr);
    std::fclose(logFile);
    logFile = nullptr;
}

void LogFile::WriteLog(const char* tag, const char* text) {
    std::lock_guard<LogMutex> lock(LogLock());
    if (!logFile) return;

    char stamp[15] = "";
    std::tm local{};
    if (ovcore::platform::LocalBreakdownNow(&local))
        std::strftime(stamp, sizeof stamp, "%Y%m%d%H%M%S", &local);

    // The whole line is made first and written in one call, so that lines of
    // different threads never interleave. No heap: the fatal path logs too.
    char line[sizeof stamp + 12 + kMaxText + 1];
    int head = std::snprintf(line, sizeof line, "%s %-10.10s ", stamp, tag ? tag : "");
    if (head < 0) return;
    size_t length = static_cast<size_t>(head);
    size_t count = text ? strnlen(text, kMaxText) : 0;
    for (size_t i = 0; i < count; ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        line[length++] = c == '\n' ? '|' : (c < 0x20 || c > 0x7E) ? '@' : static_cast<char>(c);
    }
    line[length++] = '\n';
    // A line that cannot be written whole (a full disk) is taken back, so
    // that the log never holds part of a line, nor a part the next entry's
    // flush would add in front of its own.
    (void)ovcore::platform::AppendWhole(logFile, std::string_view(line, length));
}
