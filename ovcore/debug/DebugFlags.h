// Developer aids: named debug subsystems, each with a 16-bit word of flags
// that code tests before printing diagnostics; the time and C-string
// formatters those diagnostics use; the fault-injection hooks of the disk
// routines and the read-transfer hook.
#pragma once

#include <cstdint>
#include <span>

#include "ovcore/base/Export.h"

OVCORE_API_BEGIN

// ---- Debug subsystems -------------------------------------------------------
// Ids run from 1 to 50 in registration order and are never reused; id 0
// belongs to no subsystem. Flags are set from the console and tested from any
// thread.

/// Answers the id of `name` (compared without case), registering it with flags
/// 0 when new. Fatal "nextID < dim(dbgFlags)" once 50 names exist (even for a
/// known name), "dbgNames != NULL" when the pool is missing and
/// "nextName + nameLen < MAX_SUBSYSTEMS * SUBSYS_NAMESIZE" when the name would
/// reach the pool's last byte; answers 0 when the fatal routine lets it go on.
/// Writes the name and its terminator into the 800-byte name pool (made with
/// OvNewPtr at the first registration, which may raise "MEM_OUT_OF_MEMORY").
/// A null name answers 0.
int dbgRegSubSystem(const char* name);

/// One debug subsystem of a component: its name and the variable that keeps
/// its id (0 until registered). A component lists its subsystems in one
/// constant table and registers them with dbgRegSubSystems:
///
///     constexpr DebugSubsystem kDebugSubsystems[] = {{"Domain", &ADomain::DomainDbgID}};
///     dbgRegSubSystems(kDebugSubsystems);
struct DebugSubsystem {
    const char* name;
    int* id;
};

/// Registers, in table order, each subsystem whose id is still 0 and stores
/// the id dbgRegSubSystem answers (0 again when the fatal routine let it go
/// on, so a later call tries again); an entry with a null `id` registers its
/// name only. Answers the first subsystem's id (0 for an empty table). Ids
/// are read and stored atomically, so components may register lazily from
/// any thread. Raises and writes as dbgRegSubSystem.
int dbgRegSubSystems(std::span<const DebugSubsystem> table);

/// A component's table of debug subsystems, declared: made at namespace scope
/// beside the table, it adds the table at load (before main) to those whose
/// names dbgRegDeclaredSubSystems registers, so a host lists and sets every
/// component's subsystems by name before their first use. The component
/// still registers its table itself at first use, which stores the ids (the
/// table is constant; the declaration may not be made yet when a static
/// constructor needs the id):
///
///     constexpr DebugSubsystem kDebugSubsystems[] = {{"Domain", &ADomain::DomainDbgID}};
///     const DebugSubsystemDeclaration kDeclared(kDebugSubsystems);
///
/// Declarations are never removed: make them only in code that stays loaded.
/// Raises nothing, writes nothing.
class DebugSubsystemDeclaration {
public:
    explicit DebugSubsystemDeclaration(std::span<const DebugSubsystem> table);
    DebugSubsystemDeclaration(const DebugSubsystemDeclaration&) = delete;
    DebugSubsystemDeclaration& operator=(const DebugSubsystemDeclaration&) = delete;

    /// The declared tables in registration order: by their first names,
    /// compared without case (an empty table first). Null when none; Next
    /// answers null after the last. Walk them only after load.
    static const DebugSubsystemDeclaration* First();
    const DebugSubsystemDeclaration* Next() const { return next; }
    std::span<const DebugSubsystem> Table() const { return table; }

private:
    std::span<const DebugSubsystem> table;
    // Linked in by later declarations, which may be made of const objects.
    mutable const DebugSubsystemDeclaration* next = nullptr;
};

/// Registers the names of every declared table with dbgRegSubSystem, table
/// after table in the order of DebugSubsystemDeclaration::First; the ids a
/// table names stay as they are until the component registers the table
/// (it then finds its names registered). Answers the number of subsystems
/// the declared tables name. Raises and writes as dbgRegSubSystem; fatal
/// "nextID < dim(dbgFlags)" when they do not fit.
int dbgRegDeclaredSubSystems();

