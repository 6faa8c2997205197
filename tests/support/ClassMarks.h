// The class-mark statics every persistent class declares: a table row per
// class and the check that its marks are the stream's own with the class's
// id, version 1 written and versions 1 to 1 read.
#pragma once

#include <cstdint>

#include <gtest/gtest.h>

#include "ovcore/object/ObjectOwner.h"
#include "ovcore/stream/AMemStream.h"

#include "TestSupport.h"

namespace ovtest {

struct ClassMarks {
    const char* name;
    uint32_t id;
    void (*write)(AStream*);
    char (*read)(AStream*);
    char (*check)(AStream*);
    const char* (*extension)();
};

/// The statics of T, reached from outside the class as a host reaches them.
template <class T>
ClassMarks MarksOf(const char* name) {
    return {name,
            T::kClassID,
            &T::WriteClassMark,
            &T::ReadClassMark,
            &T::CheckClassMark,
            &T::ExtensionDescription};
}

/// Each helper is the stream's own operation with the class's id and version
/// 1: the same bytes written, read back without a version test, checked for
/// version 1 alone; no class describes extensions. The stream's class
/// routines store the id and the version and note the id read; both byte
/// orders.
inline void ExpectOwnClassMarks(const ClassMarks& c) {
    SCOPED_TRACE(c.name);
    int32_t idRead = 0;
    const auto newStream = [&idRead](unsigned char swap) {
        ovcore::ObjectOwner<AVariMemStream> s(GrowingStreamOver({}));
        s->SetClassFuncW(
            [](void*, AStream* stream, int32_t id, char version) {
                stream->WriteLong("id", id);
                stream->Write(&version, 1);
            },
            nullptr);
        s->SetClassFuncR(
            [](void* ctx, AStream* stream, int32_t) {
                *static_cast<int32_t*>(ctx) = stream->ReadLong("id");
                char version = 0;
                stream->Read(&version, 1);
                return version;
            },
            &idRead);
        s->SetUseTags(1);
        s->SetSwapBytes(swap);
        return s;
    };
    for (unsigned char swap : {0, 1}) {
        auto ours = newStream(swap);
        auto theirs = newStream(swap);
        c.write(ours.Get());
        theirs->WriteClassMark(static_cast<int32_t>(c.id), 1);
        EXPECT_EQ(StreamBytes(ours.Get()), StreamBytes(theirs.Get()));
        ours->SetPosition(0);
        EXPECT_EQ(c.check(ours.Get()), 1);
        EXPECT_EQ(idRead, static_cast<int32_t>(c.id));
        ours->SetPosition(0);
        idRead = 0;
        EXPECT_EQ(c.read(ours.Get()), 1);
        EXPECT_EQ(idRead, static_cast<int32_t>(c.id));

        auto newer = newStream(swap);
        newer->WriteClassMark(static_cast<int32_t>(c.id), 2);
        newer->SetPosition(0);
        EXPECT_EQ(c.read(newer.Get()), 2);
        newer->SetPosition(0);
        EXPECT_EQ(RaisedCode([&] { c.check(newer.Get()); }), "STRM_ILLEGAL_OBJECT_VERSION");
    }
    EXPECT_STREQ(c.extension(), "NO_EXTENSIONS");
}

}  // namespace ovtest
