// The soft GDI's objects behind the opaque handles the drawing classes hold.
#pragma once

#include "ovcore/platform/gdi/SoftGdi.h"

namespace ovcore::detail {

inline platform::SoftObject* SoftObj(void* h) { return static_cast<platform::SoftObject*>(h); }
inline platform::SoftDC* SoftDc(void* h) { return static_cast<platform::SoftDC*>(h); }

}  // namespace ovcore::detail
