// Guarded buffers: the block's layout, the fill and the pattern, every
// one-byte overrun on either side found, the range errors, every error with
// its parameters, the wrapper that never frees its region, the shadow
// buffer's checks in their order, the physical-memory buffer made empty and
// sized later, and the self-tests.
#include <cstring>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ovcore/membuf/GuardWrapperForBuffer.h"
#include "ovcore/membuf/GuardedBuffer.h"
#include "ovcore/membuf/GuardedPhysicalMemoryBuffer.h"
#include "ovcore/membuf/GuardedShadowBuffer.h"

#include "MembufTestHelpers.h"
#include "TestSupport.h"

namespace {
namespace OVTEST_FILE {

// Builds guarded buffers, damages or misuses them on purpose, and checks what they report. A block
// is laid out as lower band, caller's bytes, upper band, then extra bytes, so tests reach the
// bands with indexes below 0 or from the length upward. Damage shows up as a false result from the
// band checks or as an XError from the destructor, so a test that damages a band it does not mean
// to report puts the byte back before the buffer goes. Shadow and wrapper objects must likewise
// give up their source or region before they are destroyed.
class Guarded : public ::testing::Test {
protected:
    void SetUp() override { ovtest::BringUpMemory(); }
    // The flag is static and so shared by all tests. Left at 1 it would have buffers made with
    // checking off examined too, and LayoutFillAndPattern relies on such a buffer ignoring its
    // damaged band.
    void TearDown() override { GuardedBuffer::sCheckGuardbands_DebugFlag = 0; }
};

using membuftest::Parm;

// An address as a "long" parameter shows it: its low 32 bits, signed.
std::string Word(const void* p) {
    // The cast to uint32_t drops the upper half of a 64-bit address, and the cast to int32_t reads
    // bit 31 as the sign: 0x7FFF80000010 becomes 0x80000010 and prints as -2147483632.
    return std::to_string(static_cast<int32_t>(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p))));
}

// The protected block operations, opened for the tests.
struct OpenPhysical : GuardedPhysicalMemoryBuffer {
    using GuardedPhysicalMemoryBuffer::AllocateBufferBytes;
    using GuardedPhysicalMemoryBuffer::DeallocateBufferBytes;
};
// The last using-declaration inherits the constructors, because a wrapper is built from a region
// and its length. OpenPhysical needs none, as it starts empty through its default constructor.
struct OpenWrapper : GuardWrapperForBuffer {
    using GuardWrapperForBuffer::AllocateBufferBytes;
    using GuardWrapperForBuffer::DeallocateBufferBytes;
    using GuardWrapperForBuffer::GuardWrapperForBuffer;
};

// Uses two buffers because the bands look different with checking off, where the plain fill
// remains, and with checking on, where the pattern is written over the bands but not over the
// extra bytes.
TEST_F(Guarded, LayoutFillAndPattern) {
    // The arguments are the length, whether to check, whether to clear the caller's bytes, the
    // width of one band and the extra bytes. The total counts the band twice: 16 + 100 + 16 + 4 =
    // 136.
    GuardedBuffer b(100, false, true, 16, 4);
    EXPECT_EQ(b.GetTotalAllocSize(), 136);
    EXPECT_EQ(b.GetGuardbandedBufferSize(), 100);
    auto* bytes = static_cast<unsigned char*>(b.GetGuardbandedBuffer());
    // Checking off: the fill stays, 0x77 in both bands and the extra bytes.
    for (int i = -16; i < 0; ++i) EXPECT_EQ(bytes[i], 0x77) << i;
    for (int i = 0; i < 100; ++i) EXPECT_EQ(bytes[i], 0x00) << i;
    // The upper band covers 100 to 115 and the 4 extra bytes 116 to 119, so the loop ends at 120.
    for (int i = 100; i < 120; ++i) EXPECT_EQ(bytes[i], 0x77) << i;
    bytes[-1] = 0;  // not looked at with checking off
    EXPECT_TRUE(b.AreGuardbandsIntact());
    bytes[-1] = 0x77;

    // With 3-byte bands the upper one covers 10 to 12. The two extra bytes, 13 and 14, must keep
    // the fill, which shows that the pattern stops at the band's end.
    GuardedBuffer c(10, true, true, 3, 2);
    auto* checked = static_cast<unsigned char*>(c.GetGuardbandedBuffer());
    const unsigned char pattern[] = {0xFF, 0x00, 0xFF};  // both bands start at the pattern's start
    EXPECT_EQ(std::memcmp(checked - 3, pattern, 3), 0);
    EXPECT_EQ(std::memcmp(checked + 10, pattern, 3), 0);
    EXPECT_EQ(checked[13], 0x77);
    EXPECT_EQ(checked[14], 0x77);
}

