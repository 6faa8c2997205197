/*
 * Checks the CRC-32 functions and the stream that runs a CRC over what is written to it. Fixed
 * answers, zlib and a bit-by-bit calculation serve as independent references. The stream keeps a
 * running value which can be reset or carried to another stream, and its result is derived from
 * that value. The last test compares the portable and folding kernels, and the public update call,
 * on the same input.
 */
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <zlib.h>

#include "ovcore/stream/ACrcStream.h"
#include "ovcore/stream/internal/Crc32Kernels.h"

#include "TestSupport.h"

namespace {
namespace OVTEST_FILE {

class CrcStreamTest : public ::testing::Test {
protected:
    void SetUp() override { ovtest::BringUpMemory(); }
};

uint32_t Crc(const std::string& s) { return crcGenerate(s.data(), static_cast<int32_t>(s.size())); }

// Each test runs in its own process: here the table has never been built.
TEST_F(CrcStreamTest, KnownAnswersHoldBeforeAndAfterInit) {
    EXPECT_EQ(crcTable[128], 0u);
    const struct {
        const char* text;
        uint32_t crc;
    } vectors[] = {{"", 0},
                   {"a", 0xE8B7BE43},
                   {"abc", 0x352441C2},
                   {"123456789", 0xCBF43926},
                   {"The quick brown fox jumps over the lazy dog", 0x414FA339}};
    // The first pass runs before crcInit is called, so callers may ask for a CRC without building
    // the table first.
    for (const auto& v : vectors) EXPECT_EQ(Crc(v.text), v.crc) << v.text;
    crcInit();
    for (const auto& v : vectors) EXPECT_EQ(Crc(v.text), v.crc) << v.text;
    EXPECT_EQ(crcTable[128], 0xEDB88320u);
    const z_crc_t* reference = get_crc_table();
    for (int i = 0; i < 256; ++i) ASSERT_EQ(crcTable[i], reference[i]) << i;
    // A zero or negative count hands the running value back unchanged.
    EXPECT_EQ(crcUpdate(0x12345678, "x", 0), 0x12345678u);
    EXPECT_EQ(crcUpdate(0x12345678, "x", -5), 0x12345678u);
}

TEST_F(CrcStreamTest, PiecewiseWritesGiveTheCrcOfTheWhole) {
    const unsigned seed = std::random_device{}();
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    std::mt19937 rng(seed);
    std::vector<unsigned char> block(5000);
    for (auto& b : block) b = static_cast<unsigned char>(rng());
    const uint32_t whole = crcGenerate(block.data(), 5000);
    EXPECT_EQ(whole, static_cast<uint32_t>(crc32(0, block.data(), 5000)));

    ACrcStream* s = ACrcStream::New();
    // The running value starts with all bits set and the result is its complement, so a stream
    // with nothing written answers 0.
    EXPECT_EQ(s->GetCurrentCrc(), 0xFFFFFFFFu);
    EXPECT_EQ(s->GetResultCrc(), 0u);
    for (int trial = 0; trial < 20; ++trial) {
        s->ResetCrc();
        size_t at = 0;
        while (at < block.size()) {
            // A piece may be empty, which must leave the CRC alone; the loop ends once all 5000
            // bytes are written.
            const size_t n = std::min<size_t>(block.size() - at, rng() % 700);
            s->Write(block.data() + at, static_cast<int32_t>(n));
            at += n;
        }
        ASSERT_EQ(s->GetResultCrc(), whole);
    }
    // ResetCrc restarts the CRC but not the position, which has counted all 20 rounds.
    EXPECT_EQ(s->GetPosition(), 20 * 5000);

    // A running value saved from one stream goes on in another.
    s->ResetCrc();
    s->Write(block.data(), 1234);
    ACrcStream* t = ACrcStream::New();
    // The running value is passed on, not the result: the result is already complemented and could
    // not be continued.
    t->SetCurrentCrc(s->GetCurrentCrc());
    t->Write(block.data() + 1234, 5000 - 1234);
    EXPECT_EQ(t->GetResultCrc(), whole);
    t->Dispose();
    s->Dispose();
}

TEST_F(CrcStreamTest, TheCrcCoversTheBytesAsStored) {
    ACrcStream* s = ACrcStream::New();
    // Stored low byte first, as 4, 3, 2, 1. With swapping on, the same number is stored as 1, 2,
    // 3, 4 and so gives another CRC.
    s->WriteLong("x", 0x01020304);
    const unsigned char little[] = {4, 3, 2, 1};
    EXPECT_EQ(s->GetResultCrc(), crcGenerate(little, 4));
    s->ResetCrc();
    s->SetSwapBytes(1);
    s->WriteLong("x", 0x01020304);
    const unsigned char big[] = {1, 2, 3, 4};
    EXPECT_EQ(s->GetResultCrc(), crcGenerate(big, 4));

    // Reading moves no bytes: only the position advances.
    char buffer[4] = {'k', 'e', 'e', 'p'};
    const int32_t before = s->GetPosition();
    s->Read(buffer, 4);
    EXPECT_EQ(std::memcmp(buffer, "keep", 4), 0);
    EXPECT_EQ(s->GetPosition(), before + 4);
    EXPECT_EQ(ovtest::RaisedCode([&] { s->Write(buffer, -1); }), "STRM_BAD_POSITION");
    EXPECT_STREQ(s->ClassName(), "ACrcStream");
    s->Dispose();
}

// The oracle: one bit at a time, straight from the polynomial.
uint32_t BitwiseRegister(uint32_t reg, const unsigned char* p, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        reg ^= p[i];
        // Works on the raw register, with no inversion before or after. With register 0 and byte
        // 0x80, seven shifts bring the set bit down to 1 and the eighth step yields 0xEDB88320,
        // the value of table entry 128.
        for (int bit = 0; bit < 8; ++bit) reg = (reg & 1) ? (reg >> 1) ^ 0xEDB88320u : reg >> 1;
    }
    return reg;
}

// Both kernels (the folding one where the processor has it) against the
// oracle: every length up to past two folding blocks, then random lengths,
// offsets (unaligned starts) and starting registers.
TEST_F(CrcStreamTest, KernelsAgreeWithTheBitwiseOracle) {
    std::mt19937 rng(ovtest::TestSeed());
    std::vector<unsigned char> data(70000);
    for (auto& b : data) b = static_cast<unsigned char>(rng());
    const bool folding = ovcore::detail::Crc32HasFolding();
    auto check = [&](size_t offset, size_t n, uint32_t reg) {
        const unsigned char* p = data.data() + offset;
        const uint32_t expected = BitwiseRegister(reg, p, n);
        ASSERT_EQ(ovcore::detail::Crc32Portable(reg, p, n), expected) << "offset " << offset << " n " << n;
        // Without folding support the expected value stands in, so the folded kernel is not called
        // and its comparison passes.
        const uint32_t folded = folding ? ovcore::detail::Crc32Folded(reg, p, n) : expected;
        ASSERT_EQ(folded, expected) << "offset " << offset << " n " << n;
        ASSERT_EQ(crcUpdate(reg, p, static_cast<int32_t>(n)), expected) << "offset " << offset << " n " << n;
    };
    // A failed ASSERT leaves only the lambda, so both loops test HasFailure to stop at the first
    // mismatch. n % 16 varies the start alignment along with the length.
    for (size_t n = 0; n <= 300 && !HasFailure(); ++n) check(n % 16, n, 0xFFFFFFFFu);
    for (int round = 0; round < 300 && !HasFailure(); ++round) {
        // The furthest byte used is below 63 + 65535 = 65598, inside the 70000 bytes of data.
        const size_t n = rng() % 65536;
        check(rng() % 64, n, static_cast<uint32_t>(rng()));
    }
    check(0, data.size(), 0);
}

}  // namespace OVTEST_FILE
}  // namespace
