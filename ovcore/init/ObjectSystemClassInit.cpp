#include "ovcore/init/ObjectSystemClassInit.h"

#include "ovcore/stream/ACrcStream.h"
#include "ovcore/objsys/ADomain.h"
#include "ovcore/objsys/AObjDoc.h"
#include "ovcore/objsys/AUndoable.h"
#include "ovcore/filesys/CoreWinDirLocator.h"
#include "ovcore/filesys/CoreWinFileLocator.h"

void ObjectSystemClassInit() {
    // The order is the registration order hosts see in the dump; the object
    // printer, IFF documents and sequential domains take their places before
    // and after 'OBJD', the attribute list and the locators after 'DOMN'.
    AObjDoc::InitClass();
    crcInit();
    AUndoable::PCRegister();
    ADomain::PCRegister();
    CoreWinDirLocator::PCRegister();
    CoreWinFileLocator::PCRegister();
}
