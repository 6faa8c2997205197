/*
 * Computes CRC-32 over byte runs in two interchangeable ways, with lookup tables or with
 * carry-less multiplication, and crcUpdate picks one by what the processor supports. The stream's
 * CoreWrite passes its bytes through crcUpdate and keeps only the register and the position.
 * Between calls the register stays uncomplemented, so data may be split at any point and give the
 * same result; crcGenerate and GetResultCrc complement it at the end.
 */
#include "ovcore/stream/ACrcStream.h"

#include <array>
#include <cstring>
#include <immintrin.h>

#include "ovcore/object/ObjectOwner.h"
#include "ovcore/runtime/XError.h"
#include "ovcore/stream/internal/Crc32Kernels.h"
#include "ovcore/stream/internal/StreamTransfer.h"

uint32_t crcTable[256];

void crcInit() {
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        // Eight shifts, low bit first. For i = 128 seven shifts bring the set bit down to 1, and
        // the eighth leaves 0xEDB88320 as entry 128.
        for (int bit = 0; bit < 8; ++bit) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
        crcTable[i] = c;
    }
}

namespace ovcore::detail {
namespace {

constexpr uint32_t kPolynomial = 0xEDB88320u;

// Table k, entry i: the register after byte i followed by k zero bytes. Made
// at compile time: the exported crcTable stays 0 until crcInit.
using SliceTables = std::array<std::array<uint32_t, 256>, 8>;
constexpr SliceTables MakeSliceTables() {
    SliceTables t{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int bit = 0; bit < 8; ++bit) c = (c & 1) ? (c >> 1) ^ kPolynomial : c >> 1;
        t[0][i] = c;
    }
    for (size_t k = 1; k < 8; ++k) {
        // Pushes the entry of table k - 1 through one more zero byte, so table k - 1 must be
        // complete first.
        for (uint32_t i = 0; i < 256; ++i) t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFF];
    }
    return t;
}
constexpr SliceTables kSlices = MakeSliceTables();

uint32_t Load32(const unsigned char* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;  // little-endian: the first byte is the low byte
}

[[gnu::target("pclmul,sse4.1"), gnu::always_inline]] inline __m128i Load16(const unsigned char* q) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
}

// x times the constant pair k, plus the next 128 bits.
[[gnu::target("pclmul,sse4.1"), gnu::always_inline]] inline __m128i FoldInto(__m128i x, __m128i k,
                                                                             __m128i next) {
    // The two halves of x lie 64 bits apart, so each needs its own constant; the products are then
    // combined by xor, which has no carries.
    const __m128i lo = _mm_clmulepi64_si128(x, k, 0x00);
    const __m128i hi = _mm_clmulepi64_si128(x, k, 0x11);
    return _mm_xor_si128(_mm_xor_si128(hi, lo), next);
}

// Constants of the reflected polynomial for folding (x^n mod P, bit-reflected
// and shifted by one): by 512 bits, by 128 bits, 64 to 32 bits, and the
// Barrett pair (P itself and floor(x^64 / P)).
[[gnu::target("pclmul,sse4.1")]] uint32_t Fold(uint32_t reg, const unsigned char* p, size_t count) {
    // count >= 64 and a multiple of 16.
    const __m128i k1k2 = _mm_set_epi64x(0x01c6e41596, 0x0154442bd4);
    const __m128i k3k4 = _mm_set_epi64x(0x00ccaa009e, 0x01751997d0);
    const __m128i k5 = _mm_set_epi64x(0, 0x0163cd6124);
    const __m128i poly = _mm_set_epi64x(0x01f7011641, 0x01db710641);
    // The incoming register enters once, through the first four bytes; this continues an earlier
    // CRC.
    __m128i x1 = _mm_xor_si128(Load16(p), _mm_cvtsi32_si128(static_cast<int>(reg)));
    __m128i x2 = Load16(p + 16);
    __m128i x3 = Load16(p + 32);
    __m128i x4 = Load16(p + 48);
    p += 64;
    count -= 64;
    // For 250 bytes Crc32Folded passes 240: 64 are loaded above, two rounds here take 128, three
    // 16-byte steps take 48, and the last 10 go to the tables.
    while (count >= 64) {
        x1 = FoldInto(x1, k1k2, Load16(p));
        x2 = FoldInto(x2, k1k2, Load16(p + 16));
        x3 = FoldInto(x3, k1k2, Load16(p + 32));
        x4 = FoldInto(x4, k1k2, Load16(p + 48));
        p += 64;
        count -= 64;
    }
    // Joins the lanes in data order, each fold moving x1 on by the 16 bytes to the next lane.
    x1 = FoldInto(x1, k3k4, x2);
    x1 = FoldInto(x1, k3k4, x3);
    x1 = FoldInto(x1, k3k4, x4);
    while (count >= 16) {
        x1 = FoldInto(x1, k3k4, Load16(p));
        p += 16;
        count -= 16;
    }

    // 128 bits to 64, then Barrett reduction to 32.
    const __m128i low32 = _mm_setr_epi32(~0, 0, ~0, 0);
    __m128i x2b = _mm_clmulepi64_si128(x1, k3k4, 0x10);
    x1 = _mm_xor_si128(_mm_srli_si128(x1, 8), x2b);
    x2b = _mm_srli_si128(x1, 4);
    x1 = _mm_xor_si128(_mm_clmulepi64_si128(_mm_and_si128(x1, low32), k5, 0x00), x2b);
    __m128i t = _mm_clmulepi64_si128(_mm_and_si128(x1, low32), poly, 0x10);
    t = _mm_clmulepi64_si128(_mm_and_si128(t, low32), poly, 0x00);
    x1 = _mm_xor_si128(x1, t);
    // The reduced remainder lies in the second 32-bit lane.
    return static_cast<uint32_t>(_mm_extract_epi32(x1, 1));
}

