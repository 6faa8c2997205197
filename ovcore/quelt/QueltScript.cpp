// Script files, the script stack, on-handlers and the simple script commands.
#include "ovcore/quelt/QueltScript.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "ovcore/base/ScopeExit.h"
#include "ovcore/base/internal/CaseBlind.h"
#include "ovcore/filesys/ADirLocator.h"
#include "ovcore/filesys/AFileLocator.h"
#include "ovcore/filesys/DiskRtns.h"
#include "ovcore/filesys/FSutils.h"
#include "ovcore/mem/OvHandle.h"
#include "ovcore/platform/Interrupt.h"
#include "ovcore/quelt/CallDef.h"
#include "ovcore/quelt/CommandTable.h"
#include "ovcore/quelt/QueltLexer.h"
#include "ovcore/quelt/QueltState.h"
#include "ovcore/quelt/QueltSyntax.h"
#include "ovcore/quelt/QueltValue.h"
#include "ovcore/quelt/UnitTest.h"
#include "ovcore/quelt/internal/QueltControl.h"
#include "ovcore/quelt/internal/QueltInternal.h"
#include "ovcore/quelt/internal/QueltPrepared.h"
#include "ovcore/quelt/internal/QueltScriptInternal.h"
#include "ovcore/quelt/internal/QueltStateInternal.h"
#include "ovcore/quelt/internal/QueltTesting.h"
#include "ovcore/runtime/Fatal.h"
#include "ovcore/runtime/XError.h"
#include "ovcore/text/Stx.h"
#include "ovcore/utils/CUtils.h"

namespace {

using ovcore::detail::QueltParmText;

struct ScriptState {
    sptEntry_t stack[kScriptStackDepth] = {};
    int16_t sp = 0;
    // Handler records by upper-case name, newest last; they live until a reset.
    std::unordered_map<std::string, std::vector<scriptHdl>> handlers;
    unsigned char echo = 0;
    // What the lines' meaning rests on: the script commands registered and
    // the on-handler hook installed.
    struct SetUp {
        bool registered = false;
        bool hooked = false;
    };
    ovcore::detail::StatePart<SetUp> setUp;
    int64_t stepLimit = 0;
    int64_t steps = 0;
    int nesting = 0;  // lines running inside lines
    // An interrupt stops every level: once raised it is raised again at
    // each step until the last level is gone, whatever catches it.
    bool interrupted = false;
    bool exited[kScriptStackDepth] = {};  // exiT ended the level
    // Lines of each level running now: such a level's text is in use.
    int linesRunning[kScriptStackDepth] = {};
};

ScriptState& St() {
    static ScriptState* state = new ScriptState;  // outlives every static destructor
    return *state;
}

std::string UpperName(std::string_view s) {
    std::string k(s);
    for (char& c : k) c = ovcore::detail::AsciiUpper(c);
    return k;
}

void DisposeRecord(scriptHdl record) {
    if (!record) return;
    ovcore::detail::ForgetPreparedLines(record);
    if ((*record)->scriptText) OvDisposeHandle((*record)->scriptText);
    OvDisposeHandle(reinterpret_cast<Handle>(record));
}

// A name cut to what a record keeps, with the two messages for a longer one.
std::string RecordName(const char* name) {
    std::string use(name);
    if (use.size() > static_cast<size_t>(kScriptNameChars)) {
        cprintf("Filename too big.  Truncating...");
        use.resize(kScriptNameChars);
        cprintf("  Using %s as the filename!\n", use.c_str());
    }
    return use;
}

// The text of the top level's current line (from lineStart), cut to 255.
std::string CurrentLineText() {
    const sptEntry_t& top = ovcore::detail::ScriptTop();
    const char* line = ovcore::detail::ScriptText() + top.lineStart;
    return QueltParmText(std::string_view(line, std::strcspn(line, "\r\n")));
}

// "OVT_ASSERT" naming the running script and its current line.
void RaiseAssert() {
    ovcore::detail::RequireScript();
    const std::string location = CurrentLineText();
    +XError("OVT_ASSERT", "str script", (*ovcore::detail::ScriptTop().script)->scriptName, "str location",
            location.c_str(), 0);
}

}  // namespace

