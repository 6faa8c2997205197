// The language's set-up and its own console commands: variables (add, put,
// Global), the console (SetEcho, help, answer, verbosE, consoleloG,
// consolelogofF, reneW), tracing (LogCalls, Subsys) and the hidden-commands
// switch (diva).
#include "ovcore/quelt/QueltBuiltins.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <map>
#include <new>
#include <string>
#include <string_view>
#include <utility>

#include "ovcore/debug/DebugFlags.h"
#include "ovcore/filesys/AFileLocator.h"
#include "ovcore/filesys/DiskRtns.h"
#include "ovcore/filesys/FSutils.h"
#include "ovcore/quelt/CallDef.h"
#include "ovcore/quelt/CommandTable.h"
#include "ovcore/quelt/QueltState.h"
#include "ovcore/quelt/QueltValue.h"
#include "ovcore/quelt/UnitTest.h"
#include "ovcore/quelt/internal/QueltStateInternal.h"
#include "ovcore/quelt/internal/QueltTesting.h"
#include "ovcore/runtime/Fatal.h"
#include "ovcore/runtime/UIThreadSafeInstalls.h"
#include "ovcore/runtime/XError.h"
#include "ovcore/text/Stx.h"
#include "ovcore/utils/CUtils.h"

namespace {

// Control does not come back from here: the unary plus on an XError raises it, and the throw below
// only lets the compiler see the promise of [[noreturn]] kept.
[[noreturn]] void RaiseUndefined(const char* name) {
    +XError("OVT_UNDEFINED_VAR", "str variable", name, 0);
    throw XError();  // not reached
}

// ---- variables ----

void AddCmd(const VarText& expressionText, const VarText& destinationText) {
    const char* expression = expressionText.get();
    const char* destination = destinationText.get();
    PrintCallParms(expression, destination);
    // Text that is no number adds 0; the sum is checked against 32 bits.
    const long addend = expression ? std::strtol(expression, nullptr, 10) : 0;
    // Without a destination the sum goes to IT, the variable in which "answer" also leaves its
    // result.
    if (!destination) destination = "IT";
    value_t v;
    if (!ReadVariable(destination, &v)) RaiseUndefined(destination);
    // Type and number are copied out before the release, so the value is given back on the error
    // paths below as well.
    const bool isInteger = v.type == valInteger;
    const int64_t old = v.longVal;
    ReleaseValue(&v);
    if (!isInteger) +XError("OVT_COMMAND_ARGTYPE", "str command", "add", 0);
    int64_t sum = 0;
    // Two checks: the builtin catches a sum that does not fit 64 bits, which a very large addend
    // can cause, and the range test refuses what does not fit the 32-bit variable. For example
    // 2147483647 plus 1 fits 64 bits but is above INT32_MAX, so it raises OVT_OVERFLOW and the
    // variable keeps its old number.
    if (__builtin_add_overflow(old, static_cast<int64_t>(addend), &sum) || sum < INT32_MIN || sum > INT32_MAX)
        +XError("OVT_OVERFLOW", 0);
    ovcore::detail::SetVariableInteger(destination, static_cast<int32_t>(sum), scopeExisting);
}

// The variant comes from the syntax line that matched. With an old text "b" and a source "a",
// variant 1 (INTO) stores "a", 2 (BEFORE) stores "ab" and 3 (AFTER) stores "ba"; 4 prints the
// source and stores nothing. Another variant leaves the variable alone.
void PutCmd(const VarText& sourceText, int32_t variantNumber, const VarText& destinationText) {
    const char* source = sourceText.get();
    const auto variant = static_cast<int16_t>(variantNumber);
    const char* destination = destinationText.get();
    if (!source) source = "";
    // Must come before the test of the destination, because the printing form has none and would
    // otherwise end there without output.
    if (variant == 4) {
        cprintf("%s\n", source);
        return;
    }
    if (!destination) return;
    // The old text has no length limit: it grows as the variable did.
    std::string old;
    value_t v;
    const bool exists = ReadVariable(destination, &v) != 0;
    if (exists) {
        // The text is copied into a string of its own before the value it is made from is
        // released.
        old = ValueText(&v);
        ReleaseValue(&v);
    }
    std::string text;
    switch (variant) {
        case 1: text = source; break;
        case 2:
            // BEFORE and AFTER need an old text to join to, so an undefined variable is an error
            // for them; INTO goes on without one.
            if (!exists) RaiseUndefined(destination);
            text = std::string(source) + old;
            break;
        case 3:
            if (!exists) RaiseUndefined(destination);
            text = old + source;
            break;
        default: return;
    }
    SetVariable(destination, text.c_str(), scopeExisting);
}

// The variable starts as an empty text in the global scope. A call without a name does nothing.
void GlobalCmd(const VarText& name) {
    if (name.get()) SetVariable(name.get(), "", scopeGlobal);
}

// ---- console ----

void SetEchoCmd(unsigned char echo, unsigned char toggle) {
    // A toggle overrides the echo argument: the syntax without an argument sets toggle to 1 and so
    // turns the present state round, while "<echo:b>" sets toggle to 0 and takes the given state.
    const bool now = toggle ? !QueltGetEcho() : echo != 0;
    QueltSetEcho(now ? 1 : 0);
    cprintf("Echo state = %s\n", now ? "TRUE" : "FALSE");
}

// Works in one direction only: it switches the hidden commands on, after which help also shows
// registry entries and host entries that are not marked visible.
void DivaCmd() { QueltSetHiddenCommands(1); }

// Joins the replies with "|" into one button text and counts them: "Yes" and "No" become "Yes|No"
// with a count of 2. A later reply is looked at only when the one before it is there, as in the
// nested syntax. The dialog's number is stored as text in the global variable IT.
void AnswerCmd(const VarText& questionText, const VarText& replyText, const VarText& reply2Text,
               const VarText& reply3Text) {
    const char* question = questionText.get();
    const char* reply = replyText.get();
    const char* reply2 = reply2Text.get();
    const char* reply3 = reply3Text.get();
    std::string buttons;
    int16_t count = 1;
    if (reply) {
        buttons = reply;
        if (reply2) {
            buttons += "|";
            buttons += reply2;
            count = 2;
            if (reply3) {
                buttons += "|";
                buttons += reply3;
                count = 3;
            }
        }
    } else {
        // With no reply there is one button, so the count stays 1; its label is looked up through
        // stx, with the plain "OK" when that gives null.
        const char* ok = static_cast<char*>(stx("OK"));
        buttons = ok ? ok : "OK";
    }
    std::string message(question ? question : "");
    char file[] = "QueltCmd";
    const int16_t answer = UIdialog(message.data(), buttons.data(), count, kUIiconNone, nullptr, 1, file);
    SetVariable("IT", std::to_string(answer).c_str(), scopeGlobal);
}

// Type 0 sets the level and type 1, from the form without an argument, only reports it. A level
// outside 0 to 5, such as 7, gets the explanation and is not set.
void VerboseCmd(int32_t level, int32_t type) {
    if (type == 0) {
        if (level >= 0 && level <= 5)
            UnitTestBase::SetVerbose(level);
        else
            UnitTestBase::AddComment(0,
                                     "Verbose level must be between 0 and 5. 0 means don't echo anything, 5 "
                                     "means echo it all. Standard level is 4.\n");
    }
    // Here -1, which is outside the range accepted above, asks for the level in force, so both
    // forms end with the same report, also after a refused level.
    Comment("Verbose level is %d.\n", UnitTestBase::SetVerbose(-1));
}

void ConsoleLogOffCmd() {
    UnitTestBase::LogOff();
    Comment("Logfile turned OFF.\n");
}

void ConsoleLogCmd(const VarText& filenameText) {
    const char* filename = filenameText.get();
    // Without a file name the command does the same as "consolelogofF".
    if (!filename) {
        ConsoleLogOffCmd();
        return;
    }
    const char* inUse = UnitTestBase::LogOn(filename, "LogFiles", 4);
    if (!inUse)
        UnitTestBase::AddError("Logfile NOT turned on!\n");
    else
        Comment("Logfile %s turned ON (not necessarily name specified).\n", inUse);
}

void RenewCmd() { UnitTestBase::Renew(); }

// ---- tracing ----

fileRec_t** gLogFile = nullptr;
// The id of the call log's record: the host may close every file
// (OVCloseAllFiles) under the log, and its handle may then name another file.
uint64_t gLogFileId = 0;
// The name as it was typed, kept for the message that WriteCallLog prints when the file has gone.
std::string gLogFileName;
// Where the entry being written starts: a call's dump comes in pieces, and
// one the disk cannot take takes back the pieces of its entry before it.
int64_t gLogEntryStart = 0;

// The file system's temporary file, once the host has set the directory; a
// missing directory is GetTempFile's fatal assertion, which a typed command
// must not reach.
AFileLocator* TempFileIfDirSet(char* name, unsigned char numbered, short ignored, AFileLocator* file) {
    // A null result is passed on to LogCallsCmd, which reports it and leaves logging off.
    return HasFSTempDir() ? GetTempFile(name, numbered, ignored, file) : nullptr;
}

// The routine that LogCallsCmd uses to name its file; SetQueltTempFileRoutine exchanges it.
QueltTempFileProc gTempFile = TempFileIfDirSet;

// Stands in for the call log once its file is gone, until "LogCalls" runs
// again.
void DropCallLog(const char*, long) {}
// Set when the log stopped because its file was gone: the call being dumped
// goes on calling the routine it began with, which then drops its pieces.
bool gLogStopped = false;

// Gives back the call log's record. A handle that names another record now
// is the host's: it is left alone. One that names no record (closed under
// the log) is still given back, which frees the closed record.
void ReleaseCallLog() {
    // The global is cleared before anything that can throw, so a failed close cannot lead to a
    // second close of the same handle later.
    fileRec_t** f = std::exchange(gLogFile, nullptr);
    if (!f) return;
    const uint64_t now = OVGetFileRecordId(f);
    if (now == gLogFileId) {
        OVCloseFile(f);
        return;
    }
    // An id of 0 means that the handle names no record; a different id that is not 0 belongs to a
    // file of the host, which must stay open.
    if (now != 0) return;
    try {
        OVCloseFile(f);  // answers the bad handle it is
    } catch (const XError& e) {
        // The error of the bad handle is expected and dropped, but a request to end the thread
        // must not be swallowed.
        if (ovcore::detail::IsThreadKill(e)) throw;
    }
}

// The dump routine that LogCallsCmd installs. It checks that the handle still names the log's own
// record, appends the piece at the end of the file and then moves the start of the current entry
// past the last line end written.
void WriteCallLog(const char* text, long length) {
    if (!gLogFile) {
        // With no file open, a piece is acceptable only when the log stopped in the middle of a
        // call; in any other state the routine should not have been installed, which the assertion
        // reports.
        if (!gLogStopped) OV_ASSERT_FAILED("logFile != NULL");
        return;
    }
    // Compared before each write, because a reused handle would otherwise send the log's text into
    // a file of the host.
    if (OVGetFileRecordId(gLogFile) != gLogFileId) {
        cprintf("LogCalls: the file \"%s\" was closed; calls are no longer logged.\n", gLogFileName.c_str());
        ReleaseCallLog();
        // The flag is set together with the change of routine: the call now being dumped still
        // comes here with its remaining pieces, and without the flag the next one would meet the
        // assertion above.
        gLogStopped = true;
        SetParmdumpRoutine(DropCallLog);
        return;
    }
    // An entry the disk cannot take whole (a full disk) is taken back: the
    // log keeps whole entries only, and the write's error passes on.
    // In 64 bits: a log past 4 GiB is cut where its entry began.
    const int64_t before = OVGetLength64(gLogFile);
    // The first function writes; the second is the clean-up after a failure. It cuts the file back
    // to the start of the entry, and runs suppressed so that trouble in the cut does not take the
    // place of the write's own error.
    OvCatchGuard(
        [&] { OVWriteFile(gLogFile, 0, kFromEnd, static_cast<int32_t>(length), text); },
        [&] { (void)ovcore::detail::RunSuppressed([&] { OVTruncateFile64(gLogFile, gLogEntryStart); }); });
    // A length below 0 counts as 0 here, since the cast to size_t would turn it into a huge size.
    const std::string_view piece(text, static_cast<size_t>(std::max(length, 0L)));
    const size_t lineEnd = piece.rfind('\n');
    // The entry after a line end starts one byte behind it. If the file held 100 bytes and the
    // piece is "ab", a newline and "cd", the line end is at 2 and the new start is 103; should the
    // next piece fail, "cd" is taken back with it. A piece without a line end leaves the start
    // where it was.
    if (lineEnd != std::string_view::npos) gLogEntryStart = before + static_cast<int64_t>(lineEnd + 1);
}

void LogCallsCmd(const VarText& logfile) {
    const char* name = logfile.get();
    // The former log is given back first, whatever the argument, so a command that then fails to
    // open its file still ends the old log.
    ReleaseCallLog();
    gLogStopped = false;
    if (!name || CIstrcmp(name, "off") == 0) {
        SetParmdumpRoutine(nullptr);
        return;
    }
    AFileLocator* locator = AFileLocator::New();
    if (!locator) {
        cprintf("Error allocating memory!\n");
        +XError("Error allocating memory!\n", 0);
    }
    // Owns the locator from here on, so that each return below frees it.
    FileLocatorPtr owner(locator);
    // The naming routine takes a char pointer it may write through, so it gets a copy; the name
    // itself stays whole for the messages.
    std::string copy(name);
    if (!gTempFile || !gTempFile(copy.data(), 0, 0, locator)) {
        // The old file is already released, so WriteCallLog must not stay installed: with no file
        // and gLogStopped false, the next call dumped would run into its assertion.
        SetParmdumpRoutine(nullptr);
        cprintf("LogCalls: no file \"%s\" can be named in the temporary directory; calls are not logged.\n",
                name);
        return;
    }
    fileRec_t** f = locator->Open(kDiskPermCreate | kDiskPermWrite, 0);
    if (!f) {
        SetParmdumpRoutine(nullptr);
        cprintf("LogCalls: the file \"%s\" cannot be opened; calls are not logged.\n", name);
        return;
    }
    // The log's globals are filled in only once the file is open, and the dump routine is
    // installed last, because it reads all of them on its first piece.
    gLogFileName = name;
    gLogFile = f;
    gLogFileId = OVGetFileRecordId(f);
    // The first entry starts at the present end of the file, so taking back a failed entry does
    // not cut off what the file already held.
    gLogEntryStart = OVGetLength64(f);
    locator->SetFileType(0x54455854);  // 'TEXT'
    SetParmdumpRoutine(WriteCallLog);
}

// The name is right-aligned in 20 columns and cut at 20 characters, which keeps the other columns
// in place.
void PrintSubsystemRow(const char* name, const char* a, const char* b, const char* c, const char* d) {
    cprintf("%20.20s   %s     %s     %s     %s\n", name, a, b, c, d);
}

// Flags 1 to 4 pick the mask at flag - 1, so 3 picks mask 4, STATS. Any other flag, such as the 5
// of the plain listing syntax, changes nothing and only prints the row.
void PrintSubsystemFlags(int id, int flag, bool set, bool header) {
    static constexpr int kMasks[] = {1, 2, 4, 8};
    static constexpr const char* kNames[] = {"CHECK", "PRINT", "STATS", "DEBUG"};
    if (flag >= 1 && flag <= 4) {
        if (set)
            dbgSetFlag(id, kMasks[flag - 1]);
        else
            dbgClearFlag(id, kMasks[flag - 1]);
    }
    if (header) {
        cprintf("\n");
        PrintSubsystemRow("Subsystem", "Check", "Print", "Stats", "Debug");
        PrintSubsystemRow("---------", "-----", "-----", "-----", "-----");
    }
    // Read after the change above, so the row shows the new state. A clear flag prints as five
    // blanks, the width of each flag name, to keep the columns aligned.
    const char* cells[4];
    for (int i = 0; i < 4; ++i) cells[i] = dbgTestFlag(id, kMasks[i]) ? kNames[i] : "     ";
    const char* name = dbgGetSubsysName(id);
    PrintSubsystemRow(name ? name : "", cells[0], cells[1], cells[2], cells[3]);
}

// "no" before the flag's name clears the flag instead of setting it. With no subsystem, or with
// "all", the change and the listing go over every subsystem.
void SubsysCmd(const VarText& subsystem, int32_t flag, unsigned char no) {
    const char* name = subsystem.get();
    const bool set = no == 0;
    if (name && CIstrcmp(name, "all") != 0) {
        const int id = dbgGetSubSystemID(name);
        // The id 0 stands for a name that was not found; the real ids run from 1 to
        // dbgNumSubSystems().
        if (id == 0) +XError("OVT_UNKNOWN_SUBSYS", "str subsys", name, 0);
        PrintSubsystemFlags(id, flag, set, true);
    } else {
        for (int id = 1; id <= dbgNumSubSystems(); ++id) PrintSubsystemFlags(id, flag, set, id == 1);
    }
    cprintf("\n");
}

// ---- help ----

// Resource texts are read into the help's buffers of 2,048 bytes (256 for
// subroutine names); whatever the reader writes, the text ends inside them.
template <size_t N>
struct FieldText {
    // One byte longer than the size the reader is told, which leaves room for the closing zero
    // that ReadField sets.
    char text[N + 1];
};

template <size_t N>
std::string ReadField(char** data, void* fieldTemplate, const char* field, short index) {
    FieldText<N> buffer;
    // A reader that writes nothing thus gives an empty text, not whatever the stack held.
    buffer.text[0] = '\0';
    std::string name(field);
    tmpRHGetString(data, fieldTemplate, name.data(), index, buffer.text, static_cast<short>(N));
    buffer.text[N] = '\0';
    return buffer.text;
}

bool ReadBit(char** data, void* fieldTemplate, const char* field) {
    std::string name(field);
    return tmpRHGetBitfield(data, fieldTemplate, name.data(), 0) != 0;
}

short ReadShort(char** data, void* fieldTemplate, const char* field) {
    std::string name(field);
    return tmpRHGetShort(data, fieldTemplate, name.data(), 0);
}

template <class Work>
void Guarded(Work&& work) {
    // The second function is the clean-up after a failure, as in WriteCallLog; printing help has
    // nothing to take back, so it is empty.
    OvCatchGuard(work, [] {});
}

void PrintHandleText(const char* prefix, char** text, const char* suffix) {
    // A null handle, or a handle to a null pointer, prints as an empty text.
    Guarded([&] { cprintf("%s%s%s", prefix, text && *text ? *text : "", suffix); });
}

void PrintDescription(const char* name, const std::string& description) {
    if (description.empty())
        cprintf("  %-14s -- <no description>\n", name);
    else
        cprintf("  %-14s -- %s\n", name, description.c_str());
}

// Help for an entry of the registry, whose usage line is built from its parameter declaration. The
// short form ends after the description; an unknown name raises OVT_HELP_UNKNOWN.
void PrintRegistryHelp(const char* name, bool full) {
    CallDef** def = LookupCallInfo(name);
    if (!def) +XError("OVT_HELP_UNKNOWN", "str token", name, 0);
    const char* description = (*def)->getDescription();
    PrintDescription(name, description ? description : "");
    if (!full) return;
    cprintf("\n  Usage:         %s", name);
    if ((*def)->getParmDecl()) {
        for (const CallDef::ParmItem& item : (*def)->Parms()) {
            // The item gives its name as a pointer and a length, so it is copied by length and not
            // as a zero-ended string.
            const std::string parm(item.name, static_cast<size_t>(item.length));
            // The letter after the colon is the one the syntax templates use: a parameter "topic"
            // of type valString prints as <topic:s>. A type without a case here prints its name
            // alone.
            switch (MapTidParsetype(item.tid)) {
                case valString: cprintf(" <%s:s>", parm.c_str()); break;
                case valBoolean: cprintf(" <%s:b>", parm.c_str()); break;
                case valTimecode: cprintf(" <%s:t>", parm.c_str()); break;
                case valInteger: cprintf(" <%s:i>", parm.c_str()); break;
                default: cprintf(" <%s>", parm.c_str()); break;
            }
        }
    }
    cprintf("\n");
    if (const char* help = (*def)->getHelpText()) cprintf("\n%s\n", help);
}

// The usage lines of a host command: its syntax lines without quotes, or
// its subroutine's parameter list when it has none.
void PrintHostUsage(const char* name, command_t** rsrc) {
    char** data = (*rsrc)->data;
    const short count = ReadShort(data, tmpOvTkTemplate, "count");
    if (count < 1) {
        cprintf("  Usage:         %s ", name);
        // The call is a handle that may itself be null or point to null; both are tested before
        // its declaration is read.
        const char* decl = (*rsrc)->call && *(*rsrc)->call ? (**(*rsrc)->call).getParmDecl() : nullptr;
        if (decl) {
            std::string text(decl);
            // PrintHandleText expects a handle, so the address of this local pointer serves as
            // one.
            char* p = text.data();
            PrintHandleText("", &p, "\n");
        } else {
            cprintf("\n");
        }
        return;
    }
    // An int: a 16-bit index would wrap past a count of 32,767.
    for (int i = 1; i <= count; ++i) {
        std::string syntax = ReadField<2048>(data, tmpOvTkTemplate, "syntax", static_cast<short>(i));
        // Quotes mark literal words for the matcher and would only confuse a reader: "['no']check"
        // prints as "[no]check".
        syntax.erase(std::remove(syntax.begin(), syntax.end(), '\''), syntax.end());
        cprintf(i == 1 ? "  Usage:         %s %s\n" : "                 %s %s\n", name, syntax.c_str());
    }
}

// A help text's lines (CR-separated), each indented.
void PrintHelpLines(const std::string& help) {
    if (help.empty()) return;
    cprintf("\n  Description:\n");
    size_t start = 0;
    // The start may equal the size when the text ends in a CR; that round finds an empty line,
    // prints nothing and moves past the end. For "a", CR, CR, "b" the lines "a" and "b" are
    // printed and the empty one between them is skipped.
    while (start <= help.size()) {
        size_t end = help.find('\r', start);
        if (end == std::string::npos) end = help.size();
        if (end > start) cprintf("    %s\n", help.substr(start, end - start).c_str());
        start = end + 1;
    }
}

// A host command goes before a registry entry of the same name. An entry known only to the
// registry prints nothing until hidden commands are on.
void PrintCommandHelp(const char* name, unsigned char full) {
    Guarded([&] {
        if (command_t** rsrc = QueltFindHostCommand(name)) {
            char** data = (*rsrc)->data;
            // A command that is not visible gives the same error as an unknown name, so the answer
            // does not tell that it exists.
            if (!ReadBit(data, tmpOvTkTemplate, "Visible") && !QueltGetHiddenCommands())
                +XError("OVT_HELP_UNKNOWN", "str token", name, 0);
            PrintDescription(name, ReadField<2048>(data, tmpOvTkTemplate, "description", 0));
            if (!full) return;
            cprintf("\n");
            PrintHostUsage(name, rsrc);
            PrintHelpLines(ReadField<2048>(data, tmpOvTkTemplate, "help", 0));
            return;
        }
        if (!QueltGetHiddenCommands()) return;
        PrintRegistryHelp(name, full != 0);
    });
}

// The counterpart of PrintCommandHelp for functions, with the same order of search and the same
// rule for hidden entries, but with the fields of the function template.
void PrintFunctionHelp(const char* name, unsigned char full) {
    Guarded([&] {
        if (Function_t** rsrc = QueltFindHostFunction(name)) {
            char** data = (*rsrc)->data;
            if (!ReadBit(data, tmpOvFnTemplate, "Visible") && !QueltGetHiddenCommands())
                +XError("OVT_HELP_UNKNOWN", "str token", name, 0);
            PrintDescription(name, ReadField<2048>(data, tmpOvFnTemplate, "Description", 0));
            if (!full) return;
            cprintf("\n");
            const std::string syntax = ReadField<2048>(data, tmpOvFnTemplate, "Syntax", 0);
            cprintf("  Usage:         %s(%s)\n", name, syntax.c_str());
            // Some functions can also be written in words. One named f with the syntax "x" prints
            // "f(x)" and then "the f of x"; with an empty syntax the second line is "the f".
            if (ReadBit(data, tmpOvFnTemplate, "TheSyntax")) {
                if (syntax.empty())
                    cprintf("                 the %s\n", name);
                else
                    cprintf("                 the %s of %s\n", name, syntax.c_str());
            }
            const std::string help = ReadField<2048>(data, tmpOvFnTemplate, "Help", 0);
            // Straight to the debugger output: past the verbosity and the log.
            if (!help.empty()) dprintf("\n  Description:   %s\n", help.c_str());
            return;
        }
        if (!QueltGetHiddenCommands()) return;
        PrintRegistryHelp(name, full != 0);
    });
}

// Orders names without regard to case, so two spellings that differ only in case are one key in a
// HelpList, and the first one added stays.
struct CaseBlind {
    bool operator()(const std::string& a, const std::string& b) const {
        return CIstrcmp(a.c_str(), b.c_str()) < 0;
    }
};
using HelpList = std::map<std::string, int, CaseBlind>;

// A definition with a return id other than 0 counts as a function, one with 0 as a command. The
// registry adds nothing to the list while hidden commands are off.
void CollectCallDefs(HelpList* list, bool functions) {
    if (!QueltGetHiddenCommands()) return;
    for (CallDef** def : CallDef::AllDefinitions())
        if (((*def)->getReturnID() != 0) == functions) list->emplace((*def)->getName(), 0);
}

// A host entry is listed under its own name; an entry of the registry under
// the name of the subroutine it runs gives way to it.
void CollectHost(HelpList* list, const std::string& name, char** data, void* fieldTemplate,
                 const char* subrField) {
    if (!ReadBit(data, fieldTemplate, "Visible") && !QueltGetHiddenCommands()) return;
    const std::string subr = ReadField<256>(data, fieldTemplate, subrField, 0);
    auto it = list->find(subr);
    if (it == list->end()) {
        list->emplace(name, 0);
    } else if (name != subr) {
        // The erase must come before the insertion: when the host's name differs from the
        // subroutine's only in case, both are the same key, and emplace would leave the old
        // spelling in place.
        list->erase(it);
        list->emplace(name, 0);
    }
}

void ListCommands(bool functions) {
    // Brings the host's resources up to date before their names are read.
    OvtUpdateRsrc();
    HelpList list;
    // The registry's entries go in first, because CollectHost replaces those that a host entry
    // stands for.
    CollectCallDefs(&list, functions);
    if (functions) {
        for (const std::string& name : QueltHostFunctionNames())
            if (Function_t** r = QueltFindHostFunction(name.c_str()))
                CollectHost(&list, name, (*r)->data, tmpOvFnTemplate, "funcName");
    } else {
        for (const std::string& name : QueltHostCommandNames())
            if (command_t** r = QueltFindHostCommand(name.c_str()))
                CollectHost(&list, name, (*r)->data, tmpOvTkTemplate, "subrName");
    }
    // The map yields the names in case-blind order; the 0 asks for the one-line description
    // instead of the full help.
    for (const auto& [name, unused] : list) {
        if (functions)
            PrintFunctionHelp(name.c_str(), 0);
        else
            PrintCommandHelp(name.c_str(), 0);
    }
}

void PrintConstants() {
    Guarded([] {
        // Sorted for the printout in a list of this function's own.
        auto constants = QueltConstantList();
        std::sort(constants.begin(), constants.end(), [](const auto& a, const auto& b) {
            return CIstrcmp(a.first.c_str(), b.first.c_str()) < 0;
        });
        for (const auto& [name, text] : constants) cprintf("  %s = \"%s\"\n", name.c_str(), text.c_str());
    });
}

// The three list words are tested before any name, so a command called "commands" could not be
// looked up here. A topic that matches nothing prints nothing.
void HelpCmd(const VarText& topicText) {
    const char* topic = topicText.get();
    if (!topic || !*topic) {
        cprintf("    Help available includes:\n");
        cprintf("     %c   Help           -- Print this message.\n", '*');
        cprintf("     %c   Help <cmd>     -- Print description of specified command or function.\n", '*');
        cprintf("     %c   Help Commands  -- List all available commands.\n", '*');
        cprintf("     %c   Help Constants -- List the standard system constants.\n", '*');
        cprintf("     %c   Help Functions -- List all available functions.\n", '*');
        return;
    }
    if (CIstrcmp(topic, "commands") == 0) {
        ListCommands(false);
    } else if (CIstrcmp(topic, "constants") == 0) {
        PrintConstants();
    } else if (CIstrcmp(topic, "functions") == 0) {
        ListCommands(true);
    } else if (LookupCallInfo(topic) || QueltFindHostCommand(topic)) {
        // Registry names of functions come this way too, since LookupCallInfo does not tell them
        // from commands; only a function known to the host alone reaches the branch below.
        PrintCommandHelp(topic, 1);
        cprintf("\n");
    } else if (QueltFindHostFunction(topic)) {
        PrintFunctionHelp(topic, 1);
        cprintf("\n");
    }
}

// ---- the table ----

constexpr CommandRow kBaseCommands[] = {
    {"add",
     "str expression, str destination",
     CommandHandler<AddCmd>(),
     "Add an expression to a variable.",
     nullptr,
     {{"<expression:e> TO <destination:sc>", nullptr}}},
    {"SetEcho",
     "Boolean echo, Boolean toggle",
     CommandHandler<SetEchoCmd>(),
     "Flag to echo all executed commands to the console.",
     nullptr,
     {{"<echo:b>", "toggle = 0"}, {"", "toggle = 1"}}},
    {"put",
     "str source, long variant, str destination",
     CommandHandler<PutCmd>(),
     "Store expression into a variable.",
     nullptr,
     {{"<source:e> INTO <destination:k>", "variant = 1"},
      {"<source:e> BEFORE <destination:k>", "variant = 2"},
      {"<source:e> AFTER <destination:k>", "variant = 3"},
      {"<source:e>", "variant = 4"}}},
    {"help", "str topic", CommandHandler<HelpCmd>(), "Help the user.", nullptr, {{"[<topic:v>]", nullptr}}},
    {"answer",
     "str question, str reply, str reply2, str reply3",
     CommandHandler<AnswerCmd>(),
     "Present a popup with 1-3 choices, and return the response ",
     nullptr,
     {{"<question:sv> [ WITH <reply:sv> [ OR <reply2:sv> [ OR <reply3:sv> ] ] ]", nullptr}}},
    {"LogCalls",
     "str logfile",
     CommandHandler<LogCallsCmd>(),
     "Direct all calls to Quelt commands into the logfile.",
     nullptr,
     // "off" and nothing before the name: the word off would read as the
     // boolean FALSE, a file name.
     {{"off", nullptr}, {"<logfile:s>", nullptr}, {"", nullptr}}},
    {"Subsys",
     "str subsystem, long flag, Boolean no",
     CommandHandler<SubsysCmd>(),
     "Control the debug parameters.  The first syntax is used to set or clear the debug flags for a "
     "subsystem.  The second syntax is used to read the current value of a debug flag   The command "
     "'Subsys' with no arguments is used to list all of the available subsystems.",
     nullptr,
     {{"<subsystem:k> ['no']check", "flag = 1"},
      {"<subsystem:k> ['no']print", "flag = 2"},
      {"<subsystem:k> ['no']stats", "flag = 3"},
      {"<subsystem:k> ['no']debug", "flag = 4"},
      {"[<subsystem:k>]", "flag = 5"}}},
    {"diva",
     nullptr,
     CommandHandler<DivaCmd>(),
     "Hidden command to enable using hidden commands.",
     nullptr,
     {}},
    {"Global",
     "str name",
     CommandHandler<GlobalCmd>(),
     "Create a global variable.",
     nullptr,
     {{"<name:k>", nullptr}}},
    {"verbosE",
     "long verboselevel, long type",
     CommandHandler<VerboseCmd>(),
     "Sets the level of information that goes to the screen. Verbose level must be between 0 and 5. 0 "
     "means don't echo anything, 5 means echo it all. Standard level is 4.",
     nullptr,
     {{"<verboselevel:i>", "type = 0"}, {"", "type = 1"}}},
    {"consoleloG",
     "str filename",
     CommandHandler<ConsoleLogCmd>(),
     "Turns Console logging on and off.",
     nullptr,
     {}},
    {"consolelogofF", nullptr, CommandHandler<ConsoleLogOffCmd>(), "Turns Console logging off.", nullptr, {}},
    {"reneW", nullptr, CommandHandler<RenewCmd>(), "Resets the problem and error counters.", nullptr, {}},
};

}  // namespace

