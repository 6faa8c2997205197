// What the command language's benchmarks share: bringing up the value table,
// the thread registry, the memory layer and the language once per process.
#pragma once

#include "ovcore/mem/OvMemory.h"
#include "ovcore/quelt/Quelt.h"
#include "ovcore/runtime/MBTable.h"
#include "ovcore/runtime/ThreadContext.h"
#include "ovcore/runtime/XError.h"

namespace qbench {

inline void BringUpLanguage() {
    static bool done = false;
    if (done) return;
    done = true;
    if (MBNextInstall() == 1) MBInit();
    if (!ThreadContext::GetMainThreadContext()) ThreadContext::Initialize(ThreadContext::MultiThreaded);
    OvMemInit();
    xSetLogFunc(nullptr);
    QueltInitState();
}

}  // namespace qbench
