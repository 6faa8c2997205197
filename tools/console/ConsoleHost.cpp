#include "ConsoleHost.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <clocale>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <locale.h>
#include <span>
#include <sstream>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <editline/readline.h>

#include "ovcore/base/internal/Sanitizers.h"
#include "ovcore/init/ObjectSystemClassInit.h"
#include "ovcore/ovcore.h"
#include "ovcore/platform/Files.h"
#include "ovcore/platform/LastError.h"
#include "ovcore/quelt/CallDef.h"
#include "ovcore/quelt/CommandTable.h"
#include "ovcore/quelt/Quelt.h"
#include "ovcore/quelt/QueltScript.h"
#include "ovcore/quelt/commands/ComponentCommands.h"
#include "ovcore/selftest/SelfTestCommands.h"

namespace ovconsole {
namespace {

std::FILE* gIn = stdin;
std::FILE* gOut = stdout;
bool gInteractive = false;
bool gQuit = false;
bool gBroughtUp = false;
int gLastDecile = -1;  // of the progress shown on a line of its own
int gOutError = 0;     // errno of the first flush of gOut that failed

// Every flush of the output goes here, so that the first failure's reason
// is kept for the end of the run.
void FlushOut() {
    if (std::fflush(gOut) != 0 && gOutError == 0) gOutError = errno ? errno : EIO;
}

__attribute__((format(printf, 1, 0))) int ConsolePrintf(const char* format, va_list args) {
    const int n = std::vfprintf(gOut, format, args);
    FlushOut();
    return n;
}

#if OVCORE_ASAN
// The C library's newlocale keeps the list it splits LOCPATH into (set where
// the tests run) out of reach; its frames stop at the list's builder, so
// LeakSanitizer is told to pass over that (named __argz_add_sep by g++'s
// runtime, argz_add_sep by clang's: a suppression matches a part of a name).
extern "C" const char* __lsan_default_suppressions();
extern "C" __attribute__((visibility("default"), used)) const char* __lsan_default_suppressions() {
    return "leak:argz_add_sep\n";
}
#endif

// The line editor decodes and echoes what is typed by the thread's
// character type: while it reads a line, that of the user's environment
// (LC_CTYPE), so that letters beyond ASCII are kept. Everything else the
// console and the library do (number text, case, output) stays in the C
// locale.
class TypedInputLocale {
public:
    TypedInputLocale() {
        if (const locale_t typed = Typed().locale) outer_ = uselocale(typed);
    }
    ~TypedInputLocale() {
        if (outer_) uselocale(outer_);
    }
    TypedInputLocale(const TypedInputLocale&) = delete;
    TypedInputLocale& operator=(const TypedInputLocale&) = delete;

private:
    struct Owned {
        // Null when the environment names no locale the host has.
        locale_t locale = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(nullptr));
        Owned() = default;
        Owned(const Owned&) = delete;
        Owned& operator=(const Owned&) = delete;
        ~Owned() {
            if (locale) freelocale(locale);
        }
    };
    static const Owned& Typed() {
        static const Owned owned;
        return owned;
    }
    locale_t outer_ = nullptr;
};

// One line of input without its line end; false at the end of the input.
bool ReadReply(const char* prompt, std::string* line) {
    if (gInteractive && gIn == stdin) {
        const TypedInputLocale typing;
        char* text = readline(prompt);
        if (!text) return false;
        *line = text;
        std::free(text);
        return true;
    }
    std::fputs(prompt, gOut);
    FlushOut();
    line->clear();
    int c;
    while ((c = std::fgetc(gIn)) != EOF && c != '\n') line->push_back(static_cast<char>(c));
    if (c == EOF && std::ferror(gIn)) {
        std::clearerr(gIn);  // a read that Ctrl-C ended: the input goes on
        line->clear();
        std::fputc('\n', gOut);
        return false;
    }
    if (c == EOF && line->empty()) {
        std::fputc('\n', gOut);
        return false;
    }
    if (!line->empty() && line->back() == '\r') line->pop_back();
    if (!gInteractive) std::fprintf(gOut, "%s\n", line->c_str());  // the reply shows in a transcript
    return true;
}

std::vector<std::string> SplitButtons(const char* buttons) {
    std::vector<std::string> out;
    std::string text = buttons ? buttons : "";
    size_t start = 0;
    for (;;) {
        const size_t bar = text.find('|', start);
        out.push_back(text.substr(start, bar - start));
        if (bar == std::string::npos) break;
        start = bar + 1;
    }
    return out;
}

std::string Trimmed(const std::string& s) {
    size_t b = 0, e = s.size();
    while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
    return s.substr(b, e - b);
}

// The number of the button a reply names (from 1), or 0.
int ButtonOf(const std::string& reply, const std::vector<std::string>& names) {
    const std::string r = Trimmed(reply);
    if (r.empty()) return 1;
    char* end = nullptr;
    const long n = std::strtol(r.c_str(), &end, 10);
    if (*end == '\0') return n >= 1 && n <= static_cast<long>(names.size()) ? static_cast<int>(n) : 0;
    for (size_t i = 0; i < names.size(); ++i)
        if (strcasecmp(Trimmed(names[i]).c_str(), r.c_str()) == 0) return static_cast<int>(i) + 1;
    return 0;
}

unsigned char Waiting(unsigned char, int32_t) { return 0; }

void EndProgressLine() {
    if (gLastDecile >= 0 && gInteractive) std::fputc('\n', gOut);
    gLastDecile = -1;
    FlushOut();
}

// "quit" typed in a session leaves after its line; one a script runs also
// ends that script, which a loop would otherwise keep running.
void QuitCmd() {
    gQuit = true;
    QueltInterruptScript();
}

// Temporary files (LogCalls writes its log there) go to the host's temporary
// directory; a $TMPDIR no locator can hold is said, and /tmp serves instead,
// so the console still starts.
void SetUpTempDir() {
    DirLocatorPtr temp(ADirLocator::New());
    try {
        if (!GetSystemTempDirInfo(temp.get())) return;
    } catch (const XError& e) {
        const char* set = std::getenv("TMPDIR");
        std::fprintf(gOut,
                     "ovconsole: TMPDIR (%zu bytes) cannot name the temporary directory (%s); using /tmp\n",
                     set ? std::strlen(set) : 0u, e.GetCode() ? e.GetCode() : "?");
        temp->Set("C:\\tmp\\", "");
    }
    SetFSTempDir(temp.release());
}

constexpr CommandRow kHostCommands[] = {
    {"quit", nullptr, CommandHandler<QuitCmd>(), "Leave the console.", nullptr, {}},
};

// Tab completes the first word of a line from the registered command names.
std::vector<std::string> gMatches;

char* NextCommandName(const char* text, int state) {
    if (state == 0) {
        gMatches.clear();
        const size_t length = std::strlen(text);
        for (CallDef** def : CallDef::AllDefinitions()) {
            const char* name = (*def)->getName();
            if ((*def)->getReturnID() == 0 && strncasecmp(name, text, length) == 0)
                gMatches.emplace_back(name);
        }
        std::sort(gMatches.begin(), gMatches.end());
        gMatches.erase(std::unique(gMatches.begin(), gMatches.end()), gMatches.end());
    }
    const auto index = static_cast<size_t>(state);
    return index < gMatches.size() ? strdup(gMatches[index].c_str()) : nullptr;
}

char** CompleteLine(const char* text, int start, int) {
    return start == 0 ? rl_completion_matches(text, NextCommandName) : nullptr;
}

}  // namespace

