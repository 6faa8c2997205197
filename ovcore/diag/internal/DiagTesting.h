// What the tests need to shorten the wait of a process that stops after a
// fault. Not installed: a host never needs it.
#pragma once

/// The seconds the event-log entries and the dump may take before a process
/// that stops after a fault is ended (0: the default of 10); answers the
/// previous value. Raises nothing.
unsigned SetFaultStopSecondsForTesting(unsigned seconds);