// Covers the narrowest and widest bands allowed, 1 and 256, with lengths down to a single byte.
TEST_F(Guarded, EveryOneByteOverrunOnEitherSideIsFound) {
    for (int32_t band : {1, 2, 16, 256}) {
        for (int32_t length : {1, 7, 64}) {
            GuardedBuffer b(length, true, false, band, 0);
            auto* bytes = static_cast<unsigned char*>(b.GetGuardbandedBuffer());
            // Walks the lower band, skips the caller's bytes and goes on through the upper band.
            // For band 16 and length 7 it runs from -16 to 22 and skips 0 to 6, which leaves 32
            // damaged positions.
            for (int32_t at = -band; at < length + band; ++at) {
                if (at >= 0 && at < length) continue;  // the caller's own bytes
                const unsigned char kept = bytes[at];
                // One value flips every bit and the other only the lowest, so a comparison that
                // misses small differences fails too. A band byte of 0xFF is tried as 0x00 and as
                // 0xFE.
                for (unsigned char v :
                     {static_cast<unsigned char>(kept ^ 0xFF), static_cast<unsigned char>(kept ^ 1)}) {
                    bytes[at] = v;
                    EXPECT_FALSE(b.AreGuardbandsIntact()) << band << "/" << length << "@" << at;
                    // The damage must be blamed on its own side alone: the check of the damaged
                    // band fails while that of the other band still passes.
                    EXPECT_EQ(at < 0 ? b.IsLowerGuardbandIntact() : b.IsUpperGuardbandIntact(), false);
                    EXPECT_EQ(at < 0 ? b.IsUpperGuardbandIntact() : b.IsLowerGuardbandIntact(), true);
                }
                // Without this the next position would be tested with two damaged bytes, and the
                // destructor would raise at the end of the block.
                bytes[at] = kept;
            }
            EXPECT_TRUE(b.AreGuardbandsIntact());
        }
    }
}

// The buffer is made with checking off, so its bands hold no pattern until the flag makes a check
// look at them. That first look writes the pattern and thereby wipes out the earlier 0x12; only
// damage done afterwards is found.
TEST_F(Guarded, TheDebugFlagChecksEveryBuffer) {
    GuardedBuffer b(8, false, false, 4, 0);
    auto* bytes = static_cast<unsigned char*>(b.GetGuardbandedBuffer());
    bytes[8] = 0x12;
    EXPECT_TRUE(b.AreGuardbandsIntact());  // never set up, not looked at
    GuardedBuffer::sCheckGuardbands_DebugFlag = 1;
    EXPECT_TRUE(b.AreGuardbandsIntact());  // set up at the first look
    bytes[8] = 0x12;
    EXPECT_FALSE(b.AreGuardbandsIntact());
    // Puts back the first pattern byte, because the flag is still 1 when the buffer is destroyed;
    // TearDown clears it only after the test body has ended.
    bytes[8] = 0xFF;
}

