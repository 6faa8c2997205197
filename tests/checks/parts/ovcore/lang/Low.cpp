// Fixture: the lowest part includes only its own headers.
#include "ovcore/lang/Low.h"

#include "ovcore/lang/internal/LowInternal.h"
