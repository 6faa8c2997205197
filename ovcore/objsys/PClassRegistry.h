// The persistent-class registry: maps the four-character class id stored
// with each object to the factory of the class that reads it. An id nobody
// registered does not stop a reader: NewByClassID substitutes a placeholder
// (AUnknown) that keeps the object's bytes, counts the event and tells the
// host's callback. The registry is made by the first PClassAdd and lives
// until the process ends; entries are never removed.
//
// Error codes:
//   "PCREG_DUPLICATE_CLASSID" ("str classStr", "long classID") from PClassAdd,
//       ("long classID") from PClassAddAlias
//   "PCREG_UNKNOWN_CLASSID" ("long classID")
//   "PCREG_UNKNOWN_ENCOUNTERED" (no parameters)
//   "CORE_PTR_IS_NULL" ("str className" "PClassRegistry", "str methodName",
//       "str pointerName") PClassAdd of a null name, FindPCID(null)
//
// Threads: registration belongs to bring-up, on one thread, before readers
// run; afterwards the registry is only read, and readers on any threads
// (look-ups, FindPCID, the dump's walk) never disturb one another.
#pragma once

#include <cstdint>

#include "ovcore/base/Export.h"
#include "ovcore/base/OvTypes.h"

OVCORE_API_BEGIN

class APortable;

using PClassFactory = APortable* (*)();
using PClassUnknownCB = void (*)(int32_t classID);

/// Registers a class; name is not copied and must outlive the registry. A
/// null factory is kept (the dump lists the entry) but makes nothing: to
/// NewByClassID the id is one nobody registered. Raises
/// "PCREG_DUPLICATE_CLASSID" ("str classStr", "long classID") when the id is
/// taken (the registry is unchanged), "CORE_PTR_IS_NULL" for a null name
/// (nothing registered), memory and dictionary errors.
void PClassAdd(int32_t classID, const char* name, PClassFactory factory);
/// Defines, in the .cpp of a class declared with OV_DECLARE_PERSISTENT, its
/// RegNew (`new Name`: constructed, not initialised) and its PCRegister:
/// PClassAdd(kClassID, "Name", RegNew), then Step() when a step is named (a
/// static member function without arguments), e.g.
///     OV_DEFINE_PERSISTENT(AUnknown, InstallPlaceholderRtns)
/// Raises what PClassAdd and the steps raise; RegNew "MEM_OUT_OF_MEMORY".
#define OV_DEFINE_PERSISTENT(Name, ...)                                       \
    APortable* Name::RegNew() { return new Name; }                            \
    void Name::PCRegister() {                                                 \
        PClassAdd(static_cast<int32_t>(Name::kClassID), #Name, Name::RegNew); \
        __VA_OPT__(__VA_ARGS__();)                                            \
    }

/// Registers aliasID as a second id of the class under classID. Raises
/// "PCREG_UNKNOWN_CLASSID" ("long classID" = classID) and
/// "PCREG_DUPLICATE_CLASSID" ("long classID" = aliasID).
void PClassAddAlias(int32_t aliasID, int32_t classID);
/// The registered name. Raises "PCREG_UNKNOWN_CLASSID" ("long classID").
const char* FindClassName(int32_t classID);
/// The id of the non-alias entry named exactly name; 0 when none (or no
/// registry). Raises "CORE_PTR_IS_NULL" for a null name, memory errors.
/// Any thread, once registration is over.
int32_t FindPCID(const char* name);
/// The id to store for an object: its GetClassID, or for a placeholder
/// ('UNKN' and an AUnknown) the id it was read under. Raises nothing.
int32_t GetWriteClassID(APortable* object);
/// A new, constructed, uninitialised object of the class under classID; for
/// an unregistered id, or one registered without a factory, a placeholder
/// expecting bagSize bytes (noted as PClassNoteSubstitution says). Raises "PCREG_UNKNOWN_ENCOUNTERED" for
/// 'UNKN'; the factory's and the placeholder maker's errors unchanged.
APortable* NewByClassID(int32_t classID, int32_t bagSize);
/// What a substitution tells: adds 1 to the count, prints the notice under
/// the "PClass" subsystem's flag 2 and calls the unregistered-class routine.
/// Also for a reader that drops an unregistered object without making it.
/// Raises what the routine raises.
void PClassNoteSubstitution(int32_t classID);
/// Installs (null removes) the routine told each substituted class id.
void SetHandleUnknownsCB(PClassUnknownCB callback);

/// How the registry reaches the placeholder class: its maker, its bag-size
/// setter and its original-id query. AUnknown's own are in force unless a
/// host (or a test) installs others.
struct PClassPlaceholderRtns {
    APortable* (*newPlaceholder)(int32_t classID, int32_t bagSize) = nullptr;
    void (*setBagSize)(APortable* object, int32_t bagSize) = nullptr;
    int32_t (*origClassID)(APortable* object) = nullptr;
};
/// Stores the routines (a default-made value brings back AUnknown's).
void PClassSetPlaceholderRtns(const PClassPlaceholderRtns& routines);

/// Writes the id as four characters, most significant byte first, and a
/// terminating zero into buffer (at least 5 bytes). Answers buffer.
char* PClassIDToString(int32_t classID, char* buffer);
/// Prints the registry's dump section through printf. Raises what a
/// factory raises.
void PClassDump(PrintfRtn printf);
/// Number of placeholders NewByClassID has substituted.
int32_t PClassSubstituteCount();

OVCORE_API_END