namespace ovcore::detail {

sptEntry_t& ScriptTop() { return St().stack[St().sp]; }

char* ScriptText() {
    const sptEntry_t& top = ScriptTop();
    return top.script ? *(*top.script)->scriptText : nullptr;
}

int32_t ScriptLength() {
    const sptEntry_t& top = ScriptTop();
    return top.script ? (*top.script)->len : 0;
}

bool ScriptLevelExited() { return St().exited[St().sp] && ScriptTop().pc >= ScriptLength(); }

void ForgetScriptExit() { St().exited[St().sp] = false; }

bool ScriptInterrupted() { return St().interrupted; }

void MarkScriptExit() { St().exited[St().sp] = true; }

void RequireScript() {
    if (St().sp == 0) +XError("OVT_ASSERT", "str script", "<no script>", "str location", "<current>", 0);
}

void CountScriptStep() {
    ScriptState& s = St();
    // Ctrl-C, once the host catches it, stops the script at its next step.
    if (s.interrupted || ovcore::platform::TakeInterrupt()) {
        s.interrupted = true;
        +XError("OVT_INTERRUPTED", 0);
    }
    if (s.stepLimit > 0 && ++s.steps > s.stepLimit) +XError("OVT_OVERFLOW", 0);
}

ScriptNesting::ScriptNesting() {
    if (St().nesting >= kMaxScriptNesting) +XError("OVT_RECURSION", 0);
    ++St().nesting;
}

ScriptNesting::~ScriptNesting() { --St().nesting; }

int32_t FindInScript(std::string_view marker) {
    const std::string_view text(ScriptText(), static_cast<size_t>(ScriptLength()));
    const size_t at = text.find(marker, static_cast<size_t>(ScriptTop().pc));
    return at == std::string_view::npos ? -1 : static_cast<int32_t>(at);
}

int32_t FindLineInScript(std::string_view marker) {
    const std::string_view text(ScriptText(), static_cast<size_t>(ScriptLength()));
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    const auto lineEnd = [](char c) { return c == '\r' || c == '\n' || c == '\0'; };
    for (size_t at = text.find(marker, static_cast<size_t>(ScriptTop().pc)); at != std::string_view::npos;
         at = text.find(marker, at + 1)) {
        size_t start = at;
        while (start > 0 && blank(text[start - 1])) --start;
        const size_t after = at + marker.size();
        if ((start == 0 || lineEnd(text[start - 1])) &&
            (after == text.size() || blank(text[after]) || lineEnd(text[after])))
            return static_cast<int32_t>(at);
    }
    return -1;
}

void AddScriptHandler(const char* name, scriptHdl record) {
    St().handlers[UpperName(name)].push_back(record);
}

}  // namespace ovcore::detail

// ---- the search path ----

fileRec_t** OpenScriptInDir(char* name, ADirLocator* dir) {
    if (!name || !*name) {
        cprintf("No filename specified!\n");
        return nullptr;
    }
    const std::string use = RecordName(name);
    FileLocatorPtr file(AFileLocator::New());
    if (!file || !dir->GetFile(use.c_str(), file.get()) || !file->Exists()) return nullptr;
    return file->Open(1, 0);
}

