// The command registry (CallDef.cpp) and the typed call (CallDecl.cpp: the
// declarations; ParmBlock.cpp: parameter blocks and their getters;
// CallCommand.cpp: the call). Part of the language state, on the values and
// the lexer. Every console command and every function of the command
// language is a CallDef: a handler, the declaration of its parameters ("str
// source, long variant"), its return type, texts for the help command and its
// syntax templates. A call builds the parameter block from the argument
// records and the template's defaults and calls the handler with the declared
// parameters as ordinary arguments (directly when registered checked, else by
// the x86-64 calling rules through libffi); the getters read the block by
// name. Console commands are registered through a table (CommandTable.h),
// which checks each handler's C++ signature against its declaration; the
// registration functions here take the handler unchecked.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ovcore/base/Export.h"
#include "ovcore/quelt/QueltValue.h"
#include "ovcore/runtime/MBTable.h"

OVCORE_API_BEGIN

class CStringDict;
class OvText;

class CallDef {
public:
    /// Appends a template and its default assignments (null or "": none);
    /// answers its index from 0, or -1 for a null template or a 33rd one.
    /// Raises memory errors.
    int AddSyntax(const char* templ, const char* defaults);
    /// The template or default assignments at index (from 0); null outside.
    OvText* GetSyntax(int index) const;
    OvText* GetDefaults(int index) const;
    int NumSyntax() const { return static_cast<int>(syntaxList.size()); }
    /// Replaces the description with a copy of text (null: none).
    void setDescription(const char* text);
    /// The description (null when none).
    const char* getDescription() const { return hasDescription ? description.c_str() : nullptr; }
    /// The long help (null when none).
    const char* getHelpText() const { return hasHelp ? helpText.c_str() : nullptr; }
    /// The declaration text (null: no parameters).
    const char* getParmDecl() const { return parmDecl ? *parmDecl : nullptr; }
    void* getHandler() const { return handler; }
    MBTypeID getReturnID() const { return returnID; }
    /// The name it was registered under.
    const char* getName() const { return name.c_str(); }

    /// One declared parameter: its type id and its name inside the declaration.
    struct ParmItem {
        MBTypeID tid;
        const char* name;
        long length;
    };
    /// The declared parameters in order, read once (again when types were
    /// installed since). Raises memory errors.
    const std::vector<ParmItem>& Parms() const;

    /// Creates the registry (call_list) once. Raises memory errors.
    static void InitCallDefs();
    /// call_list: null until the first registration or OvtInit.
    static CStringDict* GetCallList();
    /// Every registered definition in registration order, duplicates included.
    static std::vector<CallDef**> AllDefinitions();
    /// Fails the assertion "!DeveloperModeIsSet" when set before (and sets
    /// it again then). Raises nothing.
    static void SetDeveloperMode(unsigned char on);
    /// DeveloperMode; the assertion "DeveloperModeIsSet" first when unset.
    static unsigned char GetDeveloperMode();

    /// The registry: every definition's handle (CallDef**) under its name,
    /// compared without case (a case-blind CStringDict of 1023 buckets);
    /// the newest of a name is the one found. Created once, never
    /// destroyed. Hosts read it; they register through AddFunctionDef.
    static CStringDict* call_list;
    /// Whether developer registrations register anything, and whether that
    /// was decided (both 0 when the library is loaded; SetDeveloperMode sets
    /// them once).
    static unsigned char DeveloperMode;
    static unsigned char DeveloperModeIsSet;

    CallDef(const CallDef&) = delete;
    CallDef& operator=(const CallDef&) = delete;

    /// The largest block a declaration may need, counted as the 32-bit
    /// argument list (text and pointer slots of 4 bytes, doubles of 8).
    static constexpr int32_t kBlockLimit = 128;

private:
    CallDef() = default;
    ~CallDef();
    friend CallDef* AddFunctionDef(const char*, const char*, const char*, void*, const char*, const char*);

    char** parmDecl = nullptr;
    void* handler = nullptr;
    MBTypeID returnID = 0;
    std::string helpText;
    std::string description;
    bool hasHelp = false;
    bool hasDescription = false;
    std::string name;
    std::vector<OvText*> syntaxList;
    std::vector<OvText*> defaultsList;
    mutable std::vector<ParmItem> parms;
    mutable MBTypeID parmsReadWith = 0;  // MBNextInstall() when parms was read
};

/// Registers a function returning returnType ("void": a command). The name,
/// declaration, description and help are copied; the handler is taken as
/// given (AddCheckedFunctionDef checks it). Raises memory errors,
/// "OVT_OVERFLOW" for a declaration larger than the parameter block; a return
/// type that names no installed type fails the assertion "returnID != 0".
CallDef* AddFunctionDef(const char* returnType, const char* name, const char* declaration, void* handler,
                        const char* description, const char* helpText);
/// AddFunctionDef("void", ...).
CallDef* AddCommandDef(const char* name, const char* declaration, void* handler, const char* description,
                       const char* helpText);
