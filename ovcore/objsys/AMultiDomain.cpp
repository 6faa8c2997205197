/*
 * Stops section calls that a subclass has not overridden; initialization goes straight to the
 * domain base.
 */
#include "ovcore/objsys/AMultiDomain.h"

AStream* AMultiDomain::NewSection() {
    SubclassResponsibility();
    // Reached only if the fatal routine returns, so the caller gets null.
    return nullptr;
}

AStream* AMultiDomain::OpenSection(uint16_t) {
    SubclassResponsibility();
    return nullptr;
}

ADomain* AMultiDomain::OpenSectionAsDomain(uint16_t) {
    SubclassResponsibility();
    return nullptr;
}

void AMultiDomain::StreamClosing(AStream*, int32_t) { SubclassResponsibility(); }

void AMultiDomain::IMultiDomain(AStream* s, unsigned char deleteDev, unsigned char isNew) {
    IDomain(s, deleteDev, isNew);
}
