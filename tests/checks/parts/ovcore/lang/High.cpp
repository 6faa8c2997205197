// Fixture: a higher part includes its own header and lower ones, internal too.
#include "ovcore/lang/High.h"

#include "ovcore/lang/internal/LowInternal.h"
