#include "ovcore/mem/OvHandle.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "ovcore/base/ScopeExit.h"
#include "ovcore/mem/OrunHandleMgr.h"
#include "ovcore/mem/OvMemory.h"
#include "ovcore/mem/OvSlots.h"
#include "ovcore/mem/internal/MemHotPath.h"
#include "ovcore/platform/toolbox/ToolboxHandles.h"
#include "ovcore/runtime/Fatal.h"
#include "ovcore/runtime/ThreadContext.h"
#include "ovcore/runtime/XError.h"

namespace {

// The memory mutex (MemMutexHeld) is recursive, so a runtime routine may
// call another inside it.

// A thread without a context has no flags: it is not safe for the runtime.
bool Mac2WinSafe() {
    const ThreadContext* context = ThreadContext::Find();
    return context && context->IsMac2WinSafe();
}

[[noreturn]] void RaiseOutOfMemory() {
    +XError("MEM_OUT_OF_MEMORY", 0);
    __builtin_unreachable();
}

using RuntimeNew = char** (*)(int32_t size);

// The runtime's empty handle, in the shape of the other two.
char** NewEmptyMac(int32_t) { return ovcore::platform::toolbox::NewEmptyHandle(); }

// Runtime kind: the new handle, counted (and recorded) inside the memory
// mutex; the error is raised after the mutex is given back. The runtime
// routine is a template argument, so each caller calls it directly.
template <RuntimeNew make>
Handle NewMac(int32_t size) {
    Handle h;
    {
        ovcore::detail::MemMutexHeld lock;
        h = make(size);
        if (h) {
            ovcore::detail::CountHandles(1, size);
            if (ovcore::detail::AllocsDebugged()) OvSlotAdd(h, size, 0);
        }
    }
    if (!h) RaiseOutOfMemory();
    return h;
}

using RuntimeResize = ovcore::platform::toolbox::ResultCode (*)(char** h, int32_t size, int32_t* oldSize);

// Runtime kind: resizes and counts the change only when the runtime did it.
// The runtime reports the old size from the same look-up of the handle.
template <RuntimeResize resize>
void ResizeMac(Handle h, int32_t size) {
    ovcore::platform::toolbox::ResultCode result;
    {
        ovcore::detail::MemMutexHeld lock;
        int32_t oldSize;
        result = resize(h, size, &oldSize);
        if (result == ovcore::platform::toolbox::kNoError) ovcore::detail::CountHandles(0, size - oldSize);
    }
    if (result != ovcore::platform::toolbox::kNoError) RaiseOutOfMemory();
}

// Own kind: a slot for `data`; the data goes back when no slot comes.
Handle NewOrun(void* data) {
    ovcore::ScopeExit giveBack([data] { OvDisposePtr(data); });
    Handle h = OrunHandleMgr::CreateHandle(data);
    if (h) giveBack.Release();  // else the manager was not started
    return h;
}

// Own kind, once the handle is known to be one: the slot goes back, then the data.
void DisposeOrun(Handle h) {
    if (void* data = OrunHandleMgr::DeleteHandle(h)) OvDisposePtr(data);
}

// Where an address lies in the handle's data, -1 when outside it. A released
// own handle holds a free-list link, not data: nothing lies in it, and the
// resize that follows refuses it.
ptrdiff_t OffsetInData(const void* source, Handle h) {
    if (!h || (OrunHandleMgr::IsOrunHandle(h) && !OrunHandleMgr::IsLiveHandle(h)) || !*h) return -1;
    const auto first = reinterpret_cast<uintptr_t>(*h);
    const auto at = reinterpret_cast<uintptr_t>(source);
    const auto size = static_cast<uintptr_t>(OvGetHandleSize(h));
    return at >= first && at - first < size ? static_cast<ptrdiff_t>(at - first) : -1;
}

void CopyBytes(void* destination, const void* source, int32_t count) {
    if (count > 0) std::memcpy(destination, source, size_t(count));
}

OSErr StoreNewCopy(Handle myHdl, const void* source, Handle* handleOut, int32_t size) {
    if (OV_CHECK(myHdl != NULL)) CopyBytes(*myHdl, source, size);
    *handleOut = myHdl;
    return 0;
}

}  // namespace

