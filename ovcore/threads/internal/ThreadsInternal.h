// Shared inside the threads component.
#pragma once

class OvCoreThread;

namespace ovcore::detail {
/// The calling thread's server thread, set when it registers (no lookup, no report).
extern thread_local OvCoreThread* tRunning;
OvCoreThread* RunningServerThread();
/// The calling thread's procedure's flag for a thread object deleted by one
/// of its own hooks; null outside DriveThread.
extern thread_local bool* tDriveGone;
/// Set around the release of a yield: the yielding thread keeps its place.
extern thread_local bool tYielding;
}  // namespace ovcore::detail
