// What the tests need to shorten the wait of a process that stops after a
// fault, to see the report folder made ready for the fault handler, and to
// give a test the class profiler of a fresh process. Not installed: a host
// never needs it.
#pragma once

/// The seconds the event-log entries and the dump may take before a process
/// that stops after a fault is ended (0: the default of 10); answers the
/// previous value. Raises nothing.
unsigned SetFaultStopSecondsForTesting(unsigned seconds);

/// The slot (0 or 1) the fault handler reads the prepared report folder
/// from; -1 before the first preparation. Raises nothing.
int PreparedReportSlotForTesting();
/// The report folder (Windows form) held in `slot` (0 or 1). Raises nothing.
const char* PreparedReportFolderForTesting(int slot);

/// Stops the class profiler and disposes of its dictionary; the next
/// InitClassProfiler makes it again, as in a fresh process (for tests: no
/// object may be counted meanwhile). Raises nothing.
void ResetClassProfilerForTesting();
