// File utilities: path forms (PathForms.h, included here) and the start-up
// directory, the temporary-files directory and the names made in it, walks
// over a directory's entries and over the chain of its parents, unique
// names, a recursive file search, the access-denied message and the
// companion-application lookup.
#pragma once

#include <cstdint>

#include "ovcore/base/Export.h"
#include "ovcore/filesys/DirEntry.h"
#include "ovcore/filesys/PathForms.h"

OVCORE_API_BEGIN

class ADirLocator;
class AFileLocator;
class AFileSystemLocator;

/// Names `dir` after the directory of the host application's executable and
/// answers it (null for a null dir, the fatal assertion "dir != NULL").
/// Raises what dir's Set raises ("DISK_INVALID_FILENAME_SYNTAX").
ADirLocator* GetStartupDirInfo(ADirLocator* dir);
/// Names `dir` after the host's directory for temporary files and answers
/// it (null for a null dir, or when the host names none). A host passes it
/// to SetFSTempDir. Raises what dir's Set raises.
ADirLocator* GetSystemTempDirInfo(ADirLocator* dir);

/// Makes the directory of the host application's executable the process's
/// current directory. Answers 0 on success, 1 on failure. Raises nothing,
/// writes nothing.
int32_t DefaultToStartupDir();

/// Installs `dir` as the temporary-files directory; the module owns it from
/// now on and disposes of the one installed before. Raises what that disposal
/// raises; writes nothing.
void SetFSTempDir(ADirLocator* dir);
/// Disposes of the installed temporary-files directory, if any, and clears
/// it. Raises nothing; writes nothing.
void DisposeFSTempDir();
/// True while a temporary-files directory is installed, so that a caller can
/// avoid GetTempFile's fatal assertion. Raises nothing.
bool HasFSTempDir();

/// Names `file` after `prefix` ("tmp" when empty or null) in the temporary
/// files directory and answers it; with `numbered`, a number (and on a
/// shareable volume the computer name) follows the prefix. The name holds at
/// most 255 characters. Creates nothing on disk. Without a directory: the
/// fatal assertion "sTempFileDir != NULL", then null. Raises what the
/// directory's GetFile raises; writes only `file`.
AFileLocator* GetTempFile(char* prefix, unsigned char numbered, short ignored, AFileLocator* file);

/// Entry walk and chain walk: a nonzero answer stops the walk. The locators
/// belong to the walk and are valid only during the call. A callback may
/// walk again, walk another directory, or dispose of the caller's dir: the
/// walks name what follows from locators of their own (see
/// docs/callouts.md).
using ForEachItemProc = unsigned char (*)(ADirLocator* parent, AFileSystemLocator* item, char* name,
                                          dirEntryType_t kind, unsigned long creator, unsigned long fileType,
                                          int index, long refCon);
/// Simple entry walk: exactly one of file and dir is non-null; a nonzero
/// answer stops the walk.
using ForEachSimpleProc = unsigned char (*)(AFileLocator* file, ADirLocator* dir, long refCon1, long refCon2);

/// Calls `callback` for dir (index 1) and each of its parents up to the top
/// (parent null for the top). Answers true. The caller's dir is never
/// disposed; every locator the walk makes is, on every path. A null dir is
/// the fatal assertion "(dirLoc)!=0", then false; a null callback raises
/// "CORE_PTR_IS_NULL". Raises what the locators and the callback raise.
unsigned char ForEachDirInChain(ADirLocator* dir, ForEachItemProc callback, long refCon);
/// Calls `callback` for the entries of dir of the selected kinds, indexes
/// counting the calls from 0; answers the last callback answer (false with
/// none). Errors "DISK_FILE_NOT_FOUND" and "DISK_INVALID_FILENAME_SYNTAX" of
/// an entry are dropped; others are raised again after the entry's locator
/// and the listing are disposed. Raises what ReadDir raises, and
/// "CORE_PTR_IS_NULL" for a null callback (so do the walks below).
unsigned char ForEachItemInDir(ADirLocator* dir, ForEachItemProc callback, long refCon, unsigned char files,
                               unsigned char dirs);
/// ForEachItemInDir with files only.
unsigned char ForEachFile(ADirLocator* dir, ForEachItemProc callback, long refCon);
/// ForEachItemInDir with directories only.
unsigned char ForEachSubDir(ADirLocator* dir, ForEachItemProc callback, long refCon);
/// Calls `callback` for every file and directory entry of dir with one reused
/// file or directory locator; answers the last callback answer. Any error
/// ends the walk and is raised again after the locators and the listing are
/// disposed.
unsigned char ForEachItemInDir(ADirLocator* dir, ForEachSimpleProc callback, long refCon1, long refCon2);

/// Writes into `result` (256 bytes: at most 255 characters and a NUL) a name
/// that nothing holds in dir (nor in otherDir when given), as a file or a
/// folder, nor without its extension: name itself (cut to 255 characters,
/// and checked as cut), else the stem cut to 24 characters with a number
/// from 1 to 999 and name's four-character extension. Nothing is made on
/// disk: another process may take the name before the caller uses it, and
/// the caller's create or copy without replace then fails ("DISK_FILE_
/// ALREADY_EXISTS") rather than overwrite it. Answers true when result equals
/// name. When every candidate is taken raises "DISK_FILE_ALREADY_EXISTS" with
/// name. Raises what the locators raise (result is then left as it was).
unsigned char MakeUniqueName(ADirLocator* dir, char* result, char* name, ADirLocator* otherDir);

/// The directory at or below dir (depth first, listing order) that holds a
/// file called exactly `name`: dir itself or a new locator owned by the
/// caller; null when none does. A missing directory counts as empty; a
/// listing that fails raises ReadDir's file error. `flags` is not used.
/// Raises what ReadDir and naming a subdirectory raise (every locator made
/// and every listing is disposed first).
ADirLocator* OVSearchFile(ADirLocator* dir, char* const name, unsigned long flags);

/// Shows "Access denied to: <full path>\nChanges will not be saved." (each
/// fixed part translated through the user-text routine, the path whole) with
/// the calling thread's dialog routine and the button "OK". file may be null.
/// Raises what the dialog routine raises, and "DISK_INVALID_FILENAME_SYNTAX"
/// for a path over 1023 characters (which no built-in locator holds).
void AccessDeniedExcMsg(AFileLocator* file);

/// Reads a string value of the registry for the companion-application lookup:
/// root 0 is HKEY_LOCAL_MACHINE, 1 HKEY_CURRENT_USER. Writes at most size
/// bytes with the NUL into value; answers false when the key or value is
/// missing.
using RegistryStringReader = bool (*)(int root, const char* key, const char* valueName, char* value,
                                      int32_t size);
/// Installs the registry reader (null: none, every lookup answers false) and
/// answers the previous one. The reader in place at load reads the system's
/// registry store (platform/RegistryStore.h).
RegistryStringReader SetRegistryStringReader(RegistryStringReader reader);
/// The full path of the installed companion application `index` (1 to 6; 1
/// tries 2 then 3) into path (260 bytes); false when it is not installed or
/// the index is unknown (path then unchanged). Raises only what the
/// installed reader raises (path then unchanged).
unsigned char ApplicationLocation(int index, char* path);
/// The display name of the installed companion application `index` into name
/// (256 bytes); false as ApplicationLocation. Raises only what the reader
/// raises.
unsigned char ApplicationName(int index, char* name);

OVCORE_API_END
