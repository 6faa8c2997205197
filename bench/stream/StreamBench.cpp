// Typed writes and reads through a growing memory stream (by the virtual
// operations, and by the Inline* ones) against a plain
// byte-vector append/memcpy of the same bytes, and the CRC stream against
// zlib's crc32 over the same block.
#include <cstring>
#include <vector>

#include <benchmark/benchmark.h>
#include <zlib.h>

#include "ovcore/mem/OvHandle.h"
#include "ovcore/mem/OvMemory.h"
#include "ovcore/stream/ACrcStream.h"
#include "ovcore/stream/AMemStream.h"

#include "bench/support/TypedRecords.h"

namespace {

constexpr int kBytes = 1 << 20;
constexpr int kRecord = ovbench::kTypedRecordBytes;
constexpr int kRecords = kBytes / kRecord;

void WriteRecords(AStream* s) { ovbench::WriteTypedRecords(s, kRecords); }
int64_t ReadRecords(AStream* s) { return ovbench::ReadTypedRecords(s, kRecords); }

// Writes the records into a growing memory stream and reads them back:
// tagged (every value preceded by its field tag) or not.
template <class Write, class Read>
void RunVariMemTyped(benchmark::State& state, bool tags, Write write, Read read) {
    OvMemInit();
    for (auto _ : state) {
        Handle h = OvNewHandle(64);
        AVariMemStream* s = AVariMemStream::NewWithEOF(h, 0);
        if (tags) {
            s->SetUseTags(1);
            s->WriteBeginTagMark(1);
        }
        write(s);
        s->SetPosition(0);
        if (tags) s->ReadBeginTagMark();
        benchmark::DoNotOptimize(read(s));
        s->SetDisposeMem(1);
        s->Dispose();
    }
    state.SetBytesProcessed(state.iterations() * int64_t{kRecords} * kRecord * 2);
}

// arg 0: untagged, 1: tagged.
void BM_StreamVariMemTyped(benchmark::State& state) {
    RunVariMemTyped(state, state.range(0) != 0, WriteRecords, ReadRecords);
}
BENCHMARK(BM_StreamVariMemTyped)->Arg(0)->Arg(1);

// The same records through the Inline* operations, which skip the virtual
// call on the library's own memory streams.
void WriteRecordsInline(AStream* s) {
    for (int i = 0; i < kRecords; ++i) {
        s->InlineWriteLong("l", i);
        s->InlineWriteShort("s", static_cast<int16_t>(i));
        s->InlineWriteUChar("c", static_cast<unsigned char>(i));
        s->InlineWriteDouble("d", i * 0.5);
        s->InlineWriteULong("u", static_cast<uint32_t>(i) * 3u);
    }
}

int64_t ReadRecordsInline(AStream* s) {
    int64_t sum = 0;
    for (int i = 0; i < kRecords; ++i) {
        sum += s->InlineReadLong("l");
        sum += s->InlineReadShort("s");
        sum += s->InlineReadUChar("c");
        sum += static_cast<int64_t>(s->InlineReadDouble("d"));
        sum += s->InlineReadULong("u");
    }
    return sum;
}

// arg 0: untagged, 1: tagged.
void BM_StreamVariMemTypedInline(benchmark::State& state) {
    RunVariMemTyped(state, state.range(0) != 0, WriteRecordsInline, ReadRecordsInline);
}
BENCHMARK(BM_StreamVariMemTypedInline)->Arg(0)->Arg(1);

// The floor of the virtual row: a host's stream whose typed operations
// move the bytes into a preallocated buffer and do nothing else. Its cost
// is the one indirect call per value that overriding requires.
class FloorStream : public AStream {
public:
    static FloorStream* New() {
        FloorStream* s = new FloorStream;
        s->IStream();
        return s;
    }
    void SetPosition(int32_t newPosition) override { position = newPosition; }
    void WriteUChar(const char*, unsigned char value) override { Put(value); }
    void WriteShort(const char*, int16_t value) override { Put(value); }
    void WriteLong(const char*, int32_t value) override { Put(value); }
    void WriteULong(const char*, uint32_t value) override { Put(value); }
    void WriteDouble(const char*, double value) override { Put(value); }
    unsigned char ReadUChar(const char*) override { return Get<unsigned char>(); }
    int16_t ReadShort(const char*) override { return Get<int16_t>(); }
    int32_t ReadLong(const char*) override { return Get<int32_t>(); }
    uint32_t ReadULong(const char*) override { return Get<uint32_t>(); }
    double ReadDouble(const char*) override { return Get<double>(); }

private:
    template <class T>
    void Put(T value) {
        std::memcpy(data.data() + position, &value, sizeof value);
        position += static_cast<int32_t>(sizeof value);
    }
    template <class T>
    T Get() {
        T value;
        std::memcpy(&value, data.data() + position, sizeof value);
        position += static_cast<int32_t>(sizeof value);
        return value;
    }
    std::vector<char> data = std::vector<char>(kBytes);
};

void BM_StreamVirtualFloor(benchmark::State& state) {
    OvMemInit();
    // Through an opaque base pointer, as a host's caller has it: the compiler
    // must not see the class and bind the calls.
    AStream* s = FloorStream::New();
    benchmark::DoNotOptimize(s);
    for (auto _ : state) {
        s->SetPosition(0);
        WriteRecords(s);
        s->SetPosition(0);
        benchmark::DoNotOptimize(ReadRecords(s));
    }
    s->Dispose();
    state.SetBytesProcessed(state.iterations() * int64_t{kRecords} * kRecord * 2);
}
BENCHMARK(BM_StreamVirtualFloor);

template <class T>
void Put(std::vector<char>& v, T value) {
    const size_t at = v.size();
    v.resize(at + sizeof value);
    std::memcpy(v.data() + at, &value, sizeof value);
}
template <class T>
T Get(const std::vector<char>& v, size_t& at) {
    T value;
    std::memcpy(&value, v.data() + at, sizeof value);
    at += sizeof value;
    return value;
}

void BM_StreamVectorBaseline(benchmark::State& state) {
    for (auto _ : state) {
        std::vector<char> v;
        v.reserve(64);
        for (int i = 0; i < kRecords; ++i) {
            Put(v, int32_t{i});
            Put(v, static_cast<int16_t>(i));
            Put(v, static_cast<unsigned char>(i));
            Put(v, i * 0.5);
            Put(v, static_cast<uint32_t>(i) * 3u);
        }
        benchmark::ClobberMemory();
        size_t at = 0;
        int64_t sum = 0;
        for (int i = 0; i < kRecords; ++i) {
            sum += Get<int32_t>(v, at);
            sum += Get<int16_t>(v, at);
            sum += Get<unsigned char>(v, at);
            sum += static_cast<int64_t>(Get<double>(v, at));
            sum += Get<uint32_t>(v, at);
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetBytesProcessed(state.iterations() * int64_t{kRecords} * kRecord * 2);
}
BENCHMARK(BM_StreamVectorBaseline);

std::vector<unsigned char> CrcBlock() {
    std::vector<unsigned char> block(kBytes);
    for (int i = 0; i < kBytes; ++i) block[static_cast<size_t>(i)] = static_cast<unsigned char>(i * 131 + 7);
    return block;
}

void BM_StreamCrc(benchmark::State& state) {
    OvMemInit();
    crcInit();
    std::vector<unsigned char> block = CrcBlock();
    ACrcStream* s = ACrcStream::New();
    for (auto _ : state) {
        s->ResetCrc();
        s->SetPosition(0);  // the position counts bytes and would pass 2 GiB
        s->Write(block.data(), kBytes);
        benchmark::DoNotOptimize(s->GetResultCrc());
    }
    s->Dispose();
    state.SetBytesProcessed(state.iterations() * int64_t{kBytes});
}
BENCHMARK(BM_StreamCrc);

void BM_StreamCrcZlib(benchmark::State& state) {
    std::vector<unsigned char> block = CrcBlock();
    for (auto _ : state) benchmark::DoNotOptimize(crc32(0, block.data(), kBytes));
    state.SetBytesProcessed(state.iterations() * int64_t{kBytes});
}
BENCHMARK(BM_StreamCrcZlib);

}  // namespace
