// Timecode: a frame count together with the format it is counted in (frames
// per second, drop-frame or not). Built from and taken apart into days,
// hours, minutes, seconds and frames; added, subtracted (also around the
// 24-hour clock); converted between rates; printed and parsed; and, for film
// pulldown, the names of cadence phases and the rewrites of a label's frame
// field between 24 frames per second and 25 or 30.
//
// Every conversion between a count and a label is integer arithmetic. The
// only process-wide state is the default format and the loop mode, both
// atomics: set them once at start-up, read them from any thread.
//
// `long` of the original interfaces is int32_t here, `short` int16_t, and
// unsigned char serves as boolean. Descriptor pointers may be null: a null
// descriptor, or one whose framesPerSec is 0, selects the default format.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ovcore/base/Export.h"

OVCORE_API_BEGIN

/// The format of a timecode.
struct timecodeDesc_t {
    uint32_t flags;         ///< bit 0: drop-frame counting; every bit takes part in equality
    uint16_t framesPerSec;  ///< 0: the process default format
    uint8_t reserved1;      ///< 0 from TCCreateDesc, carried unchanged
    uint8_t reserved2;      ///< 0 from TCCreateDesc, carried unchanged
    int32_t reservedLong;   ///< 0 from TCCreateDesc, carried unchanged, never compared
};

/// A timecode: frames since 00:00:00:00 in its format (negative allowed).
struct timecode_t {
    timecodeDesc_t desc;
    int32_t frames;
};

/// The null timecode's count: "no value" for the text functions and TCChangeDrop.
inline constexpr int32_t kTCNullFrames = INT32_MIN;
/// Bit 0 of timecodeDesc_t::flags.
inline constexpr uint32_t kTCDropFrame = 0x01;

/// Flags of TCToStr and TCStrToTC; the edge-code texts share 0x01..0x20.
enum : int16_t {
    kTCSignAlways = 0x01,   ///< "-" or "+" in front
    kTCSignNegOnly = 0x02,  ///< "-" or a blank in front (kTCSignAlways wins)
    kTCBlankZeros = 0x04,   ///< leading zeros blanked, the sign moved up to the first digit
    kTCNonDrop = 0x08,      ///< read or print as non-drop
    kTCZeroEmpty = 0x10,    ///< a zero count prints nothing (null answer)
    kTCStripZeros = 0x20,   ///< leading zeros removed (kTCBlankZeros wins)
    kTCNullEmpty = 0x40,    ///< the null timecode prints nothing; an empty text reads as null
};

/// Bytes a TCToStr text needs at the rates up to 99 (sign, 11 characters,
/// terminator). Rates above 99 show the frame field in 3 to 5 digits.
inline constexpr int32_t kTCStrSize = 13;
/// Bytes TCAdjustStr may write (sign, 31 digits, 15 separators, terminator).
inline constexpr int32_t kTCAdjustStrSize = 48;

// ---- Formats and values.

/// {flags 1 when drop is nonzero and fps is 30, else 0; fps; reserved 0}.
/// Raises nothing; writes nothing.
timecodeDesc_t TCCreateDesc(unsigned char drop, uint16_t fps);
/// A nonzero fps replaces the default rate; the default flags lose bit 0 and
/// take the drop byte OR-ed in. Raises nothing; writes the process default.
void TCSetDefaultFormat(uint16_t fps, unsigned char drop);
/// The process default format (starts as {0, 30}). Raises nothing; writes nothing.
timecodeDesc_t TCGetDefaultDesc();
/// {default format, frames}. Raises nothing; writes nothing.
timecode_t TCGetDefault(int32_t frames);
/// {desc or the default, frames}. Raises nothing; writes nothing.
timecode_t TCCreateDur(int32_t frames, const timecodeDesc_t* desc);
/// The current local time of day (hours, minutes, seconds; frame 0) in desc.
/// Raises nothing; writes nothing.
timecode_t TCCreateTOD(const timecodeDesc_t* desc);
/// frames = days*day + hours*hour + (minutes/10)*tenMinutes +
/// (minutes%10)*minute + seconds*second + frames, no range checks; bit 0 of
/// the result's flags is cleared unless the rate is 30. Raises nothing; writes nothing.
timecode_t TCConstruct(int16_t days, int16_t hours, int16_t minutes, int16_t seconds, int16_t frames,
                       const timecodeDesc_t* desc);
/// Takes the count apart under its own rate and drop flag (truncating toward
/// zero, so a negative count gives non-positive parts). Raises nothing;
/// writes the non-null outputs only.
void TCDeconstruct(timecode_t tc, int16_t* days, int16_t* hours, int16_t* minutes, int16_t* seconds,
                   int16_t* frames);

// ---- Comparison and arithmetic.

