#include "DocKinds.h"

#include <cstring>
#include <set>
#include <string>

#include "ovcore/base/ScopeExit.h"
#include "ovcore/mem/OvHandle.h"
#include "ovcore/object/ObjectOwner.h"
#include "ovcore/stream/ADynamicMemStream.h"
#include "ovcore/stream/AMemStream.h"

namespace doctest {

FaultyStream* FaultyStream::New(std::vector<uint8_t> initial) {
    auto* s = new FaultyStream;
    OvCatchGuard(
        [&] {
            s->IStream();
            s->SetCoreReadFunc(Get);
            s->SetCoreWriteFunc(Put);
        },
        [&] { s->Dispose(); });
    s->bytes = std::move(initial);
    return s;
}

void FaultyStream::SetPosition(int32_t p) {
    if (p < 0 || static_cast<size_t>(p) > bytes.size()) +XError("STRM_BAD_POSITION", 0);
    AStream::SetPosition(p);
}

void FaultyStream::Get(AStream* stream, void* buffer, int32_t count) {
    auto* self = static_cast<FaultyStream*>(stream);
    if (count < 0 || static_cast<size_t>(self->position) + static_cast<size_t>(count) > self->bytes.size())
        +XError("STRM_EOF", 0);
    if (count > 0) std::memcpy(buffer, self->bytes.data() + self->position, static_cast<size_t>(count));
    self->position += count;
}

void FaultyStream::Put(AStream* stream, void* buffer, int32_t count) {
    auto* self = static_cast<FaultyStream*>(stream);
    if (++self->writes == self->failAt) +XError("DISK_FULL", 0);
    const size_t end = static_cast<size_t>(self->position) + static_cast<size_t>(count);
    if (end > self->bytes.size()) self->bytes.resize(end);
    if (count > 0) std::memcpy(self->bytes.data() + self->position, buffer, static_cast<size_t>(count));
    self->position += count;
}

namespace {

APortable* CopyOutOne(ADomain* domain, int* count) {
    if (count) ++*count;
    return domain->CopyOut();
}

// Every section of a sequential kind; the one graph of the others.
void ReadAll(ADomain* domain, int* count) {
    auto* seqObj = dynamic_cast<ASeqObjDoc*>(domain);
    auto* seq = dynamic_cast<ASeqDomain*>(domain);
    if (seqObj) {
        while (seqObj->GetSection() < seqObj->NumSections()) {
            APortable* root = CopyOutOne(domain, count);
            if (root) root->Dispose();
        }
        return;
    }
    if (seq) {
        while (seq->GetSection() < seq->NumSections()) {
            APortable* root = CopyOutOne(domain, count);
            if (root) root->Dispose();
        }
        return;
    }
    APortable* root = CopyOutOne(domain, count);
    if (root) root->Dispose();
}

// Graph nodes a read made and nothing disposed of yet: a node of the
// sequential documents' graphs does not own what it points to.
std::set<AObject*>& Live() {
    static std::set<AObject*> live;
    return live;
}

void Track(AObject* node, bool alive) {
    if (alive)
        Live().insert(node);
    else
        Live().erase(node);
}

void TrackCreated(AObject* object) { Live().insert(object); }
void TrackDisposed(AObject* object) { Live().erase(object); }

// Reads as ReadWhole and sweeps up what the read left alive: a reader hands
// objects nothing refers to back, but those referenced by an object of a
// class that does not own its references are the caller's.
std::string ReadAndSweep(const std::vector<uint8_t>& bytes) {
    ovtest::gNodeLife = Track;
    AObject::InstallLogRoutines(TrackCreated, TrackDisposed);
    const std::string code = ReadWhole(bytes);
    AObject::InstallLogRoutines(nullptr, TrackDisposed);
    while (!Live().empty()) (*Live().begin())->Dispose();
    AObject::InstallLogRoutines(nullptr, nullptr);
    ovtest::gNodeLife = nullptr;
    return code;
}

}  // namespace

std::string ReadWhole(const std::vector<uint8_t>& bytes, int* count, Over over) {
    const XError e = ReadWholeError(bytes, count, over);
    return e.GetCode() ? e.GetCode() : "";
}

XError ReadWholeError(const std::vector<uint8_t>& bytes, int* count, Over over) {
    if (count) *count = 0;
    // A dynamic stream leaves its handle to the caller.
    Handle handle = nullptr;
    const ovcore::ScopeExit dropHandle([&] {
        if (handle) OvDisposeHandle(handle);
    });
    AStream* stream = nullptr;
    if (over == Over::kDynamic) {
        handle = OvNewHandle(static_cast<int32_t>(bytes.size()));
        if (!bytes.empty()) std::memcpy(*handle, bytes.data(), bytes.size());
        stream = ADynamicMemStream::New(handle);
    } else {
        stream = ovtest::StreamOver(bytes);
    }
    return ovtest::Caught([&] {
        ovcore::ObjectOwner<ADomain> domain(ADomain::OpenFromStream(stream, 1));
        ReadAll(domain.Get(), count);
    });
}

void ExpectHostileInputHandled(const std::vector<uint8_t>& bytes, bool mustFailTruncated) {
    ovtest::RecordingFatal fatal;  // a failed assertion is an accepted outcome; it must not stop the run
    const ovtest::MemCounts before = ovtest::MemNow();
    for (size_t n = 0; n < bytes.size(); ++n) {
        const std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n));
        const std::string code = ReadAndSweep(cut);
        if (mustFailTruncated) {
            EXPECT_NE(code, "") << "cut at " << n;
        }
        ASSERT_EQ(ovtest::MemNow(), before) << "cut at " << n;
    }
    for (size_t bit = 0; bit < bytes.size() * 8; ++bit) {
        std::vector<uint8_t> flipped = bytes;
        flipped[bit / 8] ^= static_cast<uint8_t>(1u << (bit % 8));
        (void)ReadAndSweep(flipped);
        ASSERT_EQ(ovtest::MemNow(), before) << "bit " << bit;
    }
}

}  // namespace doctest
