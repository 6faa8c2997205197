// What the object-document reader's tests share: a graph saved as a
// document's bytes, bytes read back to their root, a version-4 record built
// byte by byte, and the codes of an error's levels for a failure's message.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ovcore/object/ObjectOwner.h"
#include "ovcore/objsys/ADomain.h"
#include "ovcore/objsys/AObjDoc.h"
#include "ovcore/runtime/XError.h"
#include "ovcore/stream/AMemStream.h"

#include "DocBytes.h"
#include "TestSupport.h"

namespace ovtest::docround {

/// The bytes of an object document holding root's graph. Raises what the
/// save raises.
inline std::vector<uint8_t> Save(APortable* root) {
    ovcore::ObjectOwner<AVariMemStream> s(ovtest::GrowingStreamOver({}));
    {
        ovcore::ObjectOwner<AObjDoc> doc(AObjDoc::New(s.Get(), 0, 0));
        doc->CopyIn(root);
    }
    return ovtest::StreamBytes(s.Get());
}

/// The root the document in bytes holds. Raises what the read raises.
inline APortable* Read(const std::vector<uint8_t>& bytes) {
    ovcore::ObjectOwner<ADomain> doc(ADomain::OpenFromStream(ovtest::StreamOver(bytes), 1));
    return doc->CopyOut();
}

/// One record of a version-4 document: a node of class id, or a placeholder
/// for a class nobody registered, whose kept bytes are those of a node
/// (references included).
inline docbytes::Record Rec(uint32_t classID, docbytes::Node n) {
    return {classID, docbytes::NodeBody(n, 4, 4, false)};
}

/// Each level's code of e, lowest first; "nothing raised" for no error.
inline std::string Codes(const XError& e) {
    std::string codes;
    for (int32_t level = 0; e.GetCode() && level <= e.GetTopLevel(); ++level)
        codes += std::string(e.GetLevelCode(level) ? e.GetLevelCode(level) : "?") + " ";
    return codes.empty() ? "nothing raised" : codes;
}

}  // namespace ovtest::docround