/// Equal flags (all 32 bits) and rates. Raises nothing; writes nothing.
unsigned char TCDescEqual(const timecodeDesc_t* a, const timecodeDesc_t* b);
/// Equal formats and counts. Null pointers are failed assertions ("a", "b")
/// answering false. Writes nothing.
unsigned char TCEqual(const timecode_t* a, const timecode_t* b);
/// The count plus n, wrapping at 32 bits. Raises nothing; writes nothing.
timecode_t TCAdd(timecode_t tc, int32_t n);
/// The count plus n folded into [0, one day] (a sum of exactly one day stays
/// one day). Raises nothing; writes nothing.
timecode_t TCAddModDay(timecode_t tc, int32_t n);
/// b - a (a relabelled at b's rate first); TCDiffModDay in loop mode. Reads
/// the loop mode: a failed assertion "sTCLoopsIsSet" before TCSetLoop. Writes nothing.
int32_t TCDiff(timecode_t a, timecode_t b);
/// b - a taken the short way around the clock when b lies before a.
/// Raises nothing; writes nothing.
int32_t TCDiffModDay(timecode_t a, timecode_t b);
/// b - a going forward around the clock. Raises nothing; writes nothing.
int32_t TCDiffModDayForward(timecode_t a, timecode_t b);
/// Relabels under drop counting (the label stays, the count changes); the
/// null timecode changes only its flag. Raises nothing; writes *tc.
void TCChangeDrop(timecode_t* tc, unsigned char drop);
/// Relabels at fps (the label stays, the count changes). Raises nothing; writes *tc.
void TCChangeFramesSec(timecode_t* tc, uint16_t fps);
/// Converts to fps keeping the real time: the frame field scaled and rounded
/// half up. Raises nothing; writes *tc.
void TCConvertFPS(timecode_t* tc, uint16_t fps);
/// Frames of five days in desc. Raises nothing; writes nothing.
int32_t TCGetMaxDuration(const timecodeDesc_t* desc);
/// Five days minus one frame. Raises nothing; writes nothing.
timecode_t TCGetMaxTC(const timecodeDesc_t* desc);
/// Whether tc equals TCGetMaxTC of its own format. Raises nothing; writes nothing.
unsigned char TCIsMaxTC(timecode_t tc);
/// Sets the process-wide loop mode, once: a second call is a failed assertion
/// "!sTCLoopsIsSet" (the value is stored when the process goes on). Writes the loop mode.
void TCSetLoop(unsigned char loop);
/// The loop mode; a failed assertion "sTCLoopsIsSet" before TCSetLoop (then 0).
/// Writes nothing.
unsigned char TCGetLoop();

// ---- Text.

/// Prints tc as [sign]hh:mm:ss:ff (";" separators when drop-frame; days not
/// shown) under the kTC* flags into buf, at most bufLen bytes with the
/// terminator. Answers buf, or null with the empty text when a flag asks for
/// no text or the text does not fit (nothing is written when bufLen < 1). A
/// null buf is a failed assertion "buf != NULL" answering null. Raises
/// nothing; writes buf[0, bufLen).
char* TCToStr(timecode_t tc, char* buf, int32_t bufLen, int16_t flags);
/// Reads a label: digits by position from the right (frames, seconds,
/// minutes, hours, days; more are ignored), "-" makes it negative and ends
/// the scan, ";"/":" set/clear drop at rate 30, " " "." "+" are skipped.
/// Answers false for an empty text (count 0, or null with kTCNullEmpty) and
/// for any other character (count 0). A null out is a failed assertion
/// "out != NULL" answering false; a null text reads as empty. Writes *out.
unsigned char TCStrToTC(timecode_t* out, const char* text, int16_t flags, const timecodeDesc_t* desc);
/// TCStrToTC over text[0, len) (no terminator needed; a zero byte inside is
/// an unexpected character). Raises nothing; writes *out.
unsigned char TCTextToTC(timecode_t* out, const char* text, size_t len, int16_t flags,
                         const timecodeDesc_t* desc);
/// Rewrites text in place as [sign]d:dd:dd... from its first 31 digits, the
/// separator before each pair of digits; answers the new length. The text
/// may grow: its buffer must hold kTCAdjustStrSize bytes, and nothing beyond
/// that is written. A null text is a failed assertion "text != NULL" (0).
int32_t TCAdjustStr(char* text, char separator, char sign);
/// TCAdjustStr into a buffer of size bytes: the text is cut to size - 1
/// characters when it does not fit; answers the length written. Raises
/// nothing; writes text[0, size).
int32_t TCAdjustStrN(char* text, int32_t size, char separator, char sign);
/// Finds text (case-blind, over the shorter length: a prefix matches, the
/// empty text matches phase 0) among the phase names of the cadence; stores
/// the index to *phase (0 when none) and answers whether one matched.
/// Raises nothing; writes *phase.
unsigned char TCStrToPhase(unsigned char* phase, const char* text, uint32_t cadence);
/// The name of phase in the cadence (empty for an unknown cadence or phase),
/// cut to bufLen - 1 characters. Raises nothing; writes buf[0, bufLen).
void TCPrintPhase(unsigned char phase, uint32_t cadence, char* buf, int32_t bufLen);
/// Rewrites an hh:mm:ss:ff label for 24 frames per second: mode 2 scales the
/// frame field by 0.96 (from 25), mode 3 relabels the count from 25 (with
/// rollover, a frame field "24" first becomes the next second), mode 4 scales
/// by 0.8 (from 30, a drop-frame label first made non-drop); other modes do
/// nothing. A text shorter than eleven characters, or a frame separator that
/// is not ":" (modes 2 and 4), is a failed assertion and the text is left.
/// Writes textbuf, never beyond its terminator.
void TCcvtTo24(int16_t mode, char* textbuf, unsigned char rollover);
/// The other way: mode 3 relabels the count from 24 to 25; modes 2 and 4
/// scale the frame field by 25/24 and 30/24. Same assertions as TCcvtTo24.
/// Writes textbuf, never beyond its terminator.
void TCcvtFrom24(int16_t mode, char* textbuf, unsigned char unused);

OVCORE_API_END