void SetStreams(std::FILE* in, std::FILE* out) {
    gIn = in;
    gOut = out;
    gOutError = 0;
}

bool FinishOutput() {
    FlushOut();
    if (gOutError == 0 && !std::ferror(gOut)) return true;
    std::fprintf(stderr, "ovconsole: the output could not be written whole (%s)\n",
                 std::strerror(gOutError ? gOutError : EIO));
    return false;
}

void SetInteractive(bool on) { gInteractive = on; }

int16_t Dialog(char* msg, char* buttons, int16_t defbut, UIicon_t, char*, unsigned char, char*) {
    std::vector<std::string> names = SplitButtons(buttons);
    // The count the caller gives bounds the buttons shown (1 to 3).
    if (defbut >= 1 && static_cast<size_t>(defbut) < names.size()) names.resize(static_cast<size_t>(defbut));
    std::fprintf(gOut, "%s\n", msg ? msg : "");
    for (size_t i = 0; i < names.size(); ++i) std::fprintf(gOut, "  %zu) %s\n", i + 1, names[i].c_str());
    std::string reply;
    char prompt[64];
    std::snprintf(prompt, sizeof prompt, "reply [1-%zu]: ", names.size());
    while (ReadReply(prompt, &reply)) {
        if (const int chosen = ButtonOf(reply, names)) return static_cast<int16_t>(chosen);
        std::fprintf(gOut, "answer with a number from 1 to %zu or a button's text\n", names.size());
    }
    return 0;
}

