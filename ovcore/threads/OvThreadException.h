// The entries of a server thread's list of deferred exceptions are the
// runtime's exception containers; this name is kept for callers of the
// thread server that spelled it so.
#pragma once

#include "ovcore/runtime/ExceptionContainer.h"

OVCORE_API_BEGIN

using OvThreadException = ExceptionContainer;

OVCORE_API_END
