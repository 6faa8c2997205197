// Domains: the header every domain's stream starts with, the registry of
// domain kinds, and the base behaviour of binding a domain to a stream.
#include "ovcore/objsys/ADomain.h"

#include <atomic>
#include <cstring>

#include "ovcore/base/HostCall.h"
#include "ovcore/base/ScopeExit.h"
#include "ovcore/debug/DebugFlags.h"
#include "ovcore/lists/AArray.h"
#include "ovcore/objsys/PClassRegistry.h"
#include "ovcore/objsys/internal/ObjsysTesting.h"
#include "ovcore/runtime/Fatal.h"
#include "ovcore/runtime/XError.h"
#include "ovcore/stream/AStream.h"

int ADomain::DomainDbgID = 0;
int ADomain::DomainStrmDbgID = 0;

namespace {

// One registered kind. The factory is a routine address, so the item is
// pointer-sized; the registry is never stored.
struct DomainKind {
    int32_t key;
    ADomain::Factory factory;
};

AArray* gKinds = nullptr;

const DomainKind* FindKind(int32_t key) {
    if (!gKinds) return nullptr;
    const int32_t base = gKinds->GetIndexBase();
    for (int32_t i = 0; i < gKinds->GetNumItems(); ++i) {
        auto* kind = static_cast<const DomainKind*>(gKinds->ReferenceItem(base + i));
        if (kind && kind->key == key) return kind;
    }
    return nullptr;
}

constexpr char kMagic[] = "Domain";
constexpr int16_t kMagicLength = 6;
constexpr int16_t kMagicLengthSwapped = 0x0600;

}  // namespace

OV_DEFINE_PERSISTENT(ADomain)

void ADomain::Register(int32_t key, Factory factory) {
    // A null factory would be called for the first document of its key.
    if (!factory)
        +XError("CORE_PTR_IS_NULL", "str className", "ADomain", "str methodName", "Register",
                "str pointerName", "factory", 0);
    if (!gKinds) {
        gKinds = AArray::New(static_cast<int32_t>(sizeof(DomainKind)));
    } else if (FindKind(key)) {
        +XError("DOMAIN_DUPLICATE_KEY", "long key", key, 0);
    }
    const DomainKind kind{key, factory};
    gKinds->InsertAtIndex(&kind, gKinds->GetIndexBase() + gKinds->GetNumItems());
}

bool ADomain::IsRegistered(int32_t key) { return FindKind(key) != nullptr; }

void ResetDomainKindsForTesting() {
    if (gKinds) gKinds->Dispose();
    gKinds = nullptr;
}

ADomain* ADomain::OpenFromStream(AStream* stream, unsigned char deleteDev) {
    if (!stream)
        +XError("CORE_PTR_IS_NULL", "str className", "ADomain", "str methodName", "OpenFromStream",
                "str pointerName", "stream", 0);
    Factory factory = nullptr;
    // Up to the factory a handed-over stream is ours to dispose of; from the
    // call on it is the factory's.
    OvCatchGuard([&] { factory = ReadHeader(stream); },
                 [&] {
                     if (deleteDev && stream) stream->Dispose();
                 });
    return ovcore::CallHost(factory, stream, deleteDev);
}

ADomain::Factory ADomain::ReadHeader(AStream* stream) {
    const int16_t lengthRead = stream->ReadShort("DomainMagic:len");
    static const char* const kLabels[6] = {"DomainMagic:D", "DomainMagic:o", "DomainMagic:m",
                                           "DomainMagic:a", "DomainMagic:i", "DomainMagic:n"};
    unsigned char text[6];
    for (int i = 0; i < 6; ++i) text[i] = stream->ReadUChar(kLabels[i]);
    if (std::memcmp(text, kMagic, 6) != 0) +XError("DOMAIN_BAD_MAGIC", 0);

    // The order is a property of the bytes, not of how the stream happens to
    // be set now: undo any swap the read applied, giving the raw bytes read
    // least significant first (06 00 -> 6, 00 06 -> 0x0600).
    const uint16_t asRead = static_cast<uint16_t>(lengthRead);
    const uint16_t raw =
        stream->IsSwapBytesOn() ? static_cast<uint16_t>((asRead >> 8) | (asRead << 8)) : asRead;
    if (raw == kMagicLength) {
        stream->SetSwapBytes(0);
    } else if (raw == kMagicLengthSwapped) {
        stream->SetSwapBytes(1);
    } else {
        +XError("DOMAIN_BAD_MAGIC", 0);
    }

    const auto key = static_cast<int32_t>(stream->ReadChar4("DomainKey"));
    const DomainKind* kind = FindKind(key);
    if (!kind) +XError("DOMAIN_KEY_UNKNOWN", "long key", key, 0);
    return kind->factory;
}

ADomain* ADomain::MakeOnStream(AStream* s, unsigned char handOver, ADomain* (*make)(),
                               const std::function<void(ADomain&)>& init) {
    const auto disposeHandedOver = [&] {
        if (handOver && s) s->Dispose();
    };
    ADomain* domain = nullptr;
    OvCatchGuard([&] { domain = make(); }, disposeHandedOver);
    OvCatchGuard([&] { init(*domain); },
                 [&] {
                     domain->stream = nullptr;
                     domain->Dispose();
                     disposeHandedOver();
                 });
    return domain;
}

namespace {
constexpr DebugSubsystem kDomainSubsystems[] = {{"Domain", &ADomain::DomainDbgID},
                                                {"DomainData", &ADomain::DomainStrmDbgID}};
const DebugSubsystemDeclaration kDomainDeclared(kDomainSubsystems);
}  // namespace