fileRec_t** OpenScriptUsingSearchPath(char* name, int* where) {
    if (where) *where = 0;
    if (!name || !*name) {
        cprintf("No filename specified!\n");
        return nullptr;
    }
    std::string use = RecordName(name);
    DirLocatorPtr dir(ADirLocator::New());
    if (!dir) {
        UnitTestBase::AddError("Memory Error!\n");
        +XError("Memory Error!", 0);
    }
    struct Place {
        const char* sub1;
        const char* sub2;
        int where;
    };
    static const Place kPlaces[] = {
        {nullptr, nullptr, kScriptInStartupDir},
        {"Scripts", nullptr, kScriptInScriptsDir},
        {"TestData", "Scripts", kScriptInTestData},
    };
    for (const Place& p : kPlaces) {
        ADirLocator* d = GetStartupDirInfo(dir.get());
        if (d && p.sub1) d = d->GetDir(p.sub1, d);
        if (d && p.sub2) d = d->GetDir(p.sub2, d);
        if (!d || !d->Exists()) continue;
        if (fileRec_t** f = OpenScriptInDir(use.data(), d)) {
            if (where) *where = p.where;
            return f;
        }
    }
    +XError("OVT_SCRIPT_NOT_FOUND", "str scriptName", name, 0);
    return nullptr;
}

namespace {
// The folders the search path looks in, for a message: the start-up
// directory's full path, then its "Scripts" and "TestData\Scripts".
std::string SearchedFolders() {
    try {
        DirLocatorPtr dir(ADirLocator::New());
        char path[1024] = "";  // the longest path a locator holds, and its zero
        if (!dir || !GetStartupDirInfo(dir.get()) || !dir->GetFullPath(path, sizeof path)) return "?";
        std::string base(path);
        if (!base.empty() && base.back() != '\\') base += '\\';
        return base + ", " + base + "Scripts and " + base + "TestData\\Scripts";
    } catch (const XError& e) {
        if (ovcore::detail::IsThreadKill(e)) throw;
        return "?";  // only the message is the poorer
    }
}
}  // namespace

unsigned char isQueltScript(char* name) {
    try {
        fileRec_t** f = OpenScriptUsingSearchPath(name, nullptr);
        if (!f) return 0;
        OVCloseFile(f);
        return 1;
    } catch (...) {
        if (ovcore::detail::IsThreadKill(OvCurrentExceptionAsXError())) throw;
        return 0;
    }
}

// ---- the stack ----

void PushScript(scriptHdl script, unsigned char owned) {
    ScriptState& s = St();
    if (s.sp + 1 >= kScriptStackDepth) +XError("OVT_RECURSION", 0);
    QueltLocals* saved = QueltPushLocals();
    ++s.sp;
    s.stack[s.sp] = sptEntry_t{owned, 0, 0, script, saved};
    s.exited[s.sp] = false;
}

void PopScript() {
    ScriptState& s = St();
    if (s.sp <= 0) return;
    // A command that pops the level whose line runs it would free that
    // line's text under it: only levels above the running line go.
    if (!OV_CHECK(s.linesRunning[s.sp] == 0)) return;
    ovcore::detail::DiscardIfLevelsOf(s.sp);
    sptEntry_t& e = s.stack[s.sp];
    if (e.owned) DisposeRecord(e.script);
    QueltPopLocals(e.savedLocals);
    e = sptEntry_t{};
    s.exited[s.sp] = false;
    --s.sp;
    if (s.sp == 0) {
        ovcore::detail::ResetIfLevels();
        s.interrupted = false;  // the interrupted script is gone
    }
}

