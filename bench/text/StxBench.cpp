// stx lookups in a table of 20,000 entries, hits and misses (a miss adds the
// key, as stx does), against std::unordered_map<std::string, std::string>
// doing the same; and loading that table from its ".tdf" bytes and file.
#include <cstdio>
#include <string>
#include <unordered_map>
#include <vector>

#include <benchmark/benchmark.h>

#include "ovcore/filesys/ADirLocator.h"
#include "ovcore/filesys/AFileLocator.h"
#include "ovcore/mem/OvHandle.h"
#include "ovcore/mem/OvMemory.h"
#include "ovcore/stream/AMemStream.h"
#include "ovcore/text/I18NSettings.h"
#include "ovcore/text/Stx.h"

namespace {

// Both sides start from this many entries, and the key list built from it has the same length, so
// every index from 0 to 19999 has a stored key.
constexpr int kEntries = 20000;
// Works out to 262144, which is both the number of miss keys and the fixed iteration count of the
// two miss benchmarks; the two uses must stay equal.
constexpr int kMisses = 1 << 18;

std::string Key(int i) { return "Menu item number " + std::to_string(i) + "//context"; }
std::string Text(int i) { return "Menueeintrag Nummer " + std::to_string(i); }

const std::vector<std::string>& Keys() {
    static const std::vector<std::string> keys = [] {
        std::vector<std::string> k;
        for (int i = 0; i < kEntries; ++i) k.push_back(Key(i));
        return k;
    }();
    return keys;
}

// The constructor takes the translation first and the key second, so entry 7 maps "Menu item
// number 7//context" to "Menueeintrag Nummer 7".
void Fill(OvTranslationTable& table) {
    for (int i = 0; i < kEntries; ++i) {
        OvTextTranslation e(Text(i).c_str(), Key(i).c_str());
        table.StoreString(&e);
    }
}

// The process-wide settings with a filled table, made once.
void Settings() {
    // The static initialiser runs once however often the benchmark library calls the function, so
    // repeated runs share one table. The settings are published only after they are filled.
    static const bool made = [] {
        OvMemInit();
        auto* settings = new I18NSettings();
        Fill(settings->GetTable());
        gI18NSettings.store(settings);
        return true;
    }();
    (void)made;
}

std::unordered_map<std::string, std::string> FilledMap() {
    std::unordered_map<std::string, std::string> map;
    for (int i = 0; i < kEntries; ++i) map.emplace(Key(i), Text(i));
    return map;
}

void BM_StxHit(benchmark::State& state) {
    Settings();
    const auto& keys = Keys();
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(static_cast<char*>(stx(keys[i].c_str())));
        // Wrapping by comparison keeps a division out of the timed loop; after key 19999 the next
        // one is key 0.
        if (++i == keys.size()) i = 0;
    }
}
BENCHMARK(BM_StxHit);

void BM_MapHit(benchmark::State& state) {
    const auto map = FilledMap();
    const auto& keys = Keys();
    size_t i = 0;
    for (auto _ : state) {
        // The result of find is dereferenced unchecked, which holds because the map and the key
        // list come from the same Key(i) over the same range.
        benchmark::DoNotOptimize(map.find(keys[i])->second.c_str());
        if (++i == keys.size()) i = 0;
    }
}
BENCHMARK(BM_MapHit);

std::vector<std::string> MissKeys() {
    std::vector<std::string> keys;
    for (int i = 0; i < kMisses; ++i) keys.push_back("Missing text " + std::to_string(i) + "//ctx");
    return keys;
}

// Each iteration asks for a key the table lacks, which stx then adds.
void BM_StxMissAdds(benchmark::State& state) {
    OvMemInit();
    const auto keys = MissKeys();
    size_t i = 0;
    // Fresh settings for each run, so keys added by an earlier run are not found as hits in this
    // one.
    auto* settings = new I18NSettings();
    Fill(settings->GetTable());
    gI18NSettings.store(settings);
    for (auto _ : state) {
        benchmark::DoNotOptimize(static_cast<char*>(stx(keys[i].c_str())));
        if (++i == keys.size()) i = 0;  // never reached: one iteration per key
    }
    // The global is cleared before the delete so that it does not point at freed settings.
    gI18NSettings.store(nullptr);
    delete settings;
}
// The count is fixed because a longer run would wrap round to keys already added and time hits
// instead of misses.
BENCHMARK(BM_StxMissAdds)->Iterations(kMisses);

void BM_MapMissInserts(benchmark::State& state) {
    const auto keys = MissKeys();
    auto map = FilledMap();
    size_t i = 0;
    for (auto _ : state) {
        auto it = map.find(keys[i]);
        if (it == map.end()) {
            const std::string& k = keys[i];
            // The stored text is the key up to its "//", so "Missing text 5//ctx" gets "Missing
            // text 5".
            it = map.emplace(k, k.substr(0, k.find("//"))).first;
        }
        benchmark::DoNotOptimize(it->second.c_str());
        if (++i == keys.size()) i = 0;  // never reached: one iteration per key
    }
}
BENCHMARK(BM_MapMissInserts)->Iterations(kMisses);

// Serialises a filled table through a growable memory stream and returns a copy of the bytes,
// which both load benchmarks use as input.
std::vector<uint8_t> TableBytes() {
    OvMemInit();
    OvTranslationTable table;
    Fill(table);
    AVariMemStream* s = AVariMemStream::New(OvNewHandle(0));
    s->SetDisposeMem(1);
    table.WriteTo(s);
    // The bytes are copied out before Close, since the returned vector has to outlive the stream.
    std::vector<uint8_t> bytes(*s->GetBuf(), *s->GetBuf() + s->GetLength());
    s->Close();
    return bytes;
}

void BM_TableLoadFromBytes(benchmark::State& state) {
    const auto bytes = TableBytes();
    for (auto _ : state) {
        OvTranslationTable table;
        // The stream is built over the vector's own storage, so the vector must stay alive and
        // unchanged until Close; the cast only meets the non-const parameter.
        AMemStream* s =
            AMemStream::NewFromPtr(const_cast<uint8_t*>(bytes.data()), static_cast<int32_t>(bytes.size()),
                                   static_cast<int32_t>(bytes.size()));
        table.ReadFrom(s, 0);
        s->Close();
        benchmark::DoNotOptimize(table.GetNumItems());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes.size()));
}
BENCHMARK(BM_TableLoadFromBytes)->Unit(benchmark::kMillisecond);

void BM_TableLoadFromFile(benchmark::State& state) {
    const auto bytes = TableBytes();
    const std::string path = "/tmp/ovcore_stx_bench.tdf";
    if (std::FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }
    AFileLocator::SetManufacturer(nullptr);
    FileLocatorPtr file(AFileLocator::New());
    // This names the file written above through its /tmp path, so the two spellings must change
    // together.
    file->Set("C:\\tmp", "ovcore_stx_bench.tdf");  // C: is the host's root
    for (auto _ : state) {
        OvTranslationTable table;
        table.InitTranslationTable(file.get(), 0);
        benchmark::DoNotOptimize(table.GetNumItems());
    }
    std::remove(path.c_str());
}
BENCHMARK(BM_TableLoadFromFile)->Unit(benchmark::kMillisecond);

}  // namespace
