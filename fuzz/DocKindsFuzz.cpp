// libFuzzer entry for the readers of IFF documents, sequential domains and
// sequential object documents (and of the domains inside their sections,
// nested sequential domains among them): each input is a whole stream,
// opened with ADomain::OpenFromStream and read to the end (every section of
// a sequential kind), twice: over a memory stream of exactly its bytes, and
// over a dynamic memory stream, whose length (2147483647) says nothing of
// what it holds. An XError and a failed assertion are accepted outcomes; a
// sanitizer report, a crash, a hang, or the memory layer's counters not back
// where they were after an input is a fault. A tree read from an IFF
// document must write to a new IFF document and read back from it.
#include "fuzz/DocKindsFuzz.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ovcore/mem/OrunHandleMgr.h"
#include "ovcore/mem/OvHandle.h"
#include "ovcore/mem/OvMemory.h"
#include "ovcore/object/ObjectOwner.h"
#include "ovcore/objsys/AIFFDoc.h"
#include "ovcore/objsys/ASeqDomain.h"
#include "ovcore/objsys/ASeqObjDoc.h"
#include "ovcore/objsys/PClassRegistry.h"
#include "ovcore/runtime/XError.h"
#include "ovcore/stream/ADynamicMemStream.h"
#include "ovcore/stream/AMemStream.h"

#include "fuzz/FuzzGraph.h"

namespace ovfuzz {

void BringUpDocKinds() {
    BringUp();
    static bool done = false;
    if (done) return;
    done = true;
    AIFFDoc::InitClass();
    ASeqDomain::InitClass();
    ASeqObjDoc::InitClass();
    PClassAdd(static_cast<int32_t>(kTreeID), "TreeNode", TreeNode::RegNew);
}

}  // namespace ovfuzz

namespace {

using ovfuzz::MemCounts;
using ovfuzz::MemNow;

[[noreturn]] void Fault(const char* what) { ovfuzz::Fault("DocKindsFuzz", what); }

Handle HandleOf(const uint8_t* data, int32_t size) {
    Handle h = OvNewHandle(size);
    if (size > 0) std::memcpy(*h, data, static_cast<size_t>(size));
    return h;
}

AMemStream* StreamOver(const uint8_t* data, int32_t size) {
    Handle h = HandleOf(data, size);
    AMemStream* stream = nullptr;
    OvCatchGuard([&] { stream = AMemStream::New(h, size); }, [&] { OvDisposeHandle(h); });
    stream->SetDisposeMem(1);
    return stream;
}

// A tree the IFF reader accepted must store and read back.
void WriteAndReadBack(APortable* root) {
    bool ok = true;
    try {
        ovcore::ObjectOwner<AIFFDoc> copy(AIFFDoc::New(AVariMemStream::New(OvNewHandle(0)), 1));
        static_cast<AMemStream*>(copy.Get()->GetStream())->SetDisposeMem(1);
        copy.Get()->CopyIn(root);
        (void)copy.Get()->CopyOut();  // its objects join the tally
    } catch (const XError&) {
        ok = false;
    }
    if (!ok) Fault("a tree that was read did not write and read back");
}

// Reads every graph the domain holds; what it reads joins the tally.
void ReadAll(ADomain* domain) {
    if (auto* seq = dynamic_cast<ASeqDomain*>(domain)) {
        while (seq->GetSection() < seq->NumSections()) (void)seq->CopyOut();
    } else if (auto* seqObj = dynamic_cast<ASeqObjDoc*>(domain)) {
        while (seqObj->GetSection() < seqObj->NumSections()) (void)seqObj->CopyOut();
    } else {
        APortable* root = domain->CopyOut();
        if (root && dynamic_cast<AIFFDoc*>(domain)) WriteAndReadBack(root);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

/// Reads data as a stream of any document kind and disposes of what it made.
/// Raises nothing: an XError is an accepted outcome; a leak aborts.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ovfuzz::BringUpDocKinds();
    if (size > 1u << 20) return 0;  // streams count in 32 bits; a megabyte is plenty here
    const auto n = static_cast<int32_t>(size);
    const MemCounts before = MemNow();
    ovfuzz::BeginTally();
    try {
        ovcore::ObjectOwner<ADomain> domain(ADomain::OpenFromStream(StreamOver(data, n), 1));
        ReadAll(domain.Get());
    } catch (const XError&) {
    }
    ovfuzz::SweepTally();
    if (!(MemNow() == before)) Fault("the memory layer's counters changed: something leaked");

    // The dynamic stream leaves its handle to us.
    Handle h = HandleOf(data, n);
    ovfuzz::BeginTally();
    try {
        ovcore::ObjectOwner<ADomain> domain(ADomain::OpenFromStream(ADynamicMemStream::New(h), 1));
        ReadAll(domain.Get());
    } catch (const XError&) {
    }
    ovfuzz::SweepTally();
    OvDisposeHandle(h);
    if (!(MemNow() == before)) Fault("the memory layer's counters changed over a dynamic stream");
    return 0;
}
