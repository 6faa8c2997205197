// Edge code texts: the key-number text with its prefix, footage texts with
// sign and zero-blanking flags (the kTC* flags of Timecode.h: 0x01, 0x02,
// 0x04, 0x10, 0x20), whole metres, a free format with its own conversions,
// three parsers and a regrouping of typed digits.
//
// Every printer takes the size of its destination and never writes past it:
// a text that does not fit is cut (and terminated). With a null buffer the
// printers write into a buffer of their own, one per thread, overwritten by
// that thread's next such call. Parsers read at most 31 characters and never
// past the terminator.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ovcore/base/Export.h"
#include "ovcore/media/EdgeCode.h"

OVCORE_API_BEGIN

/// Bytes of the printers' own buffers (ECToStr needs at most 19).
inline constexpr int32_t kECTextSize = 32;
/// Bytes ECPrintf may write, terminator included.
inline constexpr int32_t kECPrintfSize = 256;
/// Bytes ECAdjustStr may write (sign, 31 digits, "+", terminator).
inline constexpr int32_t kECAdjustStrSize = 34;

/// Footage digits of an edge type: 4 for 0 and 1, 6 for 3 (a frame count),
/// 5 for any other. Raises nothing; writes nothing.
int16_t ECFootageDigits(edgeType_t edgeType);

/// The key-number text: prefix ("KJ 23 1234" for edge type 0, eight
/// characters otherwise; without the first two with shortPrefix), "-",
/// footage digits, "+" ("&" for film type 1), two frame digits; edge type 3
/// writes "-" and the count in six digits. Without a prefix character the
/// "-" is left out, so that the text does not read back as a negative count
/// (or, for edge type 3, as no count at all). For counts of 0 and above. Writes
/// buf[0, bufLen) or the thread's own buffer; answers the buffer written.
/// Raises nothing; a film type without a row takes the fatal path.
char* ECToStr(edgecode_t ec, char* buf, int32_t bufLen, unsigned char shortPrefix);
/// [sign]footage+ff in key-number counts, no prefix. Answers null (empty
/// text) for a zero count with kTCZeroEmpty. Raises nothing; writes
/// buf[0, bufLen) or the thread's own buffer.
char* ECToStrSansHeader(edgecode_t ec, char* buf, int32_t bufLen, int16_t flags);
/// The same in footage units ("+" for every film type). Raises nothing;
/// writes buf[0, bufLen) or the thread's own buffer.
char* ECToFootageStr(edgecode_t ec, char* buf, int32_t bufLen, int16_t flags);
/// ECToFootageStr with flags 0. Raises nothing; writes buf[0, bufLen) or the
/// thread's own buffer.
char* ECToFramesStr(edgecode_t ec, char* buf, int32_t bufLen);
/// Whole metres of the count (frames * frameLengthCm * 0.01, truncated toward
/// zero; negative counts give negative metres). A null buf is a failed
/// assertion "buf != NULL" answering null. Writes buf[0, bufLen).
char* ECToMetersStr(edgecode_t ec, char* buf, int32_t bufLen);
/// Formats edge through format (null: "%*G-%0*F%+%0*O"): a conversion is "%",
/// optional "-", width digits (a leading "0" fills with zeros), "*" (the
/// conversion's default width), "!" (blank the output), one of "p" "m" "s"
/// (sign), then G (prefix), F (footage), O (frame), P/Q (perforation mark and
/// digit), "+" ("&" for film type 1) or "%". Writes at most kECPrintfSize
/// bytes with the terminator; answers the characters written. Null buffer or
/// edge are failed assertions ("buffer", "edge") answering 0.
int ECPrintf(char* buffer, const char* format, const edgecode_t* edge);
/// ECPrintf into size bytes: the text is cut to size - 1 characters. The
/// same assertions; raises nothing; writes buffer[0, size).
int ECPrintfN(char* buffer, size_t size, const char* format, const edgecode_t* edge);

/// Reads a key-number text in the format of desc (the edge type and the
/// prefix may change with the text's shape). *positive (when given) is 1, or
/// 0 after a leading "-". False for an empty text, a lone sign, or a footage
/// without digits. Frame numbers are read back unscaled (film type 9 prints
/// them doubled); a 3-perf film's position is counted from desc's 3-perf
/// reference, as the printers walk. An edge type 3 text without "-" is all
/// count. Null out, text or desc are failed assertions ("aEC", "EC",
/// "ecDesc") answering false. Writes *out and *positive.
unsigned char ECStrToEC(edgecode_t* out, const char* text, unsigned char* positive,
                        const edgecodeDesc_t* desc);
/// ECStrToEC with a perforation text: a first character "1".."3" makes the
/// count the 3-perf count from footage 0 and stores as the 3-perf reference
/// footage 0, frame 0 in the phase that leads to the phase read, so that the
/// edge code prints as the position read; another first character leaves
/// the count 0. The same
/// assertions; raises nothing; writes *out and *positive.
unsigned char ECStrToEC3Perf(edgecode_t* out, const char* text, const char* perfText, unsigned char* positive,
                             const edgecodeDesc_t* desc);
/// Reads a footage text (footage units; a 3-perf film's are its walk
/// positions, as ECStrToEC reads them). The same assertions; raises
/// nothing; writes *out and *positive.
unsigned char ECFootageStrToEC(edgecode_t* out, const char* text, unsigned char* positive,
                               const edgecodeDesc_t* desc);
/// Rewrites typed digits in place: [sign] the first 31 digits, with "+"
/// before the last two (three digits or more), or appended when separator is
/// "+". Answers the new length. The text may grow: its buffer must hold
/// kECAdjustStrSize bytes, and nothing beyond that is written. A null text is
/// a failed assertion "cstr" (0).
int32_t ECAdjustStr(char* text, char separator, char sign);
/// ECAdjustStr into size bytes, cut to size - 1 characters; answers the
/// length written. The same assertion; raises nothing; writes text[0, size).
int32_t ECAdjustStrN(char* text, int32_t size, char separator, char sign);

OVCORE_API_END
