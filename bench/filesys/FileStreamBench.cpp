// File streams on a temporary directory mapped as drive B: 64 MiB of typed
// values written and read sequentially through a buffered AFileStream
// against fwrite/fread of the same bytes (one call per value, locked and
// unlocked, the stdio buffer as large as the stream's), and a 10,000-object
// document saved to a file and opened again through the locator's
// OpenStream. Times are wall-clock: the file system's share counts.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <system_error>
#include <vector>

#include <benchmark/benchmark.h>

#include "ovcore/filesys/AFileStream.h"
#include "ovcore/filesys/CoreWinFileLocator.h"
#include "ovcore/filesys/DiskRtns.h"
#include "ovcore/mem/OvMemory.h"
#include "ovcore/objsys/ADomain.h"
#include "ovcore/objsys/AObjDoc.h"
#include "ovcore/objsys/PClassRegistry.h"
#include "ovcore/platform/Files.h"
#include "ovcore/runtime/MBTable.h"
#include "ovcore/runtime/ThreadContext.h"

#include "bench/support/TypedRecords.h"
#include "tests/support/Node.h"

namespace {

namespace fs = std::filesystem;

// Measures sequential typed file traffic and whole-document saving and opening, with stdio as the
// yardstick for the typed values. Everything lands in one temporary host directory: Open reaches
// it as drive B: and HostPath by its real path, and both go through Drive, whose first call
// prepares the library and maps the drive. The read benchmarks write their own input before timing
// starts, so each can run alone or in any order. Integer division leaves kRecords whole records,
// so byte rates are computed from kRecords * kRecord and not from kBytes.
constexpr int64_t kBytes = int64_t{64} << 20;
constexpr int kRecord = ovbench::kTypedRecordBytes;
constexpr int kRecords = static_cast<int>(kBytes / kRecord);
constexpr int32_t kBuffer = 256 * 1024;
constexpr int kNodes = 10000;

// The host directory behind drive B:, removed at exit.
struct TempDrive {
    std::string dir;
    TempDrive() {
        // mkdtemp replaces the six X's in place, so it needs the writable, null-terminated buffer
        // that data() gives on a non-const string.
        std::string pattern = (fs::temp_directory_path() / "ovbench-fs-XXXXXX").string();
        if (!mkdtemp(pattern.data())) std::abort();
        dir = pattern;
        ovcore::platform::MapDrive('B', dir);
    }
    ~TempDrive() {
        std::error_code ec;
        // The error_code overload reports file system errors through ec, where a thrown one would
        // leave the destructor and end the process.
        fs::remove_all(dir, ec);
    }
};

using DNode = ovtest::GraphNode<0x464E4F42>;  // 'FNOB'

const TempDrive& Drive() {
    // The initializer runs once, on the first call, and the directory then lasts until static
    // objects are destroyed at exit. Several steps first ask whether they are already done, so
    // that they are not repeated.
    static const TempDrive drive = [] {
        if (MBNextInstall() == 1) MBInit();
        if (!ThreadContext::GetMainThreadContext()) ThreadContext::Initialize(ThreadContext::MultiThreaded);
        OvMemInit();
        if (!ADomain::IsRegistered(AObjDoc::kDomainKey)) AObjDoc::InitClass();
        if (FindPCID("FileBenchNode") == 0)
            PClassAdd(static_cast<int32_t>(DNode::kID), "FileBenchNode", DNode::RegNew);
        SetDefaultFileCreator(0x424E4348);  // 'BNCH'
        // Copy elision builds the object directly in the static. A temporary destroyed here would
        // take the new directory with it.
        return TempDrive();
    }();
    return drive;
}

// Drive() comes first because a B: path means nothing until the drive is mapped. The locator
// serves just for the opening and is disposed of at once, while the stream passes to the caller,
// who must dispose of it. The buffer size is set before the first read or write.
AStream* Open(const char* name, uint16_t permission, int32_t buffer) {
    Drive();
    CoreWinFileLocator* loc = CoreWinFileLocator::New("B:\\", name);
    AStream* s = loc->OpenStream(permission, 0);
    loc->Dispose();
    s->SetSeqBuf(buffer, 0);
    return s;
}

std::string HostPath(const char* name) { return Drive().dir + "/" + name; }

void WriteRecords(AStream* s) { ovbench::WriteTypedRecords(s, kRecords); }
int64_t ReadRecords(AStream* s) { return ovbench::ReadTypedRecords(s, kRecords); }

void BM_FileStreamWrite(benchmark::State& state) {
    for (auto _ : state) {
        AStream* s = Open("typed.ov", kDiskPermWrite | kDiskPermCreate, kBuffer);
        WriteRecords(s);
        // Disposing of the stream inside the loop makes closing the file part of the measured
        // time.
        s->Dispose();
    }
    state.SetBytesProcessed(state.iterations() * int64_t{kRecords} * kRecord);
}
BENCHMARK(BM_FileStreamWrite)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FileStreamRead(benchmark::State& state) {
    {
        AStream* s = Open("typed.ov", kDiskPermWrite | kDiskPermCreate, kBuffer);
        WriteRecords(s);
        s->Dispose();
    }
    for (auto _ : state) {
        AStream* s = Open("typed.ov", kDiskPermRead, kBuffer);
        benchmark::DoNotOptimize(ReadRecords(s));
        s->Dispose();
    }
    state.SetBytesProcessed(state.iterations() * int64_t{kRecords} * kRecord);
}
BENCHMARK(BM_FileStreamRead)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- stdio: the same bytes, one call per value ------------------------------

// arg 0: fwrite/fread, which lock the FILE per call; arg 1: their glibc
// _unlocked forms, the cheapest stdio per value.
bool gUnlocked = false;

// The item size is the value's and the count is 1, so the result is 1 for a whole value and 0
// otherwise. Accepted bytes may still sit in the stdio buffer, which is why StdioWriteRecords also
// checks fclose.
template <class T>
void Put(FILE* f, T value) {
    const size_t n =
        gUnlocked ? fwrite_unlocked(&value, sizeof value, 1, f) : std::fwrite(&value, sizeof value, 1, f);
    if (n != 1) std::abort();
}
template <class T>
T Get(FILE* f) {
    T value;
    const size_t n =
        gUnlocked ? fread_unlocked(&value, sizeof value, 1, f) : std::fread(&value, sizeof value, 1, f);
    if (n != 1) std::abort();
    return value;
}

// setvbuf has to precede any other operation on the open stream. The FILE uses the caller's vector
// without owning it, so the vector must stay alive and unresized until fclose.
FILE* OpenStdio(const char* name, const char* mode, std::vector<char>& buffer) {
    FILE* f = std::fopen(HostPath(name).c_str(), mode);
    if (!f) std::abort();
    buffer.resize(kBuffer);
    std::setvbuf(f, buffer.data(), _IOFBF, buffer.size());
    return f;
}

void StdioWriteRecords(const char* name) {
    std::vector<char> buffer;
    FILE* f = OpenStdio(name, "wb", buffer);
    // Each field is written by itself, so a record takes 4 + 2 + 1 + 8 + 4 = 19 bytes without
    // padding. The narrow fields wrap: record 40000 stores -25536 as its int16_t and 64 as its
    // unsigned char.
    for (int i = 0; i < kRecords; ++i) {
        Put<int32_t>(f, i);
        Put<int16_t>(f, static_cast<int16_t>(i));
        Put<unsigned char>(f, static_cast<unsigned char>(i));
        Put<double>(f, i * 0.5);
        Put<uint32_t>(f, static_cast<uint32_t>(i) * 3u);
    }
    if (std::fclose(f) != 0) std::abort();
}

void BM_StdioWrite(benchmark::State& state) {
    gUnlocked = state.range(0) != 0;
    for (auto _ : state) StdioWriteRecords("typed.stdio");
    state.SetBytesProcessed(state.iterations() * int64_t{kRecords} * kRecord);
}
BENCHMARK(BM_StdioWrite)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_StdioRead(benchmark::State& state) {
    // The flag is global and keeps the value of the preceding run, so it is set before the input
    // file is written.
    gUnlocked = state.range(0) != 0;
    StdioWriteRecords("typed.stdio");
    for (auto _ : state) {
        std::vector<char> buffer;
        FILE* f = OpenStdio("typed.stdio", "rb", buffer);
        int64_t sum = 0;
        for (int i = 0; i < kRecords; ++i) {
            // The types and order must mirror StdioWriteRecords, since nothing in the file marks
            // where a field begins.
            sum += Get<int32_t>(f);
            sum += Get<int16_t>(f);
            sum += Get<unsigned char>(f);
            // The cast drops the fraction of odd records: record 3 holds 1.5 and adds 1.
            sum += static_cast<int64_t>(Get<double>(f));
            sum += Get<uint32_t>(f);
        }
        benchmark::DoNotOptimize(sum);
        std::fclose(f);
    }
    state.SetBytesProcessed(state.iterations() * int64_t{kRecords} * kRecord);
}
BENCHMARK(BM_StdioRead)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- A document in a file ---------------------------------------------------

// Node i refers to node i + 1 and to a random other node (fixed seed), so
// objects are shared and cycles abound.
DNode* DocSource() {
    // Built once and kept, so both document benchmarks share one graph. The chain from node 0
    // reaches every node, which is why returning that node is enough.
    static DNode* root = [] {
        Drive();
        std::mt19937 rng(20261214);
        std::uniform_int_distribution<int> pick(0, kNodes - 2);
        std::vector<DNode*> n(kNodes);
        for (int i = 0; i < kNodes; ++i) n[i] = DNode::New(i);
        for (int i = 0; i < kNodes; ++i) {
            n[i]->a = i + 1 < kNodes ? n[i + 1] : nullptr;
            const int other = pick(rng);
            // pick draws from 0 to 9998, and draws from i upward move up by one, which skips node
            // i without drawing again. For i = 5, a draw of 4 gives node 4, 5 gives node 6 and
            // 9998 gives node 9999.
            n[i]->b = n[other < i ? other : other + 1];
        }
        return n[0];
    }();
    return root;
}

void SaveDoc(DNode* root) {
    AStream* s = Open("graph.ov", kDiskPermWrite | kDiskPermCreate, kBuffer);
    AObjDoc* doc = AObjDoc::New(s, 1, 0x44415441);  // 'DATA'
    doc->CopyIn(root);
    doc->Close();
}

// Reads the document back and frees what it read; the node count confirms
// the graph came back whole.
void OpenDocAndFree() {
    AStream* s = Open("graph.ov", kDiskPermRead, 2 * kBuffer);
    ADomain* doc = ADomain::OpenFromStream(s, 1);
    DNode* root = static_cast<DNode*>(doc->CopyOut());
    // The nodes are used after the document is closed, so they must not depend on it from here on.
    doc->Close();
    std::vector<DNode*> all;
    // Indexed by node value, which must lie between 0 and kNodes - 1.
    std::vector<char> seen(kNodes, 0);
    std::vector<DNode*> stack{root};
    while (!stack.empty()) {
        DNode* n = stack.back();
        stack.pop_back();
        // A node can be pushed several times before it is first popped, so the test is made here;
        // it also ends the cycles and drops null links.
        if (!n || seen[n->value]) continue;
        seen[n->value] = 1;
        all.push_back(n);
        stack.push_back(n->Right());
        stack.push_back(n->Left());
    }
    if (all.size() != kNodes) {
        std::fprintf(stderr, "FileDoc: %zu objects read back, %d written\n", all.size(), kNodes);
        std::abort();
    }
    // Disposal waits until the walk is over, because nodes still to be visited may link to ones
    // already seen.
    for (DNode* n : all) n->Dispose();
}

void BM_FileDocSave(benchmark::State& state) {
    // Fetched before the loop so that building the graph is not timed.
    DNode* root = DocSource();
    for (auto _ : state) SaveDoc(root);
    state.SetItemsProcessed(state.iterations() * kNodes);
}
BENCHMARK(BM_FileDocSave)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FileDocOpen(benchmark::State& state) {
    SaveDoc(DocSource());
    for (auto _ : state) OpenDocAndFree();
    state.SetItemsProcessed(state.iterations() * kNodes);
}
BENCHMARK(BM_FileDocOpen)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