bool DetectFolding() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
}

}  // namespace

uint32_t Crc32Portable(uint32_t reg, const unsigned char* p, size_t count) {
    const auto& t = kSlices;
    for (; count >= 8; p += 8, count -= 8) {
        const uint32_t a = Load32(p) ^ reg;
        const uint32_t b = Load32(p + 4);
        // The first byte still has seven bytes after it, hence table 7, and the last has none,
        // hence table 0. The register reaches only the first four bytes, so b is used as loaded.
        reg = t[7][a & 0xFF] ^ t[6][(a >> 8) & 0xFF] ^ t[5][(a >> 16) & 0xFF] ^ t[4][a >> 24] ^
              t[3][b & 0xFF] ^ t[2][(b >> 8) & 0xFF] ^ t[1][(b >> 16) & 0xFF] ^ t[0][b >> 24];
    }
    for (; count > 0; ++p, --count) reg = (reg >> 8) ^ t[0][(reg ^ *p) & 0xFF];
    return reg;
}

bool Crc32HasFolding() {
    // Detected on the first call, then remembered.
    static const bool has = DetectFolding();
    return has;
}

uint32_t Crc32Folded(uint32_t reg, const unsigned char* p, size_t count) {
    if (count >= 64) {
        const size_t whole = count & ~size_t{15};
        reg = Fold(reg, p, whole);
        p += whole;
        count -= whole;
    }
    return Crc32Portable(reg, p, count);
}

}  // namespace ovcore::detail

uint32_t crcUpdate(uint32_t crc, const void* buffer, int32_t count) {
    // Must precede the cast to size_t, which would turn a negative count into a huge one.
    if (count <= 0) return crc;
    const auto* p = static_cast<const unsigned char*>(buffer);
    const size_t n = static_cast<size_t>(count);
    return ovcore::detail::Crc32HasFolding() ? ovcore::detail::Crc32Folded(crc, p, n)
                                             : ovcore::detail::Crc32Portable(crc, p, n);
}

uint32_t crcGenerate(const void* buffer, int32_t count) { return ~crcUpdate(0xFFFFFFFFu, buffer, count); }

ACrcStream* ACrcStream::New() {
    return ovcore::NewObject(new ACrcStream, [](ACrcStream& stream) { stream.ICrcStream(); });
}

void ACrcStream::ICrcStream() {
    IStream();
    SetCoreWriteFunc(ACrcStream::CoreWrite);
    currentCrc = 0xFFFFFFFF;
}

void ACrcStream::CoreWrite(AStream* stream, void* buffer, int32_t count) {
    auto* self = static_cast<ACrcStream*>(stream);
    // Computed first, so a refused count leaves both register and position unchanged.
    const int32_t end = ovcore::detail::TransferEnd(self->position, count);
    self->currentCrc = crcUpdate(self->currentCrc, buffer, count);
    self->position = end;
}

// The position is kept, so it may count more bytes than the CRC covers.
void ACrcStream::ResetCrc() { currentCrc = 0xFFFFFFFF; }
uint32_t ACrcStream::GetResultCrc() { return ~currentCrc; }
uint32_t ACrcStream::GetCurrentCrc() { return currentCrc; }
// Expects the value of GetCurrentCrc; the complemented one from GetResultCrc would continue a
// different CRC.
void ACrcStream::SetCurrentCrc(uint32_t crc) { currentCrc = crc; }
