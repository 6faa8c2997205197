// What every benchmark needs first: the value table, the thread registry and
// the memory layer, each brought up when it is not yet.
#pragma once

#include "ovcore/mem/OvMemory.h"
#include "ovcore/runtime/MBTable.h"
#include "ovcore/runtime/ThreadContext.h"

namespace benchsupport {

inline void BringUpLibrary() {
    if (MBNextInstall() == 1) MBInit();
    if (!ThreadContext::GetMainThreadContext()) ThreadContext::Initialize(ThreadContext::MultiThreaded);
    OvMemInit();
}

}  // namespace benchsupport
