// Run-length coding of the alpha plane of a video image: each line becomes
// runs (one value repeated), ramps (a start value and a slope) and blocks of
// raw values; interlaced material is laid out field by field, each field
// after its blank lines. A checker walks the stream after coding and prints
// its statistics to the developer output (dprintf).
//
// The stream: N (signed 32-bit, least significant byte first), then N bytes
// of codes, each a whole number of 16-bit words:
//   run   n (1..127), v                      n pixels of value v
//   raw   0, 0x80 + m (m even, 2..126), m bytes   m pixels of those values
//   ramp  0x80 + n, s, k (int16, low byte first)  n pixels from s rising k/256 each
//
// A fitted ramp is cut into codes of 127 pixels, each starting on the fitted
// line (rounded), all with k = the fitted slope x 256 truncated. Read back as
// s + j * k / 256 rounded, a ramp's pixels lie less than 1.5 levels from its
// line: a straight gradient (each pixel its exact value rounded) of at most
// one level per pixel comes back within one level of every pixel.
#pragma once

#include <cstdint>

#include "ovcore/base/Export.h"

OVCORE_API_BEGIN

/// Codes the plane of 4-byte pixels at `alpha` (`rowBytes` from one line to
/// the next; a pixel's coded value is 255 minus its byte 0) and answers a
/// handle of cap + 4096 bytes, cap = max(362496, maxBytes + 4), holding N
/// and the codes; the caller disposes of it (OvDisposeHandle). Prints the
/// checker's statistics. Raises "RRRLE Bad Plane" ("long width", "long
/// height", "long rowBytes") for a null plane, a width outside 2..32767, a
/// height outside 0..32767, an odd height with interlacing, or rowBytes
/// below 4 x width; "RRRLE Alpha Too Big" when the codes pass cap (after
/// checking and printing those made); the checker's errors; memory errors.
/// Nothing is left allocated after an error.
char** RRRleAlpha(const unsigned char* alpha, int32_t width, int32_t height, int32_t rowBytes,
                  unsigned char interlaced, int32_t maxBytes);

/// The checker: walks `words` 16-bit code words at `codes` (never past
/// them), counting each kind of code and its lengths, and prints the
/// statistics through dprintf. Raises "Odd pixel count" for a raw block of
/// an odd length and "Invalid code" for a first byte 0 without bit 7 in the
/// second (nothing printed then). Counts and totals are summed in 64 bits. A
/// negative `words` is the failed assertion "words >= 0" (nothing printed).
void RRRleAlphaDecode(const unsigned char* codes, int32_t words);

OVCORE_API_END