// Returns the routine that was in force, so that a caller can put it back afterwards. Null
// restores the default, so gTempFile does not become null.
QueltTempFileProc SetQueltTempFileRoutine(QueltTempFileProc routine) {
    QueltTempFileProc old = gTempFile;
    gTempFile = routine ? routine : TempFileIfDirSet;
    return old;
}

void InitBaseCommands() { RegisterCommands(kBaseCommands); }

// ---- the set-up ----

namespace {

// Set at the end of a complete OvtInit, so a run that failed part-way is tried again by the next
// call.
bool gOvtOnce = false;

struct Constant {
    const char* name;
    const char* text;
};
// Words that scripts can use as values; the texts are compared exactly, with case, when OvtInit
// checks whether a constant is in place.
constexpr Constant kConstants[] = {
    {"true", "true"}, {"false", "false"}, {"no", "false"},  {"yes", "true"}, {"off", "false"},
    {"on", "TRUE"},   {"modem", "0"},     {"printer", "1"}, {"zero", "0"},   {"one", "1"},
    {"two", "2"},     {"three", "3"},     {"four", "4"},    {"five", "5"},   {"six", "6"},
    {"seven", "7"},   {"eight", "8"},     {"nine", "9"},    {"ten", "10"},
};

}  // namespace

// Sets up in a fixed order: the state first, since the constants are stored in it, then the
// constants, then the commands. Further calls return at once until OvtResetState or the testing
// hook clears the flag.
void OvtInit() {
    if (gOvtOnce) return;
    try {
        QueltInitState();
    } catch (const std::bad_alloc&) {
        +XError("Memory error.", 0);
    }
    for (const Constant& c : kConstants) {
        // A run that failed part-way left some constants in place.
        std::string now;
        // A constant that already has the right text is passed over; one that is missing or reads
        // differently goes to SetVariable.
        if (ReadVariableAsText(c.name, &now) && now == c.text) continue;
        SetVariable(c.name, c.text, scopeConstant);
    }
    InitBaseCommands();
    gOvtOnce = true;
}

// Clears the flag along with the state, so that the next OvtInit builds the constants and commands
// again.
void OvtResetState() {
    QueltResetState();
    gOvtOnce = false;
}

// Clears only the flag and keeps the state, so the next OvtInit passes over the constants in place
// and registers the commands once more.
void ovcore::detail::ForgetBaseCommandsForTesting() { gOvtOnce = false; }
