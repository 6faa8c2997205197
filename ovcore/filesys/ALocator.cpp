#include "ovcore/filesys/ALocator.h"

omf2OOBJ* ALocator::ConvertToOMF2(omf2Domain* /*domain*/) { return nullptr; }

void ALocator::ILocator() { IUndoable(true); }

// The bodies of the pure operations, for an explicit call of the base version.
void ALocator::Delete() { SubclassResponsibility(); }
unsigned char ALocator::Exists() {
    SubclassResponsibility();
    return 0;
}
char* ALocator::GetPrintName(char* /*buffer*/, int32_t /*length*/) {
    SubclassResponsibility();
    return nullptr;
}
Loc_t ALocator::GetLocatorType() {
    SubclassResponsibility();
    return static_cast<Loc_t>(0);
}
