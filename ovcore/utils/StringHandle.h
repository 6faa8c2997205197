// String handles: a C string kept in a relocatable memory handle (char**),
// so that it can be stored, copied, grown and appended to with the handle
// calls. The block may be larger than the string. Strings inside a handle are
// read up to their NUL or the end of the block, whichever comes first. A
// handle holds at most INT32_MAX bytes: every size is summed in 64 bits and
// one past that is refused with "MEM_OUT_OF_MEMORY" before anything changes.
#pragma once

#include <cstdint>

#include "ovcore/base/Export.h"

OVCORE_API_BEGIN

/// A new handle of the library's own kind holding s and its NUL (for a null
/// s, 1 byte holding ""). Raises "MEM_OUT_OF_MEMORY" (also when strlen(s) + 1
/// passes INT32_MAX, making nothing); writes strlen(s) + 1 bytes.
char** OvNewSHdl(const char* s);
/// Disposes of h; a null h is ignored. Raises the handle layer's errors.
void OvDisposeSHdl(char** h);
/// The string's length (at most the block size); 0 for a null or empty handle.
/// Raises nothing.
uint32_t OvSHdlLength(char** h);
/// Copies at most size - 1 characters of s into h and a NUL at its last byte,
/// without resizing; a null s empties the string; a handle of 0 bytes is left
/// alone. Answers h (null for a null h). Raises nothing; writes within h.
char** OvStrToSHdl(char** h, const char* s);
/// Resizes h to strlen(s) + 1 and copies s with its NUL (a null s: 1 byte
/// holding ""). Answers h (null for a null h). Raises "MEM_OUT_OF_MEMORY"
/// with h unchanged.
char** OvStrToSHdlGrow(char** h, const char* s);
/// A null s disposes of h and answers null; a null h answers a new handle of
/// the calling thread's kind holding s; otherwise OvStrToSHdlGrow. Raises
/// "MEM_OUT_OF_MEMORY" (a size past INT32_MAX included) with h unchanged.
char** OvStrToSHdlUpdate(char** h, const char* s);
/// Copies src's string into dst as OvStrToSHdl (a null src empties dst).
/// Answers dst (null for a null dst). Raises nothing.
char** OvSHdlToSHdl(char** dst, char** src);
/// OvStrToSHdlGrow(dst, *src) under the library's error guard; null for a
/// null dst. src must not be null (a null src is the failed assertion
/// "src"). Raises "MEM_OUT_OF_MEMORY".
char** OvSHdlToSHdlGrow(char** dst, char** src);
/// Copies at most len - 1 characters of src's string into buf and a NUL at
/// buf[len - 1] (a null src gives ""); a null buf or len <= 0 changes
/// nothing. Answers buf. Raises nothing; writes at most len bytes.
char* OvSHdlToStr(char* buf, char** src, int32_t len);
/// Appends s to h's string, resizing h to fit; a null s leaves h; a null h
/// answers OvNewSHdl(s). Raises "MEM_OUT_OF_MEMORY" with h unchanged.
char** OvAppendStrToSHdl(char** h, const char* s);
/// Under the library's error guard: a null src answers dst; a null dst
/// answers OvNewSHdl(*src); otherwise OvAppendStrToSHdl(dst, *src).
/// Raises "MEM_OUT_OF_MEMORY".
char** OvAppendSHdlToSHdl(char** dst, char** src);

OVCORE_API_END
