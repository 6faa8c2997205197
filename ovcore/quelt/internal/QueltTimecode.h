// The one place where the command language meets media time. Everything the
// language does with a timecode (the literal's text, conversions to and from
// text, comparison and arithmetic) goes through these few functions, so that
// moving to the media layer's timecode functions changes this header and its
// .cpp only. Until then the .cpp keeps a small non-drop-frame implementation
// with the media layer's value layout and text forms (hh:mm:ss:ff, the default
// format of 30 frames per second).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

/// A timecode format: drop-frame flag in bit 0 of flags, frames per second
/// (0: the default format).
struct qtimecodeDesc_t {
    uint32_t flags;
    uint16_t framesPerSec;
    uint8_t reserved1;
    uint8_t reserved2;
    int32_t reservedLong;
};

/// A timecode value: its format and the frames since 00:00:00:00.
struct qtimecode_t {
    qtimecodeDesc_t desc;
    int32_t frames;
};

namespace ovcore::detail {

/// The zero timecode of the default format. Raises nothing.
qtimecode_t QtcZero();
/// Reads a timecode text ("hh:mm:ss:ff", fields separated by ':', ';' or
/// '.', fewer fields counting from the frames, an optional leading '-') at
/// the default format; false (out untouched) when the text is no timecode.
/// Raises nothing, writes only *out.
bool QtcFromText(const char* text, qtimecode_t* out);
/// The text of a timecode: "hh:mm:ss:ff" (';' before the frames when
/// drop-frame; '-' before a negative one; days are not shown). Raises nothing.
std::string QtcToText(const qtimecode_t& tc);
/// True when both are counted in the same format. Raises nothing.
bool QtcSameFormat(const qtimecode_t& a, const qtimecode_t& b);
/// Negative, zero or positive as a is before, at or after b (same format).
int QtcCompare(const qtimecode_t& a, const qtimecode_t& b);
/// a + frames, no wrapping; false (nothing written) when the count leaves 32 bits.
bool QtcAddFrames(const qtimecode_t& a, int64_t frames, qtimecode_t* out);

}  // namespace ovcore::detail
