// libFuzzer entry for the object-document reader: each input is the whole
// document stream. A read may answer a graph, raise an XError or fail an
// assertion (the fatal routine lets it go on); anything else (a sanitizer
// report, a leak, a hang) is a fault. Two checks the sanitizers cannot make
// are made here: the memory layer's counters must be back where they were
// after each input (LeakSanitizer cannot see a handle the library's own
// manager still holds), and every graph that was read must write to a new
// document and read back from it with the same number of objects, failing
// no assertion on the way.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "ovcore/mem/OrunHandleMgr.h"
#include "ovcore/mem/OvHandle.h"
#include "ovcore/mem/OvMemory.h"
#include "ovcore/objsys/ADomain.h"
#include "ovcore/objsys/AObjDoc.h"
#include "ovcore/runtime/XError.h"
#include "ovcore/stream/AMemStream.h"

#include "fuzz/FuzzGraph.h"

namespace {

using ovfuzz::MemCounts;
using ovfuzz::MemNow;

[[noreturn]] void Fault(const char* what) { ovfuzz::Fault("ObjDocFuzz", what); }

// Opens and reads one document from a stream over size bytes; the domain is
// closed whatever happened. Answers the root (null for none); raises what
// opening and reading raise. objects gets the number of records read.
APortable* ReadDocument(const uint8_t* data, int32_t size, int32_t& objects) {
    Handle h = OvNewHandle(size);
    if (size > 0) std::memcpy(*h, data, static_cast<size_t>(size));
    AMemStream* stream = nullptr;
    OvCatchGuard([&] { stream = AMemStream::New(h, size); }, [&] { OvDisposeHandle(h); });
    stream->SetDisposeMem(1);
    // The domain owns the stream from here on, on failure too.
    ADomain* domain = ADomain::OpenFromStream(stream, 1);
    APortable* root = nullptr;
    OvCatchGuard([&] { root = domain->CopyOut(); }, [&] { domain->Close(); });
    objects = static_cast<AObjDoc*>(domain)->GetObjCount();
    domain->Close();
    return root;
}

// Writes root's graph to a new document and reads that back. The objects the
// second read makes join the tally. Any failure is a fault: what the reader
// accepted, the writer must store and the reader take again.
void WriteAndReadBack(APortable* root, int32_t objectsRead) {
    AVariMemStream* mem = AVariMemStream::New(OvNewHandle(0));
    mem->SetDisposeMem(1);
    AObjDoc* doc = AObjDoc::New(mem, 0, 0);
    int32_t written = 0;
    int32_t readBack = 0;
    const size_t fatalBefore = ovfuzz::FatalCount();
    bool ok = true;
    try {
        doc->CopyIn(root);
        written = doc->GetObjCount();
        std::vector<uint8_t> bytes(*mem->GetBuf(), *mem->GetBuf() + mem->GetLength());
        (void)ReadDocument(bytes.data(), static_cast<int32_t>(bytes.size()), readBack);
    } catch (const XError&) {
        ok = false;
    }
    doc->Close();
    mem->Dispose();
    if (!ok) Fault("a graph that was read did not write and read back");
    if (ovfuzz::FatalCount() != fatalBefore) Fault("writing or reading back a graph failed an assertion");
    if (written > objectsRead || readBack != written)
        Fault("a graph read back with another number of objects");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

/// Reads data as a document in both reader modes, writes each graph read and
/// reads it again, and disposes of what it made. Raises nothing: an XError of
/// the first read is an accepted outcome and is dropped; a leak or a graph
/// that does not read back aborts.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ovfuzz::BringUp();
    // Streams count in 32 bits; a megabyte holds any document worth reading here.
    if (size > 1u << 20) return 0;
    // Both reader modes: keeping placeholders of unregistered classes and dropping them.
    for (unsigned char noUnknowns : {0, 1}) {
        AObjDoc::SetNoUnknowns(noUnknowns);
        const MemCounts before = MemNow();
        ovfuzz::BeginTally();
        APortable* root = nullptr;
        int32_t objects = 0;
        try {
            root = ReadDocument(data, static_cast<int32_t>(size), objects);
        } catch (const XError&) {
        }
        if (root) WriteAndReadBack(root, objects);
        ovfuzz::SweepTally();
        if (!(MemNow() == before)) Fault("the memory layer's counters changed: something leaked");
    }
    AObjDoc::SetNoUnknowns(0);
    return 0;
}
