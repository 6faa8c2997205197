// Portable objects, I/O descriptors and associations.
#include "ovcore/objsys/APortable.h"

#include <cstring>
#include <exception>
#include <new>

#include "ovcore/mem/OvHandle.h"
#include "ovcore/object/ObjectOwner.h"
#include "ovcore/runtime/XError.h"
#include "ovcore/stream/AStream.h"

APortable::DumpRtn APortable::defaultDumpFunc = nullptr;
// Both this counter and a new object's visitID start at 0, so until the first
// IncrementGlobalVisitID a new object already reads as visited. A walk has to increment before it
// tests or marks.
uint32_t APortable::globalVisitID = 0;

AObject* APortable::Copy() { return AObject::Copy(); }

void APortable::Dump(PrintfRtn printf, int32_t indent) {
    if (defaultDumpFunc)
        defaultDumpFunc(this, printf, indent);
    else
        AObject::Dump(printf, indent);
}

// Treating two objects as relocatable handles would overwrite the object's
// own block header; no code of the library needs this.
void APortable::BecomeLike(APortable*) { DoesNotImplement(); }

void APortable::Put(AStream*, AIODesc*) {}

void APortable::Get(AStream*, AIODesc*) { IObject(); }

void APortable::PutObjectToStream(AStream* stream, AIODesc* descriptor) {
    Put(stream, descriptor);
    // The end mark follows the complete virtual Put, so the fields of base and subclass lie before
    // it. A Put called by itself writes no end mark, and GetObjectFromStream could not read its
    // output back.
    stream->WriteEndObject();
}

void APortable::GetObjectFromStream(AStream* stream, AIODesc* descriptor) {
    // The guard converts foreign exceptions; the object stays the caller's.
    OvCatchGuard(
        [&] {
            Get(stream, descriptor);
            stream->ReadEndObject();
        },
        [] {});
}

void APortable::ReadComplete(AIODesc*) {}

omf2OOBJ* APortable::ConvertToOMF2(omf2Domain*) { return nullptr; }
IAAFObject* APortable::ConvertToAAF(AAFDomain*) { return nullptr; }
unsigned char APortable::ConvertFromAAF(AAFDomain*, IAAFObject*) { return 0; }

void APortable::IPortable() { IObject(); }

// Raising the counter unmarks the objects of the last walk at once, without touching them. From
// 0xFFFFFFFF the addition gives 0, and 1 is stored instead.
void APortable::IncrementGlobalVisitID() {
    // 0 is the mark of a never-visited object, so the counter skips it.
    if (++globalVisitID == 0) globalVisitID = 1;
}

char APortable::CheckClassMark(AStream* stream) const {
    return CheckClassMarkOf(stream, GetClassID(), GetMinVersionRead(), GetMaxVersionRead());
}

char APortable::ReadClassMark(AStream* stream) const { return ReadClassMarkOf(stream, GetClassID()); }

void APortable::WriteClassMark(AStream* stream) const {
    WriteClassMarkOf(stream, GetClassID(), GetVersionWritten());
}

char APortable::CheckClassMarkOf(AStream* stream, uint32_t classID, unsigned char minRead,
                                 unsigned char maxRead) {
    return stream->CheckClassMark(static_cast<int32_t>(classID), static_cast<char>(minRead),
                                  static_cast<char>(maxRead));
}

char APortable::ReadClassMarkOf(AStream* stream, uint32_t classID) {
    return stream->ReadClassMark(static_cast<int32_t>(classID));
}

void APortable::WriteClassMarkOf(AStream* stream, uint32_t classID, unsigned char version) {
    stream->WriteClassMark(static_cast<int32_t>(classID), static_cast<char>(version));
}

void HandleBecomeLike(void* target, void* source) {
    Handle to = static_cast<Handle>(target);
    Handle from = static_cast<Handle>(source);
    // Already like itself; the reallocation below keeps no contents.
    if (to == from) return;
    const int32_t size = OvGetHandleSize(from);
    OvReallocHandle(to, size);
    // The target is dereferenced only after the reallocation, which may move its block. With a
    // 12-byte source and a 40-byte target, the target is resized to 12 bytes and then receives all
    // 12.
    if (size > 0) std::memmove(*to, *from, static_cast<size_t>(size));
}

// ---- I/O descriptors

void AIODesc::IIODesc(int kind) {
    IObject();
    ptrsOnly = 0;
    ioKind = kind;
}

// The protected initialisers can be called because the lambda stands inside a member of Cls. For
// AStoreDesc the chain is New, IStoreDesc, IIODesc(kIOKindStore), after which GetIOKind answers 1.
#define OV_DESC_CLASS(Cls, Init)                                     \
    Cls* Cls::New() {                                                \
        return ovcore::NewObject(new Cls, [](Cls& d) { d.Init(); }); \
    }

OV_DESC_CLASS(AStoreDesc, IStoreDesc)
OV_DESC_CLASS(AUndoDesc, IUndoDesc)
OV_DESC_CLASS(APrintDesc, IPrintDesc)
OV_DESC_CLASS(AConv55Desc, IConv55Desc)
OV_DESC_CLASS(AConv62Desc, IConv62Desc)

#undef OV_DESC_CLASS

// ---- associations

AAssociation* AAssociation::New(int32_t lifeID, const aliasSpec_struct& alias) {
    return ovcore::NewObject(new AAssociation,
                             [&](AAssociation& association) { association.IAssociation(lifeID, alias); });
}

void AAssociation::IAssociation(int32_t id, const aliasSpec_struct& spec) {
    IObject();
    // A size that does not fit a signed 32-bit count is a corrupt spec.
    if (spec.dataSize > 0x7FFFFFFFu)
        +XError("CORE_INVALID_VALUE", "str valName", "dataSize", "long val",
                static_cast<int32_t>(spec.dataSize), 0);
    // The host's spec is copied now; null bytes would be read much later otherwise.
    if (spec.dataSize > 0 && !spec.data)
        +XError("CORE_PTR_IS_NULL", "str className", "AAssociation", "str methodName", "New",
                "str pointerName", "data", 0);
    // Up to 16 bytes stay in inlineData; 17 or more get their own block. The allocation comes
    // before the fields are set: if it throws, alias.dataSize is still 0 and Dispose frees
    // nothing.
    void* bytes = inlineData;
    if (spec.dataSize > kInlineSize) bytes = ::operator new(spec.dataSize);
    lifeID = id;
    alias = spec;
    alias.data = bytes;
    if (spec.dataSize > 0) std::memcpy(bytes, spec.data, spec.dataSize);
}

void AAssociation::Dispose() {
    // The size alone tells a separate block from inlineData, which must not reach operator delete.
    // The destructor frees neither, so an association has to end through Dispose.
    if (alias.dataSize > kInlineSize) ::operator delete(alias.data);
    alias.data = nullptr;
    alias.dataSize = 0;
    AObject::Dispose();
}

void AAssociation::GetAlias(int32_t& id, aliasSpec_struct& spec) const {
    id = lifeID;
    // The data pointer is lent and holds only until this association is disposed of. For a
    // dataSize of 0 it is still non-null, pointing at inlineData, so callers must go by the size.
    spec = alias;
}