// ---- General calls ----------------------------------------------------------

// The kind is chosen once: the runtime-kind call would only ask the context again.
Handle OvNewHandle(int32_t size) {
    return Mac2WinSafe() ? NewMac<ovcore::platform::toolbox::NewHandle>(size) : OvNewHandleOrun(size);
}

Handle OvNewHandleClear(int32_t size) {
    return Mac2WinSafe() ? OvNewHandleClearMac(size) : OvNewHandleClearOrun(size);
}

Handle OvNewMaxHandle(int32_t maxSize, int32_t minSize, int32_t growStep) {
    return Mac2WinSafe() ? OvNewMaxHandleMac(maxSize, minSize, growStep)
                         : OvNewMaxHandleOrun(maxSize, minSize, growStep);
}

Handle OvNewEmptyHandle() { return Mac2WinSafe() ? OvNewEmptyHandleMac() : OvNewEmptyHandleOrun(); }

int32_t OvGetHandleSize(Handle h) {
    return OrunHandleMgr::IsOrunHandle(h) ? OvGetHandleSizeOrun(h) : OvGetHandleSizeMac(h);
}

void OvSetHandleSize(Handle h, int32_t size) {
    if (OrunHandleMgr::IsOrunHandle(h))
        OvSetHandleSizeOrun(h, size);
    else
        OvSetHandleSizeMac(h, size);
}

void OvReallocHandle(Handle h, int32_t size) {
    if (OrunHandleMgr::IsOrunHandle(h))
        OvReallocHandleOrun(h, size);
    else
        OvReallocHandleMac(h, size);
}

void OvDisposeHandle(Handle h) {
    if (OrunHandleMgr::IsOrunHandle(h))
        DisposeOrun(h);  // OvDisposeHandleOrun would ask again
    else
        OvDisposeHandleMac(h);
}

// ---- Runtime kind -----------------------------------------------------------

Handle OvNewHandleMac(int32_t size) {
    if (!Mac2WinSafe()) OV_FATAL("OvNewHandleMac: Not Mac2Win safe!!!");
    return NewMac<ovcore::platform::toolbox::NewHandle>(size);
}

Handle OvNewHandleClearMac(int32_t size) {
    if (!Mac2WinSafe()) OV_FATAL("OvNewHandleClearMac: Not Mac2Win safe!!!");
    return NewMac<ovcore::platform::toolbox::NewHandleClear>(size);
}

Handle OvNewMaxHandleMac(int32_t maxSze, int32_t, int32_t) {
    OV_ASSERT(maxSze > 0);
    return OvNewHandle(maxSze);
}

Handle OvNewEmptyHandleMac() {
    if (!Mac2WinSafe()) OV_FATAL("OvNewEmptyHandleMac: Not Mac2Win safe!!!");
    return NewMac<NewEmptyMac>(0);
}

int32_t OvGetHandleSizeMac(Handle hdl) {
    if (!Mac2WinSafe()) OV_FATAL("OvGetHandleSizeMac: Not Mac2Win safe!!!");
    if (!OV_CHECK(hdl)) return 0;
    ovcore::detail::MemMutexHeld lock;
    return ovcore::platform::toolbox::GetHandleSize(hdl);
}

void OvSetHandleSizeMac(Handle hdl, int32_t size) {
    if (!Mac2WinSafe()) OV_FATAL("OvSetHandleSizeMac: Not Mac2Win safe!!!");
    if (OV_CHECK(hdl)) ResizeMac<ovcore::platform::toolbox::SetHandleSize>(hdl, size);
}

