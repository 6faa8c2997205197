// The registration of the 2-3 tree classes with the class registry.
#pragma once

#include "ovcore/base/Export.h"

OVCORE_API_BEGIN

/// Registers A23Tree, A23Node, A23TreeAC and A23NodeAC, in this order.
/// Raises "PCREG_DUPLICATE_CLASSID" on a second call.
void A23TreeClassInit();

OVCORE_API_END
