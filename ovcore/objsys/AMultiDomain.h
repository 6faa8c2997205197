// AMultiDomain: the interface of domains made of numbered sections, each
// handed out as a stream of its own. ASeqDomain is its implementation; here
// every operation is the subclass's responsibility.
#pragma once

#include <cstdint>

#include "ovcore/base/Export.h"
#include "ovcore/objsys/ADomain.h"

OVCORE_API_BEGIN

class AMultiDomain : public ADomain {
public:
    OV_DECLARE_CLASS(AMultiDomain, ADomain)

    /// Each: fatal SubclassResponsibility here, answering null (nothing).
    virtual AStream* NewSection();
    virtual AStream* OpenSection(uint16_t mode);
    virtual ADomain* OpenSectionAsDomain(uint16_t mode);
    virtual void StreamClosing(AStream* stream, int32_t section);

protected:
    AMultiDomain() = default;
    /// IDomain.
    void IMultiDomain(AStream* stream, unsigned char deleteDev, unsigned char isNew);
};

OVCORE_API_END
