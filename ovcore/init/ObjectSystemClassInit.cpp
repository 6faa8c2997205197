/*
 * Runs each registration in a fixed sequence, keeping no state and catching nothing: if one step
 * raises, the steps after it are skipped and nothing here undoes those already made, so a failed
 * call can leave the set partly registered.
 */
#include "ovcore/init/ObjectSystemClassInit.h"

#include "ovcore/filesys/CoreWinDirLocator.h"
#include "ovcore/filesys/CoreWinFileLocator.h"
#include "ovcore/objsys/ADomain.h"
#include "ovcore/objsys/AIFFDoc.h"
#include "ovcore/objsys/AObjDoc.h"
#include "ovcore/objsys/AObjPrinter.h"
#include "ovcore/objsys/ASeqDomain.h"
#include "ovcore/objsys/AUndoable.h"
#include "ovcore/stream/ACrcStream.h"
#include "ovcore/undo/CoreAttrList.h"

void ObjectSystemClassInit() {
    // The order is the registration order hosts see in the dump.
    AObjPrinter::InitClass();
    AIFFDoc::InitClass();
    AObjDoc::InitClass();
    ASeqDomain::InitClass();
    crcInit();
    AUndoable::PCRegister();
    ADomain::PCRegister();
    CoreAttrList::PCRegister();
    CoreWinDirLocator::PCRegister();
    CoreWinFileLocator::PCRegister();
}
