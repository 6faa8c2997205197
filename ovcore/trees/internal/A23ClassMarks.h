// The class-mark helpers every tree class defines alike: the stream's own
// operations with the class's id and version 1, so that a class marks its
// part of an object even when a derived class answers another id.
#pragma once

#include <cstdint>

#include "ovcore/stream/AStream.h"

#define OV_A23_DEFINE_CLASS_MARKS(Name)                                      \
    char Name::CheckClassMark(AStream* stream) {                             \
        return stream->CheckClassMark(static_cast<int32_t>(kClassID), 1, 1); \
    }                                                                        \
    char Name::ReadClassMark(AStream* stream) {                              \
        return stream->ReadClassMark(static_cast<int32_t>(kClassID));        \
    }                                                                        \
    void Name::WriteClassMark(AStream* stream) {                             \
        stream->WriteClassMark(static_cast<int32_t>(kClassID), 1);           \
    }                                                                        \
    const char* Name::ExtensionDescription() { return "NO_EXTENSIONS"; }