bool ExecuteScriptLine() {
    ScriptState& s = St();
    if (!OV_CHECK(s.sp > 0)) return false;
    sptEntry_t& e = s.stack[s.sp];
    const scriptRec_t& rec = **e.script;
    char* text = *rec.scriptText;
    e.lineStart = e.pc;
    // A NUL inside the text ends a line as a line end does, so every line
    // moves the position on.
    const int32_t lineEnd = e.pc + static_cast<int32_t>(std::strcspn(text + e.pc, "\r\n"));
    const bool last = lineEnd >= rec.len;
    e.pc = last ? rec.len : lineEnd + 1;
    if (!OV_CHECK(e.pc <= rec.len)) e.pc = rec.len;
    // A print that fails (no memory for its text, the host's printf) raises
    // an XError, as a line does.
    if (s.echo)
        OvCatchGuard(
            [&] { cprintf("> %.*s\r", static_cast<int>(lineEnd - e.lineStart), text + e.lineStart); }, [] {});
    ovcore::detail::CountScriptStep();
    const int32_t start = e.lineStart;
    ovcore::detail::ScriptNesting nested;
    const int16_t level = s.sp;
    ++s.linesRunning[level];
    const ovcore::ScopeExit done([&s, level] { --s.linesRunning[level]; });
    try {
        ovcore::detail::DoPreparedCommand(text + start, ovcore::detail::PreparedLineOf(e.script, start),
                                          static_cast<size_t>(lineEnd - start));
    } catch (XError& err) {
        // The level is still on the stack: its text is alive. The line is
        // cut in place of a copy, which could fail for want of memory.
        const char* line = *(*s.stack[level].script)->scriptText + start;
        char cut[256];
        const size_t n = std::min<size_t>(std::strcspn(line, "\r\n"), sizeof cut - 1);
        std::memcpy(cut, line, n);
        cut[n] = '\0';
        xreraise(err, "OVT_SCRIPT_FAILED", "str line", cut, 0);
    }
    return !last;
}

bool StepScript() { return ExecuteScriptLine(); }

void RunScriptLevel() {
    while (StepScript()) {
    }
}

// ---- running a file ----

namespace {

// Closes an open script file when it goes out of scope, unless closed before.
class OpenFile {
public:
    explicit OpenFile(fileRec_t** f) : file(f) {}
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;
    ~OpenFile() {
        // A failing close on the way out of an error: the first error counts.
        if (file) ovcore::detail::RunSuppressed([this] { OVCloseFile(file); }, nullptr);
    }
    void Close() {
        fileRec_t** f = file;
        file = nullptr;
        OVCloseFile(f);
    }
    fileRec_t** get() const { return file; }

private:
    fileRec_t** file;
};

// A handle disposed when it goes out of scope, unless released.
struct HandleOwner {
    Handle h = nullptr;
    HandleOwner() = default;
    HandleOwner(const HandleOwner&) = delete;
    HandleOwner& operator=(const HandleOwner&) = delete;
    ~HandleOwner() {
        if (h) OvDisposeHandle(h);
    }
    Handle release() {
        Handle r = h;
        h = nullptr;
        return r;
    }
};

Handle TryNewHandle(int32_t size) {
    try {
        return OvNewHandle(size);
    } catch (const XError& e) {
        if (ovcore::detail::IsThreadKill(e)) throw;
        return nullptr;
    }
}

// A search that failed for want of a resource (no descriptor left, a device
// or memory failure), or because its thread is being deleted: the script
// may well be there, so the run fails rather than say "not found".
bool SearchFailedForWantOfResources(const XError& e) {
    for (const char* code : {"DISK_TOO_MANY_OPEN", "DISK_IO_ERROR", "DISK_READ_ERROR", "MEM_OUT_OF_MEMORY",
                             "KILL_THREAD_SIGNAL"})
        if (e.FindCode(code)) return true;
    return false;
}

// The whole text of the script file name with a zero after it, its length
// in *length; null, having said why, when it cannot be found or read.
Handle ReadScriptText(char* name, int32_t* length) {
    fileRec_t** found = nullptr;
    try {
        found = OpenScriptUsingSearchPath(name, nullptr);
    } catch (const XError& e) {
        // Any other error of the search (nowhere, no access, a folder of
        // that name) is "not found", and the caller goes on.
        if (SearchFailedForWantOfResources(e)) throw;
        found = nullptr;
    }
    if (!found) {
        cprintf("Unable to find file \"%s\" in %s.  Aborting ExecScriptFile call.\n", name,
                SearchedFolders().c_str());
        return nullptr;
    }
    OpenFile file(found);
    const int32_t len = OVGetLength(file.get());
    HandleOwner text;
    text.h = len >= 0 && len < INT32_MAX ? TryNewHandle(len + 1) : nullptr;
    if (!text.h) {
        file.Close();
        cprintf("Error allocating buffer.  Aborting ExecScriptFile call.\n");
        return nullptr;
    }
    if (len > 0) OVReadFile(file.get(), *text.h, 0, kFromStart, len);
    file.Close();
    (*text.h)[len] = '\0';
    *length = len;
    return text.release();
}

// The cleared script record of the file name with text of len bytes; null,
// having said why, when there is no memory for it.
Handle NewScriptRecord(const char* name, int32_t len) {
    Handle record = TryNewHandle(static_cast<int32_t>(sizeof(scriptRec_t)));
    if (!record) {
        cprintf("Error allocating buffer.  Aborting ExecScriptFile call.\n");
        return nullptr;
    }
    scriptRec_t* r = reinterpret_cast<scriptRec_t*>(*record);
    std::memset(r, 0, sizeof *r);
    quelt::stpcpy(r->scriptName, name, kScriptNameChars);
    r->len = len;
    return record;
}

}  // namespace