void Message(char* msg, int16_t, int16_t) {
    EndProgressLine();
    std::fprintf(gOut, "[message] %s\n", msg ? msg : "");
    FlushOut();
}

unsigned char Therm(char* msg, int32_t soFar, int32_t total, unsigned char) {
    const int percent = total > 0 ? static_cast<int>(100LL * (soFar < 0 ? 0 : soFar) / total) : 100;
    const int decile = (percent > 100 ? 100 : percent) / 10;
    if (gInteractive) {
        std::fprintf(gOut, "\r[progress] %s %3d%%", msg ? msg : "", percent > 100 ? 100 : percent);
        gLastDecile = decile;
        if (percent >= 100) EndProgressLine();
    } else if (decile != gLastDecile) {
        std::fprintf(gOut, "[progress] %s %d%%\n", msg ? msg : "", decile * 10);
        gLastDecile = decile == 10 ? -1 : decile;
    }
    FlushOut();
    return 0;
}

void BringUp() {
    if (gBroughtUp) return;
    gBroughtUp = true;
    MBInit();
    ThreadContext::Initialize(ThreadContext::MultiThreaded);
    dbgInstallPrintf(ConsolePrintf);
    InstallUIrtns(Waiting, Therm, EndProgressLine, EndProgressLine);
    InstallUImsg(Message);
    InstallUIdialog(Dialog);
    OvMemInit();
    xSetLogFunc(nullptr);
    ADirLocator::SetManufacturer(nullptr);
    AFileLocator::SetManufacturer(nullptr);
    SetDefaultFileCreator(OvFourCC("TEXT"));  // new documents store it (the unit tests' choice)
    SetUpTempDir();
    ObjectSystemClassInit();
    CallDef::SetDeveloperMode(1);
    OvtInit();
    InitScriptCommands();
    QueltInitComponentCommands();
    SelfTestInitCommands();
    RegisterCommands(kHostCommands);
}

void PrintError(const XError& e) {
    EndProgressLine();
    if (!e.GetCode()) {
        std::fprintf(gOut, "Exception: (no code)\n");
        return;
    }
    char text[1024];
    for (int32_t level = e.GetTopLevel(); level >= 1; --level) {
        e.ExpandString(text, sizeof text, nullptr, level);
        std::fprintf(gOut, "%s\n", text);
    }
    if (e.GetTopLevel() < 1) std::fprintf(gOut, "Exception: %s\n", e.GetCode());
    FlushOut();
}

bool RunLine(const std::string& line) {
    std::vector<char> text(line.begin(), line.end());
    text.push_back('\0');
    try {
        DoCommand(text.data());
        return true;
    } catch (const XError& e) {
        PrintError(e);
    }
    return false;
}