TEST_F(Guarded, RangeErrorsAndEffectiveSizes) {
    const struct {
        int32_t length, band;
        const char* code;
        // The last row asks for no extra bytes, yet the error names extraBytes: the length and two
        // bands of 16 already exceed INT32_MAX by 22, so no count of extra bytes would fit.
        const char* valName;
    } kRows[] = {{0, 16, "CORE_INVALID_VALUE", "bufferLen"},
                 {-1, 16, "CORE_INVALID_VALUE", "bufferLen"},
                 {10, 0, "CORE_INTEGER_OUT_OF_RANGE", "guardbandSize"},
                 {10, 257, "CORE_INTEGER_OUT_OF_RANGE", "guardbandSize"},
                 {INT32_MAX - 10, 16, "CORE_INTEGER_OUT_OF_RANGE", "extraBytes"}};
    for (const auto& row : kRows) {
        const XError e = ovtest::Caught([&] { GuardedBuffer b(row.length, true, false, row.band, 0); });
        EXPECT_STREQ(e.GetCode(), row.code);
        EXPECT_EQ(Parm(e, "className"), "GuardedBuffer");
        EXPECT_EQ(Parm(e, "methodName"), "GuardedBuffer");
        EXPECT_EQ(Parm(e, "valName"), row.valName);
    }
    // Both ends of the permitted band range, 1 and 256, must be accepted; the rows above cover 0
    // and 257.
    GuardedBuffer ok1(5, true, false, 1, 0), ok256(5, true, false, 256, 0);

    GuardedBuffer b(100, true, false, 16, 8);
    EXPECT_EQ(ovtest::RaisedCode([&] { b.SetEffectiveBufferSize(0); }), "CORE_INTEGER_OUT_OF_RANGE");
    EXPECT_EQ(ovtest::RaisedCode([&] { b.SetEffectiveBufferSize(101); }), "CORE_INTEGER_OUT_OF_RANGE");
    // The block keeps its size and only the upper band moves, so byte 10, until now the caller's,
    // becomes the band's first byte and must hold 0xFF.
    b.SetEffectiveBufferSize(10);
    auto* bytes = static_cast<unsigned char*>(b.GetGuardbandedBuffer());
    bytes[10] = 0;
    EXPECT_FALSE(b.IsUpperGuardbandIntact());  // the band moved behind byte 10
    bytes[10] = 0xFF;
    EXPECT_TRUE(b.ReleaseGuardedBuffer());
    EXPECT_TRUE(b.ReleaseGuardedBuffer());  // nothing held: true
    EXPECT_EQ(b.GetGuardbandedBuffer(), nullptr);
}

