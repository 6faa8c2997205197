// The quiesce table: callback pairs through which the host asks every
// bus-mastering device driver to stop (quiesce) and later to resume
// (restore), around an operation that direct memory access must not disturb.
// Unlocked: drivers register and the host quiesces from one thread at a time.
#pragma once

#include <cstdint>

#include "ovcore/base/Export.h"

OVCORE_API_BEGIN

/// Quiesce callback of a bus-mastering driver: true when the device stopped.
using QCallback = unsigned char (*)(void* data);
/// Restore callback: the flag (false from RestoreBusMasters) and the data.
using RCallback = void (*)(unsigned char flag, void* data);

/// Enters a callback pair, after those already there; answers its id (1, 2,
/// ... in order of registration; past the 32-bit wrap, never 0 nor an id in
/// use). Fails the assertion "QCallback != NULL &&
/// RCallback != NULL" for a null callback (answers 0 if the process goes on).
uint32_t RegisterQuiesceCallbacks(QCallback quiesce, RCallback restore, void* data);
/// Removes the entry with `id`; an unknown id changes nothing.
void RemoveQuiesceCallback(uint32_t id);
/// Calls the quiesce callbacks from the last registered to the first until
/// one refuses; answers false when one did (devices stopped before it stay
/// stopped), true otherwise, also with none registered. A callback may
/// register or remove entries: one removed before its turn is not called,
/// one added is not called, every other is called once.
unsigned char QuiesceBusMasters();
/// With `flag` false, calls every restore callback with false, last
/// registered first (walked as QuiesceBusMasters walks); with `flag` true,
/// nothing.
void RestoreBusMasters(unsigned char flag);

OVCORE_API_END