void RunScriptFile(char* name) {
    int32_t len = 0;
    HandleOwner text;
    text.h = ReadScriptText(name, &len);
    if (!text.h) return;
    HandleOwner record;
    record.h = NewScriptRecord(name, len);
    if (!record.h) return;
    auto script = reinterpret_cast<scriptHdl>(record.h);
    PushScript(script, 1);  // raises with nothing pushed: the owners dispose
    (*script)->scriptText = text.release();
    record.release();
    const ovcore::ScopeExit pop([] { PopScript(); });
    RunScriptLevel();
}

// ---- on-handlers ----

namespace {

// The texts of a handler's arguments on the rest of its line. Raises
// "OVT_FUNCTION_PARMS" for more arguments than it names, an operator or a comma.
std::vector<std::string> HandlerArguments(const char* line, const char* cursor, scriptHdl handler) {
    parm_t records[kQueltMaxArgs];
    const int16_t count = TokenizeArgs(&cursor, records);
    std::vector<std::string> texts;
    bool refused = count > (*handler)->parmCount;
    for (int16_t i = 0; i < count && !refused; ++i) {
        const value_t& v = records[i].value;
        if (v.type == valString)
            texts.emplace_back(v.text ? *v.text : "");
        else if (v.type == valInteger || v.type == valDouble || v.type == valBoolean || v.type == valTimecode)
            texts.push_back(ValueText(&v));  // a number binds as its text
        else
            refused = true;  // an operator or a comma
    }
    FreeArgs(records, count);
    if (!refused && count == kQueltMaxArgs) {  // anything left beyond the records is one argument too many
        token t;
        NextToken(&cursor, &t);
        refused = t.id != xprEnd;
        ReleaseValue(&t.value);
    }
    if (refused) +XError("OVT_FUNCTION_PARMS", "str line", QueltParmText(line).c_str(), 0);
    return texts;
}

}  // namespace

char* HandlerPreprocess(char* line) {
    ScriptState& s = St();
    if (s.handlers.empty() || !line) return line;
    const size_t wordLength = std::strcspn(line, " \t");
    auto it = s.handlers.find(UpperName(std::string_view(line, wordLength)));
    if (it == s.handlers.end() || it->second.empty()) return line;
    const scriptHdl handler = it->second.back();
    const std::vector<std::string> texts = HandlerArguments(line, line + wordLength, handler);
    PushScript(handler, 0);
    const ovcore::ScopeExit pop([] { PopScript(); });
    for (size_t i = 0; i < texts.size(); ++i)
        SetVariable((*handler)->parmNames[i], texts[i].c_str(), scopeLocal);
    RunScriptLevel();
    return nullptr;
}

// ---- the simple commands ----