// Errors of one code differ in their parameters (consistency errors by
// "idNum", range errors by their bounds): each is compared whole.
TEST_F(Guarded, EveryErrorCarriesItsParameters) {
    // These objects are shared by the rows below and set up so that each refused call meets the
    // state it needs. A refused call must leave them as they were, since later rows count on the
    // same state.
    std::vector<unsigned char> region(100), source(10, 0x42), other(10);
    GuardedBuffer sized(100, true, false, 16, 8);
    GuardedShadowBuffer shadow(100, true, false, 16);
    shadow.SetShadowedBuffer(source.data(), 10);
    OpenPhysical physical;
    physical.ResizeGuardedBuffer(100, true, false, 16, 0);
    // The error reports where the whole block starts, which lies one lower band, 16 bytes, before
    // the caller's first byte.
    auto* physicalBlock = static_cast<unsigned char*>(physical.GetGuardbandedBuffer()) - 16;
    OpenWrapper wrapper(region.data(), 100);
    // Makes the wrapper take its region, so that a further allocation finds it in use and a
    // foreign pointer can be told from the held one.
    wrapper.ResizeGuardedBuffer(10, true, false, 8, 0);
    // A buffer made with damaged bands, then destroyed.
    auto damaged = [](GuardedBuffer* b) {
        // 0x5A is neither 0xFF nor 0x00, the two values seen in the pattern, so it counts as
        // damage whichever of them belongs at this place.
        static_cast<unsigned char*>(b->GetGuardbandedBuffer())[-1] = 0x5A;
        delete b;
    };
    const std::string gb = "|className=GuardedBuffer|methodName=";
    const std::string shadowed = "|className=GuardedShadowBuffer|methodName=";
    const std::string wrapped = "|className=GuardWrapperForBuffer|methodName=";
    const std::string held = "|className=GuardedPhysicalMemoryBuffer|methodName=";
    // Each row pairs an action with the full text expected: the code, then every parameter in
    // order. In the extraBytes row the upper bound is INT32_MAX less the 1000 bytes and two bands
    // of 16, hence INT32_MAX - 1032.
    const struct {
        std::function<void()> act;
        std::string want;
    } kRows[] = {
        {[] { GuardedBuffer b(0, true, false, 16, 0); },
         "CORE_INVALID_VALUE" + gb + "GuardedBuffer|valName=bufferLen|val=0"},
        {[] { GuardedBuffer b(-1, true, false, 16, 0); },
         "CORE_INVALID_VALUE" + gb + "GuardedBuffer|valName=bufferLen|val=-1"},
        {[] { GuardedBuffer b(10, true, false, 0, 0); },
         "CORE_INTEGER_OUT_OF_RANGE" + gb + "GuardedBuffer|valName=guardbandSize|val=0|minVal=1|maxVal=256"},
        {[] { GuardedBuffer b(10, true, false, 257, 0); },
         "CORE_INTEGER_OUT_OF_RANGE" + gb +
             "GuardedBuffer|valName=guardbandSize|val=257|minVal=1|maxVal=256"},
        {[] { GuardedBuffer b(1000, true, false, 16, INT32_MAX - 1000); },
         "CORE_INTEGER_OUT_OF_RANGE" + gb + "GuardedBuffer|valName=extraBytes|val=" +
             std::to_string(INT32_MAX - 1000) + "|minVal=0|maxVal=" + std::to_string(INT32_MAX - 1032)},
        {[&] { sized.SetEffectiveBufferSize(0); },
         "CORE_INTEGER_OUT_OF_RANGE" + gb +
             "SetEffectiveBufferSize|valName=effectiveBufferSize|val=0|minVal=1|maxVal=100"},
        {[&] { sized.SetEffectiveBufferSize(101); },
         "CORE_INTEGER_OUT_OF_RANGE" + gb +
             "SetEffectiveBufferSize|valName=effectiveBufferSize|val=101|minVal=1|maxVal=100"},
        {[&] { damaged(new GuardedBuffer(4, true, false, 4, 0)); },
         "CORE_CONSISTENCY_CHECK_FAILURE" + gb + "~GuardedBuffer|idNum=-1"},

        {[&] { shadow.SetShadowedBuffer(nullptr, 10); },
         "CORE_PTR_IS_NULL" + shadowed + "SetShadowedBuffer|pointerName=inSourceBuffer"},
        {[&] { shadow.SetShadowedBuffer(source.data(), 10); },
         "CORE_CONSISTENCY_CHECK_FAILURE" + shadowed + "SetShadowedBuffer|idNum=10"},
        {[&] { shadow.CopyShadowToDest(nullptr, 10); },
         "CORE_PTR_IS_NULL" + shadowed + "CopyShadowToDest|pointerName=inDestBuffer"},
        {[&] { shadow.CopyShadowToDest(source.data(), 9); },
         "CORE_INTEGER_OUT_OF_RANGE" + shadowed +
             "CopyShadowToDest|valName=inSourceBufferSize|val=9|minVal=10|maxVal=10"},
        {[&] { shadow.CopyShadowToDest(other.data(), 10); },
         "CORE_CONSISTENCY_CHECK_FAILURE" + shadowed + "CopyShadowToDest|idNum=111"},
        {[&] {
             // The bands stay intact here, so the destructor's error can only come from the source
             // that is still shadowed. Its idNum is that source's address, not the -1 of damaged
             // bands.
             auto* left = new GuardedShadowBuffer(20, true, false, 4);
             left->SetShadowedBuffer(other.data(), 5);
             delete left;
         },
         "CORE_CONSISTENCY_CHECK_FAILURE" + shadowed + "~GuardedShadowBuffer|idNum=" + Word(other.data())},

        {[] { GuardWrapperForBuffer w(nullptr, 10); },
         "CORE_PTR_IS_NULL" + wrapped + "GuardWrapperForBuffer|pointerName=bufferToWrap"},
        {[&] { GuardWrapperForBuffer w(region.data(), 0); },
         "CORE_INVALID_VALUE" + wrapped + "GuardWrapperForBuffer|valName=bufferLenInBytes|val=0"},
        {[&] {
             // Two bands of 16 around 69 bytes need 101, one more than the region's 100.
             GuardWrapperForBuffer w(region.data(), 100);
             w.ResizeGuardedBuffer(69, true, false, 16, 0);
         },
         "CORE_INTEGER_TOO_BIG" + wrapped +
             "AllocateBufferBytes|intName=numOfBytesToAllocate|intVal=101|maxIntVal=100"},
        {[&] { wrapper.AllocateBufferBytes(10); },
         "CORE_UNABLE_TO_DO" + wrapped +
             "AllocateBufferBytes|preventedAction=buffer already allocated|unableValue=" +
             Word(region.data())},
        {[&] { wrapper.DeallocateBufferBytes(other.data()); },
         "CORE_UNABLE_TO_DO" + wrapped +
             "DeallocateBufferBytes|preventedAction=deallocate since buffer is different than the allocated "
             "one|unableValue=" +
             Word(other.data())},

        {[&] { physical.AllocateBufferBytes(10); },
         "CORE_UNABLE_TO_DO" + held +
             "AllocateBufferBytes|preventedAction=buffer already allocated|unableValue=" +
             Word(physicalBlock)},
        {[&] { physical.DeallocateBufferBytes(other.data()); },
         "CORE_UNABLE_TO_DO" + held +
             "DeallocateBufferBytes|preventedAction=deallocate since buffer is different than the allocated "
             "one|unableValue=" +
             Word(other.data())},
        {[&] { damaged(new GuardedPhysicalMemoryBuffer(4, true, false, 4, 0)); },
         "CORE_CONSISTENCY_CHECK_FAILURE" + held + "~GuardedPhysicalMemoryBuffer|idNum=-1"},
    };
    ovtest::CapturePrintf quiet;  // the damaged buffers print their state
    for (const auto& row : kRows) {
        const XError e = ovtest::Caught(row.act);
        EXPECT_EQ(membuftest::Described(e, row.want), row.want);
    }
    // The wrapper must let go of its region before it is destroyed, or its destructor raises.
    // Getting the region's start back also shows that the refused calls did not disturb what it
    // held.
    EXPECT_EQ(wrapper.RemoveWrappedBufferForDeletion(), region.data());
    // For the same reason the shadow buffer drops its source here: destroyed while still
    // shadowing, it would raise a consistency error.
    shadow.ForgetShadowedBuffer();
}