/// As AddCommandDef, or null (nothing registered) when developer mode is off.
CallDef* AddDeveloperCommandDef(const char* name, const char* declaration, void* handler,
                                const char* description, const char* helpText);
CallDef* AddDeveloperFunctionDef(const char* returnType, const char* name, const char* declaration,
                                 void* handler, const char* description, const char* helpText);
/// The newest definition of that name (without case), or null.
CallDef** LookupCallInfo(const char* name);
CallDef** LookupCallInfoHdl(char** name);

// ---- calls and parameter blocks ----

/// The value kind of a type id; types outside the table are the fatal
/// "Type not supported yet.....\n" (valAny when the process goes on).
valueType_t MapTidParsetype(MBTypeID tid);
/// "long", "double", "Boolean", "timecode", "str", or null.
const char* ValueTypeToTypeName(valueType_t type);
/// Reads the next declaration item at *cursor: answers its name (not
/// NUL-terminated, *nameLength characters) and its type id, or null.
const char* GetNameType2(const char** cursor, MBTypeID* tid, long* nameLength);

/// Bytes of a parameter block: room for any declaration the limit admits.
constexpr int32_t kParmBlockBytes = 256;

/// A parameter block: the declared parameters in declaration order, each in
/// its slot (texts and pointers 8 bytes, doubles 8, timecodes 16, the others
/// 4), and the default values whose texts the text slots point into.
struct ParmBlock {
    alignas(16) char bytes[kParmBlockBytes] = {};
    // The values of parameters the records did not give (the block points
    // into their texts); a fixed array, as every parameter may need one.
    value_t defaults[CallDef::kBlockLimit / 4];
    int defaultCount = 0;
    ParmBlock() = default;
    ParmBlock(const ParmBlock&) = delete;
    ParmBlock& operator=(const ParmBlock&) = delete;
    ~ParmBlock();
};

/// Builds the parameter block of decl from the records (records taken are
/// coerced in place) and the defaults; answers the bytes written. Raises
/// "OVT_COERCE", "OVT_OVERFLOW" (a declaration beyond the block), the scan
/// errors of a default.
long BuildParmBlock(parm_t* records, short count, const char* decl, ParmBlock* block, const char* defaults);
/// Calls the definition's handler with the block of the records and
/// defaults; a function's answer goes to *result. The records' texts are
/// released on every path. Raises "retVal_NULL" (a function without result,
/// "RESULT" set to "!!ERROR"), the block builder's and the handler's errors.
void CallCommand(CallDef** definition, short count, parm_t* records, const char* defaults, value_t* result);
/// Releases the texts of the first count records. Raises nothing.
void FreeArgs(parm_t* records, short count);

/// The parameter's value in the block of the command's call in progress (or
/// in `block` when it is one the caller built). Failed assertions for an
/// unknown command or parameter, or a parameter of another type. A text
/// "$name" answers the variable's text (SetReadVarCB), which stays valid
/// until the innermost call in progress ends (read with none in progress:
/// until the next call ends). Raises as the variable reader.
char* GetStringParmNamed(const char* command, const char* parameter, char* block);
unsigned char GetBooleanParmNamed(const char* command, const char* parameter, char* block);
float GetFloatParmNamed(const char* command, const char* parameter, char* block);
double GetDoubleParmNamed(const char* command, const char* parameter, char* block);
timecode_t GetTCParmNamed(const char* command, const char* parameter, char* block);
int32_t GetIntegerParmNamed(const char* command, const char* parameter, char* block);
/// The block of the innermost call in progress (null when none).
char* CurrentParmBlock();
/// The name the innermost call in progress was registered under (null
/// when none). Raises nothing.
const char* CurrentCallName();

/// The "$" reader of GetStringParmNamed: copies a variable's text into *out.
using ReadVarProc = unsigned char (*)(const char* name, std::string* out);
void SetReadVarCB(ReadVarProc routine);
/// The call-log routine (text and its length without NUL); answers the previous one.
using ParmDumpProc = void (*)(const char* text, long length);
ParmDumpProc SetParmdumpRoutine(ParmDumpProc routine);
/// Writes "name( v1, v2 )\n" to the call-log routine, the values taken from
/// the variable arguments by the declaration's types; a call the routine
/// makes itself is not logged. Raises what the routine raises.
void PrintParms(const char* command, ...);
/// PrintParms under the name of the call in progress (nothing when none),
/// so that a handler does not type its command's name again.
template <class... A>
void PrintCallParms(A... values) {
    if (const char* name = CurrentCallName()) PrintParms(name, values...);
}
/// 1 for "1"/"T"/"t...", 0 for "0"/"F"/"f...", else !current.
unsigned char ParseBoolString(const char* text, unsigned char current);

/// Installs the typed-value type "timecode" (16-byte slots) once, so that
/// declarations may name it. Raises "MB_TYPE_TABLE_FULL".
void QueltInstallTimecodeType();

OVCORE_API_END