namespace {

// "RunScript" and "Run": the same run, the name read by other templates.
void RunScriptCmd(const char* filename) {
    PrintCallParms(filename);
    std::string name(filename ? filename : "");
    RunScriptFile(name.data());
}

void TestOpenCmd(const VarText& filenameText) {
    const char* filename = filenameText.get();
    PrintCallParms(filename);
    std::string search(filename ? filename : "");  // null and "" are the same to the search
    int where = 0;
    try {
        if (fileRec_t** f = OpenScriptUsingSearchPath(search.data(), &where)) OVCloseFile(f);
    } catch (...) {
        if (ovcore::detail::IsThreadKill(OvCurrentExceptionAsXError())) throw;
        where = 0;
    }
    const char* name = filename ? filename : "";
    switch (where) {
        case kScriptInStartupDir: cprintf("File %s found in default directory!\n", name); break;
        case kScriptInScriptsDir: cprintf("File %s found in Scripts directory!\n", name); break;
        case kScriptInTestData: cprintf("File %s found in TestData/Scripts directory!\n", name); break;
        default: cprintf("File %s NOT found in search path or default locations!\n", name); break;
    }
}

void AssertCmd(const char* expression) {
    PrintCallParms(expression);
    if (expression && CIstrcmp(expression, "true") == 0) return;
    RaiseAssert();
}

void FatalCmd(const char* text) {
    PrintCallParms(text);
    ovcore::detail::RequireScript();
    if (text && *text) +XError("OVT_FATAL", "str string", text, 0);
    +XError("OVT_FATAL", 0);
}

void ExitCmd(const char* text) {
    PrintCallParms(text);
    ovcore::detail::RequireScript();
    if (text && *text)
        cprintf("\n\t%s\n", text);
    else
        cprintf("Exiting Script\n");
    ovcore::detail::ScriptTop().pc = ovcore::detail::ScriptLength();
    ovcore::detail::MarkScriptExit();
}

void EchoCmd(unsigned char on) { St().echo = on; }

constexpr CommandRow kScriptCommands[] = {
    {"ExecScriptFile",
     "str filename",
     CommandHandler<ExecScriptFile>(),
     "Load a script file & execute any non-definition commands.",
     nullptr,
     {}},
    {"RunScript",
     "str filename",
     CommandHandler<RunScriptCmd>(),
     "Load a script file & execute any non-definition commands.  The script file name may be any "
     "string expression.",
     nullptr,
     {{"<filename:s>", nullptr}}},
    {"Run",
     "str filename",
     CommandHandler<RunScriptCmd>(),
     "Load a script file & execute any non-definition commands.  The script file name is taken "
     "literally and must not be enclosed in quotes.",
     nullptr,
     {{"<filename:v>", nullptr}}},
    {"TestOpenUsingSearchPath",
     "str filename",
     CommandHandler<TestOpenCmd>(),
     "Shows where in the search path the specified file was found.",
     nullptr,
     {},
     kDeveloperOnly},
    {"on",
     "str handlerName, str parms",
     CommandHandler<ovcore::detail::OnCommand>(),
     "Define an event handler.",
     nullptr,
     {{"<handlerName:k> [<parms:v>]", nullptr}}},
    {"asserT",
     "str expression",
     CommandHandler<AssertCmd>(),
     "Assert that a given condition is true or generate an exception.",
     nullptr,
     {{"<expression:e>", nullptr}}},
    {"fatal",
     "str string",
     CommandHandler<FatalCmd>(),
     "Abort a script with an assertion 'fatal' error message.",
     nullptr,
     {{"[<string:vs>]", nullptr}}},
    {"exiT",
     "str string",
     CommandHandler<ExitCmd>(),
     "Exit a script.",
     nullptr,
     {{"[<string:vs>]", nullptr}}},
    {"Expect",
     "str excCode",
     CommandHandler<ovcore::detail::ExpectCommand>(),
     "Assert that every line in a block will generate a given exception.",
     nullptr,
     {{"<excCode:s>", nullptr}}},
    {"repeat",
     "long loopType, str condition, str variable, long start, long end",
     CommandHandler<ovcore::detail::RepeatCommand>(),
     "General looping keyword.",
     nullptr,
     {{"until <condition:v>", "loopType = 2"},
      {"while <condition:v>", "loopType = 3"},
      {"with <variable:k> = <start:i> to <end:i>", "loopType = 4"},
      {"with <variable:k> = <start:i> down to <end:i>", "loopType = 5"},
      // Before "[for]", whose word would otherwise take the start of "forever".
      {"forever", "loopType = 6"},
      {"[for] <end:i> [times]", "loopType = 1"},
      {"[forever]", "loopType = 6"}}},
    {"foreach",
     "str variable,  str list",
     CommandHandler<ovcore::detail::ForeachCommand>(),
     "Foreach statement using a comma separated list.",
     nullptr,
     {{"<variable:k> in <list:v>", nullptr}}},
    {"iF",
     "long stmtType, Boolean condition, str stmt",
     CommandHandler<ovcore::detail::IfCommand>(),
     "iF statement (scripts only).\nSingle-statement if structure:\niF cond THEN stmt [ELSE stmt]\niF "
     "condition "
     "THEN statement\n[ELSE statement]\niF condition\n  THEN statement\n  [ELSE "
     "statement]\nMultiple-statement "
     "if structure:\niF condition\n  THEN Statement-List\n  END iF\niF condition THEN\n  Statement-List\n  "
     "ELSE "
     "statement\niF condition\n  THEN Statement-List\n  ELSE Statement-List\n  END iF\nIf statements are "
     "valid "
     "in scripts only.",
     nullptr,
     {{"<condition:b> THEN [<stmt:v>]", "stmtType = 1"}, {"<condition:b>", "stmtType = 2"}}},
    {"echo",
     "Boolean on",
     CommandHandler<EchoCmd>(),
     "Enables or disables echoing script commands to the console.",
     nullptr,
     {{"<on:b>", nullptr}}},
};

void RegisterScriptCommands() { RegisterCommands(kScriptCommands); }

}  // namespace

