#include "ovcore/platform/StackTrace.h"

#include <dlfcn.h>
#include <execinfo.h>

#include <atomic>

namespace ovcore::platform {
namespace {

// Not inlined, so that the first address is always the one in CaptureStack.
[[gnu::noinline]] int32_t SystemCaptureStack(void** out, int32_t max) {
    return max > 0 ? static_cast<int32_t>(backtrace(out, max)) : 0;
}

bool SystemFindSymbol(const void* address, CodeSymbol* out) {
    Dl_info info{};
    if (!dladdr(address, &info) || !info.dli_sname || !info.dli_saddr) return false;
    out->name = info.dli_sname;
    out->start = info.dli_saddr;
    return true;
}

std::atomic<int32_t (*)(void**, int32_t)> gCapture{nullptr};
std::atomic<bool (*)(const void*, CodeSymbol*)> gFind{nullptr};

}  // namespace

[[gnu::noinline]] int32_t CaptureStack(void** out, int32_t max) {
    const auto capture = gCapture.load(std::memory_order_acquire);
    return (capture ? capture : SystemCaptureStack)(out, max);
}

bool FindCodeSymbol(const void* address, CodeSymbol* out) {
    *out = CodeSymbol{};
    if (!address) return false;
    const auto find = gFind.load(std::memory_order_acquire);
    if ((find ? find : SystemFindSymbol)(address, out)) return true;
    *out = CodeSymbol{};
    return false;
}

StackProvider SetStackProviderForTesting(const StackProvider& provider) {
    StackProvider previous{gCapture.exchange(provider.captureStack), gFind.exchange(provider.findSymbol)};
    if (!previous.captureStack) previous.captureStack = SystemCaptureStack;
    if (!previous.findSymbol) previous.findSymbol = SystemFindSymbol;
    return previous;
}

}  // namespace ovcore::platform
