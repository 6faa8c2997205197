// The host's one call that registers the object system's own document kinds
// and persistent classes.
#pragma once

#include "ovcore/base/Export.h"

OVCORE_API_BEGIN

/// Registers, in this order: the document kind 'OBJD', the CRC table, and the
/// classes 'UNDO' (AUndoable), 'DOMN' (ADomain) and 'CATL' (CoreAttrList). Kinds and classes of
/// subsystems not yet in the library join in their place as they arrive.
/// Keeps no once-flag: a second call raises "DOMAIN_DUPLICATE_KEY" from the
/// first kind's registration, before anything else is touched. Raises the
/// registry's "PCREG_DUPLICATE_CLASSID" when a class was registered by hand.
/// Registers neither 'UNKN' nor any container class: those are the host's calls.
void ObjectSystemClassInit();

OVCORE_API_END
