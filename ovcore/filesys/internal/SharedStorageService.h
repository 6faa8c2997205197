// The shared-storage service as the volume list asks it: each caller keeps
// its own answer, so the question goes to the driver every time.
#pragma once

/// Whether the shared-storage service can be opened now. Raises nothing,
/// writes nothing.
bool SharedStorageServiceRuns();
/// Registers the "QuarnIoctl" debug subsystem (once). Raises nothing.
void RegisterQuarnDebugSubsystem();