namespace {

// A script given by its path: read here and run as a level of its own, as
// the search path's files are, so its control statements work.
bool RunScriptText(const char* path) {
    std::ifstream file(path, std::ios::binary);
    const std::string body((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if ((!file.good() && !file.eof()) || body.size() >= static_cast<size_t>(INT32_MAX)) {
        std::fprintf(gOut, "ovconsole: cannot read %s\n", path);
        return false;
    }
    const char* base = std::strrchr(path, '/');
    base = base ? base + 1 : path;
    Handle text = nullptr;
    scriptHdl record = nullptr;
    try {
        text = OvNewHandle(static_cast<int32_t>(body.size() + 1));
        std::memcpy(*text, body.data(), body.size());
        (*text)[body.size()] = '\0';
        record = reinterpret_cast<scriptHdl>(OvNewHandleClear(sizeof(scriptRec_t)));
        std::snprintf((*record)->scriptName, sizeof((*record)->scriptName), "%s", base);
        (*record)->scriptText = text;
        (*record)->len = static_cast<int32_t>(body.size());
        PushScript(record, 1);  // from here the level owns both
    } catch (const XError& e) {
        if (record) OvDisposeHandle(reinterpret_cast<Handle>(record));
        if (text) OvDisposeHandle(text);
        PrintError(e);
        return false;
    }
    try {
        RunScriptLevel();
    } catch (const XError& e) {
        PopScript();
        PrintError(e);
        return false;
    }
    PopScript();
    return true;
}

// Whether the path names something on disk: then it is the script, and only
// a regular file can be one (a directory or a device such as /dev/zero is
// refused with a message, not read).
bool IsOnDisk(const char* path) {
    struct stat st {};
    return stat(path, &st) == 0;
}

bool ReadableScriptFile(const char* path) {
    struct stat st {};
    if (stat(path, &st) != 0 || access(path, R_OK) != 0) {
        std::fprintf(gOut, "ovconsole: cannot read %s\n", path);
        return false;
    }
    if (S_ISDIR(st.st_mode)) {
        std::fprintf(gOut, "ovconsole: %s is a directory, not a script\n", path);
        return false;
    }
    if (!S_ISREG(st.st_mode) || st.st_size >= INT32_MAX) {
        std::fprintf(gOut, "ovconsole: %s is not a script file (not a regular file, or too large)\n", path);
        return false;
    }
    return true;
}

}  // namespace

bool RunScript(const char* pathOrName) {
    if (IsOnDisk(pathOrName)) return ReadableScriptFile(pathOrName) && RunScriptText(pathOrName);
    std::string name(pathOrName);
    if (!isQueltScript(name.data())) {
        std::fprintf(gOut, "ovconsole: no script %s (not a file, nor on the script search path)\n",
                     pathOrName);
        return false;
    }
    try {
        RunScriptFile(name.data());
        return true;
    } catch (const XError& e) {
        PrintError(e);
    }
    return false;
}

bool QuitRequested() { return gQuit; }

int PlainSession() {
    int status = 0;
    std::string line;
    while (!gQuit) {
        line.clear();
        int c;
        while ((c = std::fgetc(gIn)) != EOF && c != '\n') line.push_back(static_cast<char>(c));
        if (c == EOF && line.empty()) break;
        if (!RunLine(line)) status = 1;
    }
    return status;
}

// The lines the history file keeps, the newest: the file is rewritten after
// each line, so it must not grow with every session.
constexpr int kHistoryLines = 1000;

namespace {

// One history line as libedit's file holds it (strvis with VIS_WHITE, which
// its reading undoes): blanks, line ends, other unprintable bytes and the
// backslash escaped, so that every entry stays one line.
std::string HistoryFileLine(const char* line) {
    std::string out;
    for (const char* p = line; *p; ++p) {
        const auto c = static_cast<unsigned char>(*p);
        if (c == '\\') {
            out += "\\\\";
        } else if (c <= ' ' || c >= 0x7F) {
            char octal[5];
            std::snprintf(octal, sizeof octal, "\\%03o", c);
            out += octal;
        } else {
            out += static_cast<char>(c);
        }
    }
    out += '\n';
    return out;
}

// What a file is before a save, to tell after a failed one whether it kept
// its lines: the same file, size and change time.
struct FileMark {
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec changed{};
};
FileMark MarkOf(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return {};
    return {true, st.st_dev, st.st_ino, st.st_size, st.st_mtim};
}
bool Unchanged(const FileMark& a, const FileMark& b) {
    return a.exists == b.exists && a.device == b.device && a.inode == b.inode && a.size == b.size &&
           a.changed.tv_sec == b.changed.tv_sec && a.changed.tv_nsec == b.changed.tv_nsec;
}

}  // namespace

bool SaveHistory(const std::string& path) {
    namespace pf = ovcore::platform;
    std::string text = "_HiStOrY_V2_\n";  // libedit's file format
    for (int i = 0; i < history_length; ++i)
        if (HIST_ENTRY* entry = history_get(history_base + i)) text += HistoryFileLine(entry->line);
    // Replaced whole (written beside, renamed over): a write that fails (a
    // full disk) leaves the old file whole; the file keeps its mode and a
    // link its place. A device, and a file with a second hard link (whose
    // other name must see it too), are written in place: a failure cuts those.
    const FileMark before = MarkOf(path);
    pf::FileReplacer out;
    out.SetNewFileMode(0600);  // what its user typed: theirs alone
    if (out.Open(path, pf::kReplaceExisting) == pf::kErrorSuccess &&
        out.Write(std::as_bytes(std::span(text))) == pf::kErrorSuccess && out.Commit() == pf::kErrorSuccess)
        return true;
    if (!before.exists)
        std::fprintf(gOut, "ovconsole: the history file %s could not be written\n", path.c_str());
    else if (Unchanged(before, MarkOf(path)))
        std::fprintf(gOut,
                     "ovconsole: the history file %s could not be written; it keeps its earlier lines\n",
                     path.c_str());
    else
        std::fprintf(gOut,
                     "ovconsole: the history file %s could not be written whole; it was rewritten in place "
                     "(it has another name, or is no plain file) and has lost lines\n",
                     path.c_str());
    return false;
}

int EditingSession() {
    std::string history;
    if (const char* env = std::getenv("OVCONSOLE_HISTORY"))
        history = env;
    else if (const char* home = std::getenv("HOME"))
        history = std::string(home) + "/.ovconsole_history";
    {
        // The editor, made by the first of these calls, is set up in the
        // user's character type as well.
        const TypedInputLocale typing;
        using_history();
        clear_history();  // a second session in the process reads the file afresh
        stifle_history(kHistoryLines);
        rl_attempted_completion_function = CompleteLine;
        if (!history.empty()) read_history(history.c_str());
    }
    // Ctrl-C stops the running script or drops the line being typed, and
    // the prompt comes back; Ctrl-D (the end of the input) or quit leaves.
    const bool catching = QueltCatchInterrupts(true);
    std::string line;
    while (!gQuit) {
        (void)QueltTakeInterrupt();  // one pressed while nothing ran is spent
        if (!ReadReply("quelt> ", &line)) {
            if (QueltTakeInterrupt()) {  // the line typed so far is dropped
                std::fputc('\n', gOut);
                continue;
            }
            if (gIn == stdin && gInteractive) std::fputc('\n', gOut);
            break;
        }
        if (Trimmed(line).empty()) continue;
        add_history(line.c_str());
        if (!history.empty()) (void)SaveHistory(history);  // said why when it failed
        RunLine(line);
    }
    if (catching) (void)QueltCatchInterrupts(false);
    return 0;
}

void ResetForTesting() {
    gBroughtUp = false;
    gQuit = false;
    gInteractive = false;
    gLastDecile = -1;
}

}  // namespace ovconsole
