// The typed call (CallCommand.cpp): a definition's handler called with a
// parameter block already built, for the planned calls of prepared lines.
#pragma once

#include <vector>

#include "ovcore/quelt/CallDef.h"

namespace ovcore::detail {

/// The second half of CallCommand: the handler called with the block's
/// slots; a function's answer of kind goes to *result. Raises the handler's errors.
void CallWithBlock(CallDef** definition, valueType_t kind, const std::vector<CallDef::ParmItem>& items,
                   char* bytes, value_t* result);

}  // namespace ovcore::detail