void ExecScriptFile(const VarText& filenameText) {
    const char* filename = filenameText.get();
    PrintCallParms(filename);
    std::string name(filename ? filename : "");
    RunScriptFile(name.data());
}

void InitScriptCommands() {
    ScriptState& s = St();
    if (!s.setUp->registered) {
        RegisterScriptCommands();
        s.setUp.Change().registered = true;
    }
    if (!s.setUp->hooked || GetPreprocess() != HandlerPreprocess) {
        ovcore::detail::SetLineKeepingPreprocess(HandlerPreprocess);
        s.setUp.Change().hooked = true;
    }
}

// ---- state ----

int16_t QueltScriptLevel() { return St().sp; }

const sptEntry_t* QueltScriptEntry(int level) {
    return level >= 0 && level < kScriptStackDepth ? &St().stack[level] : nullptr;
}

unsigned char QueltGetScriptEcho() { return St().echo; }
void QueltSetScriptEcho(unsigned char on) { St().echo = on; }

void QueltResetScripts() {
    ScriptState& s = St();
    // Only between scripts: the running levels' texts, prepared lines and
    // handlers are in use by the lines that run them.
    if (!OV_CHECK(s.sp == 0)) return;
    while (s.sp > 0) PopScript();
    for (auto& [name, records] : s.handlers)
        for (scriptHdl r : records) DisposeRecord(r);
    s.handlers.clear();
    ovcore::detail::ResetIfLevels();
    s.echo = 0;
    s.setUp.Change().hooked = false;
    s.stepLimit = 0;
    s.steps = 0;
    s.interrupted = false;
}

bool QueltCatchInterrupts(bool on) { return ovcore::platform::CatchInterrupts(on); }

bool QueltTakeInterrupt() { return ovcore::platform::TakeInterrupt(); }

void QueltInterruptScript() {
    if (St().sp > 0) St().interrupted = true;
}

void QueltSetScriptStepLimit(int64_t steps) {
    St().stepLimit = steps;
    St().steps = 0;
}

void ovcore::detail::ForgetScriptCommandsForTesting() { St().setUp.Change().registered = false; }
