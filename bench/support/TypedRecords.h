// The typed record the stream benchmarks write and read: one value of each
// common width, so the stream's typed paths are all exercised.
#pragma once

#include <cstdint>

#include "ovcore/stream/AStream.h"

namespace ovbench {

constexpr int kTypedRecordBytes = 4 + 2 + 1 + 8 + 4;  // long, short, uchar, double, ulong

inline void WriteTypedRecords(AStream* s, int count) {
    for (int i = 0; i < count; ++i) {
        s->WriteLong("l", i);
        s->WriteShort("s", static_cast<int16_t>(i));
        s->WriteUChar("c", static_cast<unsigned char>(i));
        s->WriteDouble("d", i * 0.5);
        s->WriteULong("u", static_cast<uint32_t>(i) * 3u);
    }
}

// The sum of what was read, so the reads cannot be optimised away.
inline int64_t ReadTypedRecords(AStream* s, int count) {
    int64_t sum = 0;
    for (int i = 0; i < count; ++i) {
        sum += s->ReadLong("l");
        sum += s->ReadShort("s");
        sum += s->ReadUChar("c");
        sum += static_cast<int64_t>(s->ReadDouble("d"));
        sum += s->ReadULong("u");
    }
    return sum;
}

}  // namespace ovbench