void OvReallocHandleMac(Handle hdl, int32_t size) {
    if (!Mac2WinSafe()) OV_FATAL("OvReallocHandleMac: Not Mac2Win safe!!!");
    if (OV_CHECK(hdl)) ResizeMac<ovcore::platform::toolbox::ReallocHandle>(hdl, size);
}

void OvDisposeHandleMac(Handle hdl) {
    if (!Mac2WinSafe()) OV_FATAL("OvDisposeHandleMac: Not Mac2Win safe!!!");
    if (!OV_CHECK(hdl)) return;
    ovcore::detail::MemMutexHeld lock;
    // The runtime's own size (0 for a handle it does not know, which is then
    // neither marked nor counted); the released data is marked first, so a
    // stale master pointer reads as garbage at once. One look-up does both.
    int32_t size;
    // A handle the runtime does not know (released already) must not be counted twice.
    if (ovcore::platform::toolbox::DisposeHandleMarked(hdl, &size) != ovcore::platform::toolbox::kNoError)
        return;
    ovcore::detail::CountHandles(-1, -size);
    if (ovcore::detail::AllocsDebugged()) OvSlotRemove(hdl);
}

// ---- Own kind ---------------------------------------------------------------

Handle OvNewHandleOrun(int32_t size) { return NewOrun(OvNewPtr(size)); }

Handle OvNewHandleClearOrun(int32_t size) { return NewOrun(OvNewPtrClear(size)); }

Handle OvNewMaxHandleOrun(int32_t maxSze, int32_t, int32_t) {
    OV_ASSERT(maxSze > 0);
    return OvNewHandleOrun(maxSze);
}

Handle OvNewEmptyHandleOrun() { return OrunHandleMgr::CreateHandle(nullptr); }

int32_t OvGetHandleSizeOrun(Handle h) {
    // A released slot holds a free-list link, not data whose size could be read.
    if (!OrunHandleMgr::IsLiveHandle(h)) +XError("OvGetHandleSizeOrun: bad fake handle", 0);
    return *h ? OvGetPtrSize(*h) : 0;
}

void OvSetHandleSizeOrun(Handle h, int32_t newSize) {
    if (!OV_CHECK(newSize >= 0)) return;
    // A released slot holds a free-list link, never data: it must not be resized.
    if (!OrunHandleMgr::IsLiveHandle(h)) +XError("OvSetHandleSizeOrun: bad fake handle", 0);
    void* data = *h;
    OvReallocPtr(&data, newSize);
    *h = static_cast<char*>(data);
}

void OvReallocHandleOrun(Handle h, int32_t newSize) {
    if (!OV_CHECK(newSize >= 0)) return;
    if (!OrunHandleMgr::IsLiveHandle(h)) +XError("OvReallocHandleOrun: bad fake handle", 0);
    // The fresh block comes first: a refusal leaves the handle as it was.
    void* old = *h;
    *h = static_cast<char*>(OvNewPtr(newSize));
    if (old) OvDisposePtr(old);
}

void OvDisposeHandleOrun(Handle h) {
    if (!OrunHandleMgr::IsOrunHandle(h)) +XError("OvDisposeHandleOrun: bad fake handle", 0);
    DisposeOrun(h);
}

// ---- Derived calls ----------------------------------------------------------

Handle OvNewHandleHi(int32_t lsize) {
    OV_ASSERT(lsize > 0);
    return OvNewHandle(lsize);
}

Handle OvResizeHandle(Handle h, int32_t size) {
    OvSetHandleSize(h, size);
    return h;
}

int32_t OvGetHandleSizeFast(Handle h) { return OvGetHandleSize(h); }

OSErr OvPtrToHand(const void* source, Handle* handleOut, int32_t size) {
    return StoreNewCopy(OvNewHandle(size), source, handleOut, size);
}

