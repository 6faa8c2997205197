// The host's one call that registers the object system's own document kinds
// and persistent classes.
#pragma once

#include "ovcore/base/Export.h"

OVCORE_API_BEGIN

/// Registers, in this order: the object printer as the default dump of
/// persistent objects, the document kinds 'IFFD', 'OBJD' and 'SEQD', the CRC
/// table, and the classes 'UNDO' (AUndoable), 'DOMN' (ADomain), 'CATL'
/// (CoreAttrList), 'CWDL' and 'CWFL' (the Windows locators).
/// Keeps no once-flag: a second call raises "DOMAIN_DUPLICATE_KEY" from the
/// first kind's registration, before any kind or class is added (the dump
/// routine is set again). Raises the registry's "PCREG_DUPLICATE_CLASSID"
/// when a class was registered by hand. Registers neither 'UNKN', the
/// sequential object document's 'SOBJ' (ASeqObjDoc::InitClass) nor any
/// container class: those are the host's calls. Writes nothing.
void ObjectSystemClassInit();

OVCORE_API_END
