// The one place where the command language meets media time
// (QueltTimecode.cpp). Everything the language does with a timecode (the
// literal's text, conversions to and from text, comparison and arithmetic)
// goes through these few functions, which call the media layer's timecode
// family.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "ovcore/media/Timecode.h"

/// The language's timecode format: the media layer's.
using qtimecodeDesc_t = timecodeDesc_t;
/// The language's timecode value: the media layer's.
using qtimecode_t = timecode_t;

namespace ovcore::detail {

/// The zero timecode of the default format (TCCreateDur). Raises nothing.
qtimecode_t QtcZero();
/// Reads a timecode text with TCStrToTC at the default format; false (out
/// untouched) when the text is no timecode. Raises nothing, writes only *out.
bool QtcFromText(const char* text, qtimecode_t* out);
/// The text of a timecode (TCToStr: "hh:mm:ss:ff", ';' separators when
/// drop-frame, '-' before a negative one, days not shown). Raises nothing.
std::string QtcToText(const qtimecode_t& tc);
/// True when both are counted in the same format (TCDescEqual). Raises nothing.
bool QtcSameFormat(const qtimecode_t& a, const qtimecode_t& b);
/// Negative, zero or positive as a is before, at or after b (same format):
/// the counts compared exactly, without the loop mode or 32-bit wrapping.
/// Raises nothing.
int QtcCompare(const qtimecode_t& a, const qtimecode_t& b);
/// a + frames (TCAdd), no wrapping; false (nothing written) when the count
/// leaves 32 bits. Raises nothing; writes only *out.
bool QtcAddFrames(const qtimecode_t& a, int64_t frames, qtimecode_t* out);

}  // namespace ovcore::detail
