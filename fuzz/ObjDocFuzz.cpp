// libFuzzer entry for the object-document reader: each input is the whole
// document stream. A read may answer a graph, raise an XError or fail an
// assertion (the fatal routine lets it go on); anything else (a sanitizer
// report, a leak, a hang) is a fault.
#include <cstdint>
#include <cstring>

#include "ovcore/runtime/XError.h"
#include "ovcore/mem/OvHandle.h"
#include "ovcore/objsys/ADomain.h"
#include "ovcore/stream/AMemStream.h"
#include "ovcore/objsys/AObjDoc.h"
#include "fuzz/FuzzGraph.h"

namespace {

// Opens and reads one document, then closes it whatever happened.
void ReadOnce(const uint8_t* data, int32_t size) {
    Handle h = OvNewHandle(size);
    if (size > 0) std::memcpy(*h, data, static_cast<size_t>(size));
    AMemStream* stream = nullptr;
    try {
        stream = AMemStream::New(h, size);
    } catch (...) {
        OvDisposeHandle(h);
        throw;
    }
    stream->SetDisposeMem(1);
    ADomain* domain = nullptr;
    try {
        domain = ADomain::OpenFromStream(stream, 0);
        (void)domain->CopyOut();
    } catch (const XError&) {
    }
    if (domain) domain->Close();
    stream->Dispose();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

/// Reads data as a document in both reader modes and disposes of what it
/// made. Raises nothing: an XError is an accepted outcome and is dropped.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ovfuzz::BringUp();
    // Streams count in 32 bits; a megabyte holds any document worth reading here.
    if (size > 1u << 20) return 0;
    // Both reader modes: keeping placeholders of unregistered classes and dropping them.
    for (unsigned char noUnknowns : {0, 1}) {
        AObjDoc::SetNoUnknowns(noUnknowns);
        ovfuzz::BeginTally();
        try {
            ReadOnce(data, static_cast<int32_t>(size));
        } catch (const XError&) {
        }
        ovfuzz::SweepTally();
    }
    AObjDoc::SetNoUnknowns(0);
    return 0;
}