// Byte 4 is the first of the upper band and should be 0xFF. The second half matters because an
// exception that leaves a destructor during unwinding ends the process through std::terminate, so
// there the damage must not be thrown.
TEST_F(Guarded, ADamagedBufferRaisesFromItsDestructorButNotWhileUnwinding) {
    ovtest::CapturePrintf printed;
    auto* b = new GuardedBuffer(4, true, false, 4, 0);
    static_cast<unsigned char*>(b->GetGuardbandedBuffer())[4] = 0;
    const XError e = ovtest::Caught([&] { delete b; });
    EXPECT_STREQ(e.GetCode(), "CORE_CONSISTENCY_CHECK_FAILURE");
    EXPECT_EQ(Parm(e, "methodName"), "~GuardedBuffer");
    EXPECT_NE(printed.Text().find("\n GuardedBuffer State \n"), std::string::npos);
    EXPECT_NE(printed.Text().find("\n iGuardbandsInited\t\t TRUE"), std::string::npos);

    // While another error unwinds, the damage is logged and the first error
    // reaches the caller.
    EXPECT_THROW(
        {
            GuardedBuffer damaged(4, true, false, 4, 0);
            static_cast<unsigned char*>(damaged.GetGuardbandedBuffer())[-1] = 0x5A;
            throw std::runtime_error("first");
        },
        std::runtime_error);
}