OSErr OvPtrToHandMac(const void* source, Handle* handleOut, int32_t size) {
    if (!Mac2WinSafe()) OV_FATAL("OvPtrToHandMac: Not Mac2Win safe!!!");
    return StoreNewCopy(OvNewHandleMac(size), source, handleOut, size);
}

OSErr OvPtrToHandOrun(const void* source, Handle* handleOut, int32_t size) {
    return StoreNewCopy(OvNewHandleOrun(size), source, handleOut, size);
}

OSErr OvPtrToXHand(const void* source, Handle h, int32_t size) {
    if (size > 0 && OffsetInData(source, h) >= 0) {
        // Bytes of the handle's own data, which the resize may cut or move:
        // copied aside first, so a refusal still changes nothing.
        void* aside = OvNewPtr(size);
        const ovcore::ScopeExit dropAside([aside] { OvDisposePtr(aside); });
        std::memcpy(aside, source, static_cast<size_t>(size));
        return OvPtrToXHand(aside, h, size);
    }
    OvSetHandleSize(h, size);
    CopyBytes(*h, source, size);
    return 0;
}

OSErr OvPtrAndHand(const void* source, Handle h, int32_t size) {
    const int32_t oldSize = OvGetHandleSize(h);
    // The new size is summed wide: a negative count or one past 32 bits is
    // refused before the handle changes.
    const int64_t newSize = int64_t{oldSize} + size;
    if (size < 0 || newSize > INT32_MAX) RaiseOutOfMemory();
    // Bytes taken from the handle's own data move with it when it grows.
    const ptrdiff_t sourceOffset = OffsetInData(source, h);
    OvResizeHandle(h, static_cast<int32_t>(newSize));
    // A resize refused without a raise (an assertion the fatal routine let
    // pass) leaves no room to copy into.
    if (OvGetHandleSize(h) != newSize) RaiseOutOfMemory();
    CopyBytes(*h + oldSize, sourceOffset >= 0 ? *h + sourceOffset : source, size);
    return 0;
}

Handle OvCopyHand(Handle oldHandle) {
    if (!OV_CHECK(oldHandle != NULL)) return nullptr;
    const int32_t size = OvGetHandleSize(oldHandle);
    // The copy takes the kind of the original, not the calling thread's.
    Handle copy = OrunHandleMgr::IsOrunHandle(oldHandle) ? OvNewHandleOrun(size) : OvNewHandleMac(size);
    if (copy) CopyBytes(*copy, *oldHandle, size);
    return copy;
}

OSErr OvHandToHand(Handle* oldHandle) {
    if (OV_CHECK(oldHandle != NULL)) *oldHandle = OvCopyHand(*oldHandle);
    return 0;
}

Boolean OvChkNewHandle(int32_t size) { return OvMaxBlock() > size; }

void OvSetCheckHdlProc(OvCheckHdlProc, int32_t) {}

void OvCheckhandle(Handle h) {
    // Membership first: an address that is no handle is never read.
    const bool valid = h && (ovcore::platform::toolbox::IsHandle(h) || OrunHandleMgr::IsLiveHandle(h)) && *h;
    if (!valid) OV_FATAL("Tested handle is NOT a valid handle");
}

void BLOCKMOVE(const void* source, void* destination, int32_t count) {
    if (count > 0) std::memmove(destination, source, size_t(count));
}

// ---- Handle state -----------------------------------------------------------

Boolean isLocked(Handle) { return 1; }
Boolean OvHLock(Handle) { return 1; }
Boolean OvHLockHi(Handle) { return 1; }
Boolean OvHLockFast(Handle) { return 1; }
Boolean OvHLockHiFast(Handle) { return 1; }
void OvHUnlock(Handle, Boolean) {}
void OvHUnlockFast(Handle, Boolean) {}
void OvHNoPurge(Handle) {}
void OvHPurge(Handle) {}
void* OvStripAddress(void* p) { return p; }
OSErr OvMemError() { return 0; }
