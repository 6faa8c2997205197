// A document as a host saves and loads one object: its bytes under a store
// descriptor, links written and read as none, class marks as their version.
// For the undo tests that load a file into an object the host has.
#pragma once

#include <cstdint>
#include <vector>

#include "ovcore/object/ObjectOwner.h"
#include "ovcore/objsys/APortable.h"
#include "ovcore/stream/AMemStream.h"

#include "TestSupport.h"

namespace undotest {

inline void AsDocument(AStream* s) {
    s->SetUseTags(1);
    s->SetPtrFuncW([](void*, AStream* to, const char* label, APortable*) { to->WriteLong(label, 0); },
                   nullptr);
    s->SetPtrFuncR(
        [](void*, AStream* from, const char* label) -> APortable* {
            (void)from->ReadLong(label);
            return nullptr;
        },
        nullptr);
    s->SetClassFuncW([](void*, AStream* to, int32_t, char version) { to->WriteChar("version", version); },
                     nullptr);
    s->SetClassFuncR([](void*, AStream* from, int32_t) { return from->ReadChar("version"); }, nullptr);
}

/// The document's bytes of source. Raises the stream's errors.
inline std::vector<uint8_t> DocumentOf(APortable* source) {
    const ovcore::ObjectOwner<AIODesc> desc(AStoreDesc::New());
    const ovcore::ObjectOwner<AVariMemStream> s(ovtest::GrowingStreamOver({}));
    AsDocument(s.Get());
    source->PutObjectToStream(s.Get(), desc.Get());
    return ovtest::StreamBytes(s.Get());
}

/// Reads the document into object (of the class that wrote it). Raises
/// what the object's Get raises.
inline void ReadDocumentInto(APortable* object, const std::vector<uint8_t>& bytes) {
    const ovcore::ObjectOwner<AIODesc> desc(AStoreDesc::New());
    const ovcore::ObjectOwner<AMemStream> s(ovtest::StreamOver(bytes));
    AsDocument(s.Get());
    object->GetObjectFromStream(s.Get(), desc.Get());
}

}  // namespace undotest