TEST_F(Guarded, AWrapperNeverFreesItsRegion) {
    std::vector<unsigned char> region(100, 0xEE);
    EXPECT_EQ(ovtest::RaisedCode([&] { GuardWrapperForBuffer w(nullptr, 10); }), "CORE_PTR_IS_NULL");
    EXPECT_EQ(ovtest::RaisedCode([&] { GuardWrapperForBuffer w(region.data(), 0); }), "CORE_INVALID_VALUE");
    {
        GuardWrapperForBuffer w(region.data(), 100);
        EXPECT_EQ(ovtest::RaisedCode([&] { w.ResizeGuardedBuffer(69, true, false, 16, 0); }),
                  "CORE_INTEGER_TOO_BIG");
        // 16 + 68 + 16 = 100 fills the region exactly, so the caller's bytes start 16 into it. It
        // also shows that the refused request just before left the wrapper usable.
        EXPECT_EQ(w.ResizeGuardedBuffer(68, true, false, 16, 0), region.data() + 16);
        EXPECT_EQ(w.GetWrappedBufferBase(), region.data());
        // Taking the region back lets the wrapper be destroyed at the end of this block without
        // raising.
        EXPECT_EQ(w.RemoveWrappedBufferForDeletion(), region.data());
    }
    // Destroyed while it still holds the region: it raises, and the region
    // (a vector's storage here) is neither freed nor deleted.
    auto* held = new GuardWrapperForBuffer(region.data(), 100);
    held->ResizeGuardedBuffer(10, true, false, 8, 0);
    const XError e = ovtest::Caught([&] { delete held; });
    EXPECT_STREQ(e.GetCode(), "CORE_UNABLE_TO_DO");
    EXPECT_EQ(Parm(e, "preventedAction"), "wrapped buffer still in use");
    // The vector already has room for 100 bytes, so this writes into the same storage, which would
    // be a use after free had the destructor released it.
    region.assign(100, 0);  // still ours
}

// Several calls are wrong in more than one way, so the code that comes back shows which check runs
// first.
TEST_F(Guarded, ShadowChecksComeInTheirOrder) {
    std::vector<unsigned char> source(10, 0x42), other(10, 0);
    GuardedShadowBuffer s(100, true, false, 16);
    EXPECT_EQ(ovtest::RaisedCode([&] { s.SetShadowedBuffer(nullptr, 10); }), "CORE_PTR_IS_NULL");
    s.SetShadowedBuffer(source.data(), 10);
    // The buffer was made for 100 bytes, but shadowing 10 shrinks its effective size to 10.
    EXPECT_EQ(s.GetGuardbandedBufferSize(), 10);
    EXPECT_EQ(ovtest::RaisedCode([&] { s.SetShadowedBuffer(nullptr, 10); }),
              "CORE_PTR_IS_NULL");  // null first
    // 1000 bytes would not fit the buffer either, so this error shows that the check for an
    // existing source comes before any check of the size.
    EXPECT_EQ(ovtest::RaisedCode([&] { s.SetShadowedBuffer(source.data(), 1000); }),
              "CORE_CONSISTENCY_CHECK_FAILURE");  // then already shadowing

    const struct {
        void* dest;
        int32_t size;
        const char* code;
    } kCopies[] = {{nullptr, 9, "CORE_PTR_IS_NULL"},
                   {source.data(), 9, "CORE_INTEGER_OUT_OF_RANGE"},
                   {other.data(), 10, "CORE_CONSISTENCY_CHECK_FAILURE"}};
    // The null row also has a wrong size, which proves that null is tested first. The other two
    // rows each have one fault: a size of 9 instead of 10, then a destination that is not the
    // shadowed source.
    for (const auto& row : kCopies)
        EXPECT_EQ(ovtest::RaisedCode([&] { s.CopyShadowToDest(row.dest, row.size); }), row.code);
    // Changes the shadow copy only; the source must receive the 7 through CopyShadowToDest, with
    // its other nine bytes unchanged.
    static_cast<unsigned char*>(s.GetGuardbandedBuffer())[0] = 7;
    std::vector<unsigned char> expected(10, 0x42);
    expected[0] = 7;
    s.CopyShadowToDest(source.data(), 10);
    EXPECT_EQ(source, expected);
    // A successful copy ends the shadowing, so a repeat finds no source and names the buffer's own
    // pointer as null. It is also why s can be destroyed without an error.
    const XError again = ovtest::Caught([&] { s.CopyShadowToDest(source.data(), 10); });
    EXPECT_EQ(Parm(again, "pointerName"), "iShadowedBufferPtr");

    auto* left = new GuardedShadowBuffer(20, true, false, 4);
    left->SetShadowedBuffer(source.data(), 5);
    EXPECT_EQ(ovtest::RaisedCode([&] { delete left; }), "CORE_CONSISTENCY_CHECK_FAILURE");
}

