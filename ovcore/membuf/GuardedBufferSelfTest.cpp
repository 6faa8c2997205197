// GuardedBuffer::Test and GuardedShadowBuffer::Test: the self-tests a host
// runs on demand, reporting through dprintf.
#include <cstring>
#include <memory>
#include <vector>

#include "ovcore/membuf/GuardedBuffer.h"
#include "ovcore/membuf/GuardedShadowBuffer.h"
#include "ovcore/membuf/internal/GuardedSelfTest.h"
#include "ovcore/runtime/UIThreadSafeInstalls.h"
#include "ovcore/runtime/XError.h"

namespace od = ovcore::detail;

namespace {

// Runs one self-test: a caught error prints its code and answers false.
bool RunSelfTest(const char* begin, const char* end, const std::function<void()>& checks) {
    // An empty checks function would still print both banner lines and answer true, because passed
    // changes only in the handler.
    dprintf("%s", begin);
    bool passed = true;
    try {
        checks();
    } catch (...) {
        ovcore::detail::PassThreadKill();
        const XError err = OvCurrentExceptionAsXError();
        // GetCode may answer null, and a null argument for %s is undefined, so an empty string
        // stands in.
        dprintf("\nException occurred during test : %s", err.GetCode() ? err.GetCode() : "");
        passed = false;
    }
    dprintf("%s", end);
    return passed;
}

// The refusals of GuardedShadowBuffer::Test, with its two test buffers.
void CheckShadowRefusals(GuardedShadowBuffer& shadow, int32_t size, std::vector<unsigned char>& first,
                         std::vector<unsigned char>& second) {
    // One byte more than the guarded buffer holds. SetEffectiveBufferSize refuses it before the
    // pointer is recorded and before memcpy runs, so first, only size bytes long, is not read past
    // its end.
    od::Expect(od::Raises([&] { shadow.SetShadowedBuffer(first.data(), size + 1); }),
               "\nFailed to detect a too large of a buffer to shadow");
    // The null pointer meets SetShadowedBuffer's own check, the zero length
    // SetEffectiveBufferSize's range check.
    od::Expect(od::Raises([&] { shadow.SetShadowedBuffer(nullptr, 1); }) &&
                   od::Raises([&] { shadow.SetShadowedBuffer(first.data(), 0); }),
               "\nFailed to detect NULL for the shadow buffer");
    // Has to succeed: it proves the refusals above left nothing shadowed, and it sets the
    // effective size to 1 for the checks that follow.
    shadow.SetShadowedBuffer(first.data(), 1);
    od::Expect(od::Raises([&] { shadow.SetShadowedBuffer(first.data(), 1); }),
               "\nFailed to detect double-shadowing without forgeting the buffer first");
    od::Expect(od::Raises([&] { shadow.CopyShadowToDest(nullptr, 1); }),
               "\nFailed to detect NULL buffer to copy to");
    // The length is compared before the pointer, so 2 against an effective size of 1 is refused
    // although first is the right buffer.
    od::Expect(od::Raises([&] { shadow.CopyShadowToDest(first.data(), 2); }),
               "\nFailed to detect a bad sized buffer");
    // Length 1 matches here, which leaves the pointer comparison as the check that refuses.
    od::Expect(od::Raises([&] { shadow.CopyShadowToDest(second.data(), 1); }),
               "\nFailed to detect copying back to the WRONG buffer");
    shadow.ForgetShadowedBuffer();
    // Forgetting keeps the effective size at 1, so the length passes and the missing shadow is
    // what raises.
    od::Expect(od::Raises([&] { shadow.CopyShadowToDest(first.data(), 1); }),
               "\nFailed to detect copying back AFTER forgetting the buffer");
}

// The copies in and back of GuardedShadowBuffer::Test.
void CheckShadowCopies(GuardedShadowBuffer& shadow, int32_t size, std::vector<unsigned char>& first) {
    std::memset(first.data(), 0x13, first.size());
    // Also brings the effective size back from the 1 left by the refusal checks to the full size.
    shadow.SetShadowedBuffer(first.data(), size);
    const auto* copy = static_cast<const unsigned char*>(shadow.GetGuardbandedBuffer());
    for (int32_t i = 0; i < size; ++i) {
        if (copy[i] == first[static_cast<size_t>(i)]) continue;
        dprintf("\nFailed at byte %d of the buffer. Value was %d, should have been %d", i, copy[i],
                first[size_t(i)]);
        od::Expect(false, "\nFailure reading correct byte value after copying the shadowed buffer");
    }
    // Wipes the 0x13 pattern from the source; otherwise the second loop would pass even if nothing
    // were copied back.
    std::memset(first.data(), 0, first.size());
    shadow.CopyShadowToDest(first.data(), size);
    for (int32_t i = 0; i < size; ++i) {
        if (copy[i] == first[static_cast<size_t>(i)]) continue;
        // The guarded copy is now the reference, so the two values swap places compared with the
        // first loop.
        dprintf("\nFailed at byte %d of the buffer. Value was %d, should have been %d", i, first[size_t(i)],
                copy[i]);
        od::Expect(
            false,
            "\nFailure reading correct byte value after copying the shadowed buffer BACK to the original");
    }
    // A successful CopyShadowToDest has already dropped the pointer, so this call changes nothing.
    shadow.ForgetShadowedBuffer();
}

}  // namespace

bool GuardedBuffer::Test(int32_t size) {
    return RunSelfTest("\n\nBegin GuardedBuffer API test\n", "\nEnd GuardedBuffer Test\n", [&] {
        const int32_t n = od::SelfTestSize(size);
        (void)od::CheckGuardedApi<GuardedBuffer>(n, [](int32_t length, int32_t band) {
            return std::make_unique<GuardedBuffer>(length, true, false, band, 0);
        });
    });
}

bool GuardedShadowBuffer::Test(int32_t size) {
    return RunSelfTest("\n\nBegin GuardedShadowBuffer API test\n", "\nEnd GuardedShadowBuffer Test\n", [&] {
        const int32_t n = od::SelfTestSize(size);
        // Unlike GuardedBuffer::Test, this keeps the buffer CheckGuardedApi hands back and runs
        // the shadow checks on it.
        std::unique_ptr<GuardedShadowBuffer> shadow =
            od::CheckGuardedApi<GuardedShadowBuffer>(n, [](int32_t length, int32_t band) {
                return std::make_unique<GuardedShadowBuffer>(length, true, false, band);
            });
        std::vector<unsigned char> first(static_cast<size_t>(n), 0), second(static_cast<size_t>(n), 0);
        // Must leave nothing shadowed, since CheckShadowCopies begins with SetShadowedBuffer,
        // which refuses a second shadow.
        CheckShadowRefusals(*shadow, n, first, second);
        CheckShadowCopies(*shadow, n, first);
    });
}
