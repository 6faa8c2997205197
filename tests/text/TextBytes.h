// Byte builders and stream helpers shared by the text tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ovcore/base/OvTypes.h"
#include "ovcore/stream/AMemStream.h"

#include "TestSupport.h"

namespace texttest {

/// Lays bytes out by hand: numbers in either order, texts as their bytes.
struct Bytes {
    std::vector<uint8_t> v;
    bool bigEndian = true;

    Bytes& U8(uint8_t b) {
        v.push_back(b);
        return *this;
    }
    Bytes& N16(uint16_t x) {
        if (bigEndian) return U8(static_cast<uint8_t>(x >> 8)).U8(static_cast<uint8_t>(x));
        return U8(static_cast<uint8_t>(x)).U8(static_cast<uint8_t>(x >> 8));
    }
    Bytes& N32(uint32_t x) {
        if (bigEndian) return N16(static_cast<uint16_t>(x >> 16)).N16(static_cast<uint16_t>(x));
        return N16(static_cast<uint16_t>(x)).N16(static_cast<uint16_t>(x >> 16));
    }
    /// The characters of s, then a NUL when asked.
    Bytes& Chars(const std::string& s, bool nul = false) {
        v.insert(v.end(), s.begin(), s.end());
        if (nul) v.push_back(0);
        return *this;
    }
    /// OvText's part of an 8-bit 'SYST' text: length, length byte, chars, NUL, no units, labels.
    Bytes& Text8(const std::string& s) {
        N32(static_cast<uint32_t>(s.size()));
        if (!s.empty()) U8(static_cast<uint8_t>(s.size() < 255 ? s.size() : 255)).Chars(s, true);
        const auto syst = static_cast<uint32_t>(OvFourCC("SYST"));
        return N32(0).N32(syst).N32(syst).N32(syst);
    }
    /// A length-prefixed string with NUL, or a 0 length.
    Bytes& Str(const char* s) {
        if (!s) return N32(0);
        return N32(static_cast<uint32_t>(std::string(s).size())).Chars(s, true);
    }
};

/// Writes with write(stream) into a new growing stream and answers its bytes.
template <class Write>
std::vector<uint8_t> Written(Write&& write) {
    AVariMemStream* stream = ovtest::GrowingStreamOver({});
    try {
        write(stream);
    } catch (...) {
        stream->Close();
        throw;
    }
    std::vector<uint8_t> bytes = ovtest::StreamBytes(stream);
    stream->Close();
    return bytes;
}

/// Reads with read(stream) from a fixed stream over bytes.
template <class Read>
void ReadFromBytes(const std::vector<uint8_t>& bytes, Read&& read) {
    AMemStream* stream = ovtest::StreamOver(bytes);
    try {
        read(stream);
    } catch (...) {
        stream->Close();
        throw;
    }
    stream->Close();
}

}  // namespace texttest
