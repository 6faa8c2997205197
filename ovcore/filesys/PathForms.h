// Path forms. Locators keep native Windows paths ("C:\dir\file") and
// store them in the canonical form, where every backslash and colon is "/"
// ("C//dir/file"; a UNC path starts with "//"). In canonical paths read back
// from storage ESC (0x1B) marks the next character as literal. FSutils.h
// includes this header.
#pragma once

#include <cstdint>

#include "ovcore/base/Export.h"

OVCORE_API_BEGIN

/// Rewrites the canonical path `pname` as a native path in place: "/" becomes
/// a backslash, an ESC is dropped and the next character kept literally, and
/// every other backslash, ':', '/', '*', '?', '"', '<', '>' or '|' becomes '~';
/// a leading letter followed by a backslash becomes a drive ("C:\") unless the
/// path is a UNC path. Stores in *namePart (when given) where the last
/// component starts. Raises nothing; writes only within the string (it never
/// grows). A null pname is the fatal assertion "pname != NULL".
void CanonicalPathToNative(char* pname, char** namePart);

/// Rewrites the native path `pathName` in place in the canonical form (every
/// backslash and colon becomes "/"). Raises nothing; writes within the first
/// bufferLength bytes. Fatal assertions "pathName != NULL" and those of
/// NativeNameToCanonical.
void NativePathToCanonical(char* pathName, int32_t bufferLength);

/// Checks that `name` fits into bufferLength bytes with its NUL (fatal
/// assertion "strlen( tempBuf ) < bufferLength"; when the process goes on, the
/// name is cut to bufferLength - 1 characters, and nothing is written when
/// bufferLength < 1). The name itself is already canonical. Raises nothing. A
/// null name is the fatal assertion "pathNameBuffer != NULL".
void NativeNameToCanonical(char* name, int32_t bufferLength);

OVCORE_API_END
