// What the tests need to give each test the object system of a fresh
// process: the class registry, the domain kinds, the default file creator
// and the undo pacing counter. Not installed: a host never needs it.
#pragma once

/// Forgets every registered kind, as at process start (for tests; no
/// domain may be opened meanwhile). Raises nothing.
void ResetDomainKindsForTesting();
/// Forgets the default file creator, as before the first
/// SetDefaultFileCreator (for tests). Raises nothing, writes nothing.
void ResetDefaultFileCreatorForTesting();
/// Counts SetUndoability's calls from the 1st again, as at process start
/// (for tests). Raises nothing.
void ResetUndoableWaitCounterForTesting();
/// Empties the registry, removes its dump section and forgets the
/// unregistered-class routine, the installed placeholder routines and the
/// substitution count, as at process
/// start (for tests; nothing may be made by class id meanwhile). Raises
/// nothing.
void PClassResetForTesting();
