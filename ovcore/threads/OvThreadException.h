// The entries of a server thread's list of deferred exceptions are the
// runtime's exception containers; this name is kept for callers of the
// thread server that spelled it so.
//
// Threads: as ExceptionContainer: one thread uses a container at a time.
#pragma once

#include "ovcore/runtime/ExceptionContainer.h"

OVCORE_API_BEGIN

/// ExceptionContainer: same type, same contract.
using OvThreadException = ExceptionContainer;

OVCORE_API_END