TEST_F(Guarded, PhysicalMemoryBuffersHoldOneBlock) {
    GuardedPhysicalMemoryBuffer b(5000, true, true, 16, 0);
    auto* bytes = static_cast<unsigned char*>(b.GetGuardbandedBuffer());
    // 4999 is the last of the caller's bytes and may take any value, while 5000 is the first of
    // the upper band and must hold 0xFF.
    bytes[4999] = 1;
    EXPECT_TRUE(b.AreGuardbandsIntact());
    bytes[5000] = 1;
    EXPECT_FALSE(b.AreGuardbandsIntact());
    bytes[5000] = 0xFF;
    (void)b.Lock(0);
    EXPECT_TRUE(b.Unlock());
    void* again = b.ResizeGuardedBuffer(10, true, false, 4, 0);  // the first block goes back first
    EXPECT_EQ(again, b.GetGuardbandedBuffer());
    // 10 bytes and two bands of 4 make 18; nothing of the earlier 5000-byte layout is counted.
    EXPECT_EQ(b.GetTotalAllocSize(), 18);
}

// Having no block is a valid state: sizes read as 0, the pointer is null, locking is refused, and
// releasing succeeds because there is nothing to give back.
TEST_F(Guarded, APhysicalMemoryBufferMadeEmptyIsSizedLater) {
    GuardedPhysicalMemoryBuffer b;
    EXPECT_EQ(b.GetGuardbandedBuffer(), nullptr);
    EXPECT_EQ(b.GetTotalAllocSize(), 0);
    EXPECT_FALSE(b.Lock(0));  // no block yet
    EXPECT_TRUE(b.ReleaseGuardedBuffer());
    auto* bytes = static_cast<unsigned char*>(b.ResizeGuardedBuffer(100, true, true, 16, 0));
    ASSERT_NE(bytes, nullptr);
    EXPECT_EQ(b.GetTotalAllocSize(), 132);
    EXPECT_EQ(bytes[99], 0x00);
    bytes[100] = 0;
    EXPECT_FALSE(b.IsUpperGuardbandIntact());
    // The byte has to be mended before the test ends, since this class's destructor raises on
    // damaged bands too.
    bytes[100] = 0xFF;
    EXPECT_TRUE(b.AreGuardbandsIntact());
    GuardedPhysicalMemoryBuffer unused;  // destroyed without a block
}

// A size of 0 is replaced by 256, as the printed text shows, while 1 is the smallest size really
// run.
TEST_F(Guarded, SelfTestsPass) {
    ovtest::CapturePrintf printed;
    EXPECT_TRUE(GuardedBuffer::Test(0));
    EXPECT_NE(printed.Text().find("\nUsing 256 instead"), std::string::npos);
    EXPECT_NE(printed.Text().find("\nEnd GuardedBuffer Test\n"), std::string::npos);
    EXPECT_TRUE(GuardedBuffer::Test(1));
    EXPECT_TRUE(GuardedShadowBuffer::Test(64));
    // One capture collects the output of all three self-tests, so this single search covers each
    // of them and prints the whole text if it fails.
    EXPECT_EQ(printed.Text().find("Exception occurred"), std::string::npos) << printed.Text();
}

}  // namespace OVTEST_FILE
}  // namespace
