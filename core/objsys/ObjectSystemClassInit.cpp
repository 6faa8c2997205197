#include "core/objsys/ObjectSystemClassInit.h"

#include "core/objsys/ACrcStream.h"
#include "core/objsys/ADomain.h"
#include "core/objsys/AObjDoc.h"
#include "core/utils/AUndoable.h"

void ObjectSystemClassInit() {
    // The order is the registration order hosts see in the dump; the object
    // printer, IFF documents and sequential domains take their places before
    // and after 'OBJD', the attribute list and the locators after 'DOMN'.
    AObjDoc::InitClass();
    crcInit();
    AUndoable::PCRegister();
    ADomain::PCRegister();
}
