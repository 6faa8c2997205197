// The class profiler: counts per class name the objects created and disposed
// of while it runs, and prints the classes that hold the most objects or the
// most bytes. The host installs LogObjCreated and LogObjDisposed with
// AObject::InstallLogRoutines and switches counting on and off.
#pragma once

#include <cstdint>

#include "ovcore/base/Export.h"

OVCORE_API_BEGIN

class AObject;

/// Makes the class dictionary once (a failed attempt is not repeated).
/// Raises the dictionary's errors.
void InitClassProfiler();
/// Switch counting on and off (off at load). Raise nothing.
void StartClassProfiler();
void StopClassProfiler();
/// Count a creation or a disposal of object while the profiler runs; the
/// first object of a class gives the class's size (its Size()). Safe from
/// any thread. Raise the dictionary's and the memory layer's errors.
void LogObjCreated(AObject* object);
void LogObjDisposed(AObject* object);
/// Sets every class's counts to 0 (sizes stay). Raises nothing.
void ResetClassProfiler();
/// Prints through dprintf the classes ordered by live objects (sortBy 1) or
/// live bytes (sortBy 2), most first, equal ones in the dictionary's order;
/// at most maxRows rows (a class with no counts prints nothing but uses its
/// row); any other sortBy prints nothing. Bytes and their running total are
/// printed whole past 32 bits. "Class Dictionary empty\n" without
/// a dictionary. The rows are copied under the profiler's lock and printed
/// after it is released: the host's printf may create and dispose of objects,
/// on this thread or on one it waits for. Raises what printf raises, and
/// "MEM_OUT_OF_MEMORY"-class errors of the copy before anything is printed.
void PrintClassProfile(int16_t maxRows, int16_t sortBy);

/// The counts of one class (for tests): false when the class is unknown.
bool GetClassProfile(const char* className, int32_t* created, int32_t* disposed, int32_t* size);

OVCORE_API_END
