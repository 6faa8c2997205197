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

/// Maps drive `letter` (either case) to `hostDir`; an empty hostDir restores
/// the default (C: is "/", every other drive is unmapped). Other letters are
/// ignored. Writes nothing to disk.
void MapDrive(char letter, std::string hostDir);

/// The host path of a Windows-form path: "X:..." goes below the host directory
/// of drive X (empty when X is unmapped), a path rooted at '\' goes to drive
/// C:, a path starting with '/' is answered unchanged, and in every other form
/// backslashes become '/'.
std::string NativePath(std::string_view windowsPath);

enum class PathKind { kMissing, kFile, kDirectory };

/// What is at the path (kMissing also when it cannot be examined).
PathKind GetPathKind(std::string_view windowsPath);

// The calls below answer kErrorSuccess or a Win32-style code (LastError.h),
// which they also store as the thread's last error.

/// Creates the directory and every missing parent; an existing directory is
/// success, an existing file is kErrorAlreadyExists.
[[nodiscard]] uint32_t CreateDirectories(std::string_view windowsPath);
/// Removes a file (a directory answers kErrorAccessDenied, as on Windows).
[[nodiscard]] uint32_t RemoveFile(std::string_view windowsPath);
/// Renames `from` to `to` atomically. With `replace` an existing target is
/// replaced in the same step; without it an existing target answers
/// kErrorAlreadyExists and nothing changes.
[[nodiscard]] uint32_t RenameFile(std::string_view from, std::string_view to, bool replace);

/// fopen of the mapped path; null (and the last error set) on failure.
std::FILE* OpenFile(std::string_view windowsPath, const char* mode);

}  // namespace ovcore::platform