void ADomain::InitClass() { dbgRegSubSystems(kDomainSubsystems); }

ADomain::~ADomain() noexcept(false) {
    AStream* oldStream = stream;
    AIODesc* oldDesc = ioDesc;
    stream = nullptr;
    ioDesc = nullptr;
    // The descriptor goes also when the stream's disposal raises.
    ovcore::ScopeExit onRaise([&] {
        if (oldDesc) oldDesc->Dispose();
    });
    if (deleteDev && oldStream) oldStream->Dispose();
    onRaise.Release();
    if (oldDesc) oldDesc->Dispose();
}

// Skips APortable::Dump on purpose: a domain never goes through the object printer.
void ADomain::Dump(PrintfRtn printf, int32_t indent) {
    AObject::Dump(printf, indent);  // NOLINT(bugprone-parent-virtual-call)
}

void ADomain::Put(AStream* stream, AIODesc* descriptor) {
    (void)OV_FATAL("Domain portability not implemented.");
    APortable::Put(stream, descriptor);
}

void ADomain::Get(AStream* stream, AIODesc* descriptor) {
    (void)OV_FATAL("Domain portability not implemented.");
    APortable::Get(stream, descriptor);
}

void ADomain::Close() { Dispose(); }

void ADomain::Dispose() {
    if (copying) {
        disposeAfterCopy = 1;
        return;
    }
    APortable::Dispose();
}

namespace {

// Visit marks and the numbers kept in each object's domain data are
// process-wide: while one copy walks objects, a second walk anywhere would
// renumber the first's objects under it. So one copy runs at a time in the
// process; the copies one copy starts itself (a sequential domain's
// section) nest on its thread.
std::atomic<bool> gCopyUnderWay{false};
thread_local int tCopyDepth = 0;
// The one domain whose copy the running copy starts next, or null.
thread_local const ADomain* tNestedCopy = nullptr;

}  // namespace

void ADomain::RefuseWhileCopying() const {
    if (copying) +XError("DOMAIN_IN_USE", 0);
}

void ADomain::RefuseWhileAnyCopies() const {
    RefuseWhileCopying();
    if (tCopyDepth > 0 ? tNestedCopy != this : gCopyUnderWay.load()) +XError("DOMAIN_IN_USE", 0);
}

void ADomain::RunNestedCopy(const ADomain* inner, const std::function<void()>& work) {
    const ADomain* const outer = tNestedCopy;
    tNestedCopy = inner;
    const ovcore::ScopeExit restore([outer] { tNestedCopy = outer; });
    work();
}

void ADomain::RunCopy(const std::function<void()>& work) {
    RefuseWhileCopying();
    if (tCopyDepth > 0) {
        if (tNestedCopy != this) +XError("DOMAIN_IN_USE", 0);
    } else if (gCopyUnderWay.exchange(true)) {
        +XError("DOMAIN_IN_USE", 0);  // another thread's copy
    }
    ++tCopyDepth;
    // Whatever this copy calls (the waiting routine, a Put) starts no copy.
    const ADomain* const allowed = tNestedCopy;
    tNestedCopy = nullptr;
    copying = 1;
    const auto end = [this, allowed] {
        tNestedCopy = allowed;
        if (--tCopyDepth == 0) gCopyUnderWay.store(false);
        copying = 0;
        if (!disposeAfterCopy) return;
        disposeAfterCopy = 0;
        Dispose();
    };
    OvCatchGuard(work, [&] { (void)ovcore::detail::RunSuppressed(end); });
    end();
}

void ADomain::SetStream(AStream* newStream, unsigned char newDeleteDev) {
    RefuseWhileCopying();
    // Rebinding to the stream we already hold must not dispose of it first.
    if (stream && deleteDev && stream != newStream) stream->Dispose();
    stream = nullptr;
    AIODesc* kept = ioDesc;
    OvCatchGuard([&] { IDomain(newStream, newDeleteDev, 1); }, [&] { SetIODesc(kept); });
    SetIODesc(kept);
}

void ADomain::CopyIn(APortable*) { SubclassResponsibility(); }

APortable* ADomain::CopyOut() {
    SubclassResponsibility();
    return nullptr;
}

int32_t ADomain::GetDomainKey() {
    SubclassResponsibility();
    return 0;
}

int32_t ADomain::GetContentStartPos() { return contentStartPos; }
void ADomain::InitDomainNew() {}
void ADomain::InitDomainOld() {}
void ADomain::SetDeleteDev(unsigned char flag) { deleteDev = flag; }
void ADomain::SetIODesc(AIODesc* descriptor) { ioDesc = descriptor; }
AIODesc* ADomain::GetIODesc() { return ioDesc; }

void ADomain::IDomain(AStream* newStream, unsigned char newDeleteDev, unsigned char isNew) {
    IPortable();
    deleteDev = newDeleteDev;
    stream = newStream;
    contentStartPos = 0;
    ioDesc = nullptr;
    if (!stream) return;
    // OpenFromStream has set the stream to the header's order by now.
    headerSwap = stream->IsSwapBytesOn() ? 1 : 0;
    if (isNew) {
        stream->WriteString("DomainMagic", kMagic);
        stream->WriteChar4("DomainKey", static_cast<uint32_t>(GetDomainKey()));
        InitDomainNew();
    } else {
        InitDomainOld();
    }
    contentStartPos = stream->GetPosition();
}
