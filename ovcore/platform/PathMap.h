// Paths keep their Windows forms inside the library ("C:\dir\EVENTLOG.LOG").
// This stand-in maps each drive letter to a host directory where a path meets
// a system call, and offers the few file-system calls the locators need as
// thin wrappers that answer a status and never raise.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace ovcore::platform {

/// Maps drive `letter` (either case) to `hostDir` (a local drive again when it
/// stood for a share); an empty hostDir restores the default (C: is "/", every
/// other drive is unmapped). Other letters are ignored. Writes nothing to disk.
void MapDrive(char letter, std::string hostDir);

/// The host path of a Windows-form path through the checked resolution of
/// Files.h (ResolvePath): "X:..." goes below the host directory of drive X, a
/// UNC path below its share's, a path rooted at '\' or '/' below drive C:'s,
/// a relative path stays relative. Empty for an unmapped drive or share and
/// for every refused name (a ".." above the root, NUL, reserved names, ...).
std::string NativePath(std::string_view windowsPath);

enum class PathKind { kMissing, kFile, kDirectory };

/// What is at the path (kMissing also when it cannot be examined).
PathKind GetPathKind(std::string_view windowsPath);

// The calls below answer kErrorSuccess or a Win32-style code (LastError.h),
// which they also store as the thread's last error.

/// Creates the directory and every missing parent; an existing directory is
/// success, an existing file is kErrorAlreadyExists.
[[nodiscard]] uint32_t CreateDirectories(std::string_view windowsPath);
/// DeleteFile of Files.h: a directory or a read-only file answers
/// kErrorAccessDenied, as on Windows.
[[nodiscard]] uint32_t RemoveFile(std::string_view windowsPath);
/// Renames `from` to `to` atomically. With `replace` an existing target is
/// replaced in the same step; without it an existing target answers
/// kErrorAlreadyExists and nothing changes.
[[nodiscard]] uint32_t RenameFile(std::string_view from, std::string_view to, bool replace);

/// fopen of the mapped path ("r", "w", "a", with "+" and "b"); null (and the
/// last error set) on failure; writing a read-only file is kErrorAccessDenied.
std::FILE* OpenFile(std::string_view windowsPath, const char* mode);

}  // namespace ovcore::platform