/// The id of a registered name (without case, newest first); 0 when none.
/// Raises nothing, writes nothing.
int dbgGetSubSystemID(const char* name);

/// The number of registered subsystems. Raises nothing.
int dbgNumSubSystems();

/// The registered name of `id` (null for an id not handed out yet). Fatal
/// "(id < dim(dbgFlags)) && (id >= 1)" outside 1 to 50, then answers null.
/// Writes nothing.
const char* dbgGetSubsysName(int id);

/// The flag word of `id` AND `mask`. Raises nothing; an id outside 1 to 50
/// answers 0.
int dbgTestFlag(int id, int mask);
/// ORs the low 16 bits of `mask` into the flag word of `id` and answers the
/// new word sign-extended from 16 bits. Raises nothing; an id outside 1 to 50
/// changes nothing and answers 0.
int dbgSetFlag(int id, int mask);
/// Clears the bits of `mask` in the flag word of `id` and answers the new word
/// sign-extended from 16 bits. Raises nothing; an id outside 1 to 50 changes
/// nothing and answers 0.
int dbgClearFlag(int id, int mask);

// ---- Text for diagnostics ---------------------------------------------------

/// Writes the local time as "%H:%M:%S" into buf (at most `size` bytes with the
/// terminator; the empty string when it does not fit) and answers buf.
/// Raises nothing; a null buf or a size below 1 writes nothing.
char* dbgTime(char* buf, int size);

/// Writes `text` as a quoted C literal into buf (at most `size` bytes with the
/// terminator; a thread's own 256-byte buffer when buf is null) and answers
/// the buffer. A text that does not fit ends in the byte 0xC9 without a
/// closing quote. Raises nothing; a size below 3 writes only the empty string
/// (nothing at all below 1). A null text is written as the empty text.
char* dbgCstring(const char* text, char* buf, int size);

// ---- Disk fault injection ---------------------------------------------------
// Each kind holds an error code and a count: the count-th Get call after the
// Set answers the code (once) and clears it; a count below 1 never fires.
// Safe to call from several threads.

/// Arms the forced read error. Raises nothing; writes only the read pair.
void SetForceDiskReadErr(int32_t errorCode, int32_t count);
/// Arms the forced write error. Raises nothing; writes only the write pair.
void SetForceDiskWriteErr(int32_t errorCode, int32_t count);
/// Arms the forced open error. Raises nothing; writes only the open pair.
void SetForceDiskOpenErr(int32_t errorCode, int32_t count);
/// Arms the forced delete error. Raises nothing; writes only the delete pair.
void SetForceDiskDeleteErr(int32_t errorCode, int32_t count);
/// Arms the forced rename error. Raises nothing; writes only the rename pair.
void SetForceDiskRenameErr(int32_t errorCode, int32_t count);

/// Counts a disk read: the armed code on the count-th call, else 0. Raises
/// nothing; writes only the read pair.
int32_t GetForceDiskReadErr();
/// As GetForceDiskReadErr, for writes and the write pair.
int32_t GetForceDiskWriteErr();
/// As GetForceDiskReadErr, for opens and the open pair.
int32_t GetForceDiskOpenErr();
/// As GetForceDiskReadErr, for deletions and the delete pair.
int32_t GetForceDiskDeleteErr();
/// As GetForceDiskReadErr, for renames and the rename pair.
int32_t GetForceDiskRenameErr();

// ---- Read-transfer hook -----------------------------------------------------

/// Routine told the size of every disk read.
using OVReadLogTransferProc = bool (*)(uint32_t size);

/// Installs the read-transfer routine (null removes it). Raises nothing.
void SetOVReadLogTransferCB(OVReadLogTransferProc routine);
/// Calls the installed routine with `size`; nothing when none is installed.
/// Raises only what the routine raises.
void OVReadLogTransfer(int32_t size);

OVCORE_API_END
