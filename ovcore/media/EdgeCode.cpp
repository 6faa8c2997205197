/*
 * Converts between a running frame count and the footage and frame labels of film, using a table
 * of frames per unit for each film type. ECConstruct and ECDeconstruct multiply and divide by that
 * unit; three-perforation film is instead walked foot by foot from a reference stored in the
 * descriptor. Where no usable descriptor is given, the process-wide default film and edge types
 * fill in. Sums are formed in 64 bits and reduced by Wrap32, so large counts wrap rather than
 * overflow.
 */
#include "ovcore/media/EdgeCode.h"

#include <atomic>
#include <cstring>

#include "ovcore/media/internal/MediaTime.h"
#include "ovcore/runtime/Fatal.h"
#include "ovcore/utils/CUtils.h"

namespace {

using ovcore::detail::Wrap32;

// hasInfo false means that only perfs may be used: ECGetNumPerfs answers for such a row, while
// ECGetFilmInfo treats it as fatal.
struct FilmRow {
    int16_t perfs;
    bool hasInfo;
    filmInfo_t info;
};

// Indexed directly by film type, so the order of the rows is part of the meaning.
constexpr FilmRow kFilmTypes[12] = {
    {4, true, {16, 16, 1.9, 1}}, {1, true, {40, 20, 0.762, 1}}, {5, true, {24, 24, 2.375, 1}},
    {8, true, {15, 15, 3.8, 1}}, {1, true, {40, 40, 0.762, 1}}, {15, true, {8, 8, 7.125, 1}},
    {8, true, {8, 8, 3.8, 1}},   {3, true, {21, 16, 1.425, 1}}, {12, false, {1, 1, 0.0, 1}},
    {16, true, {4, 4, 5.6, 2}},  {2, true, {32, 32, 0.95, 1}},  {10, true, {12, 12, 4.75, 1}},
};

// What a type without a row counts in when the fatal routine lets the
// process go on: one frame per unit, so nothing divides by zero.
constexpr filmInfo_t kNoRow{1, 1, 0.0, 1};

// The two defaults are separate atomics with relaxed order: each read is whole, but a reader
// running during a change may see one new and one old value.
std::atomic<filmType_t> gDefFilmType{0};
std::atomic<edgeType_t> gDefEdgeType{0};

}  // namespace

filmInfo_t ECGetFilmInfo(filmType_t filmType) {
    if (filmType < 0 || filmType > 11 || !kFilmTypes[filmType].hasInfo) {
        OV_FATAL("FtlAbort called.");
        return kNoRow;
    }
    return kFilmTypes[filmType].info;
}

int16_t ECGetNumPerfs(filmType_t filmType) {
    if (filmType < 0 || filmType > 11) {
        OV_FATAL("FtlAbort called.");
        return 0;
    }
    return kFilmTypes[filmType].perfs;
}

edgecodeDesc_t ECCreateDesc(const char* prefix, filmType_t filmType, edgeType_t edgeType) {
    // Zero filling ends a short prefix. One of eight characters fills the array and has no
    // terminator, so readers must stop at eight.
    edgecodeDesc_t d{};
    if (prefix)
        for (int i = 0; i < 8 && prefix[i]; ++i) d.prefix[i] = prefix[i];
    d.filmType = filmType;
    d.edgeType = edgeType;
    return d;
}

edgecodeDesc_t ECGetDefaultDesc() {
    edgecodeDesc_t d{};
    std::memcpy(d.prefix, "??XXXXXX", 8);
    d.filmType = gDefFilmType.load(std::memory_order_relaxed);
    d.edgeType = gDefEdgeType.load(std::memory_order_relaxed);
    return d;
}

edgecode_t ECGetDefault(int32_t frames) { return edgecode_t{ECGetDefaultDesc(), frames}; }

edgecode_t ECCreateDur(int32_t frames, const edgecodeDesc_t* desc) {
    if (!desc || desc->filmType == kECUnset || desc->edgeType == kECUnset) return ECGetDefault(frames);
    return edgecode_t{*desc, frames};
}

void ECSetDefFilmType(filmType_t filmType) { gDefFilmType.store(filmType, std::memory_order_relaxed); }
filmType_t ECGetDefFilmType() { return gDefFilmType.load(std::memory_order_relaxed); }
void ECSetDefEdgeType(edgeType_t edgeType) { gDefEdgeType.store(edgeType, std::memory_order_relaxed); }
edgeType_t ECGetDefEdgeType() { return gDefEdgeType.load(std::memory_order_relaxed); }

// For type 0, with 16 frames per key, footage 10 and frame 5 give 165.
edgecode_t ECConstruct(int32_t footage, int16_t frame, const edgecodeDesc_t* ecDesc) {
    edgecode_t ec{OV_CHECK(ecDesc) ? *ecDesc : ECGetDefaultDesc(), 0};
    const int64_t perKey = ECGetFilmInfo(ec.desc.filmType).framesPerKey;
    ec.frames = Wrap32(perKey * footage + frame);
    return ec;
}

void ECDeconstruct(edgecode_t ec, int32_t* footage_number, int16_t* frame_number) {
    OV_ASSERT(footage_number);
    OV_ASSERT(frame_number);
    const int32_t perKey = ECGetFilmInfo(ec.desc.filmType).framesPerKey;
    int32_t footage, frame;
    // A count of -1 reads as the last frame of footage 9999, so it does not survive a round trip.
    // Other negative counts keep their sign: -5 gives footage 0, frame -5.
    if (ec.frames == -1) {
        footage = 9999;
        frame = perKey - 1;
    } else {
        footage = ec.frames / perKey;
        frame = ec.frames % perKey;
    }
    if (footage_number) *footage_number = footage;
    if (frame_number) *frame_number = static_cast<int16_t>(frame);
}

void ECCalc3Perf(int32_t baseFootage, int16_t baseFrame, int16_t basePhase, int32_t frames, int32_t* footage,
                 int16_t* frame, int16_t* phase) {
    int64_t foot = baseFootage;
    int32_t fr = baseFrame;
    int32_t ph = basePhase;
    if (frames != 0) {
        // Three feet hold 64 frames; a negative count steps whole cycles back
        // past the start and walks forward the rest (1..64 frames).
        const int64_t c = frames;
        // Negative counts round down one cycle further, so the rest is positive and the walk only
        // goes forwards. From footage 0, frame 0, phase 1, a count of -1 gives q = -1 and r = 63;
        // the walk passes two feet of 21 and ends at footage -1, frame 21, phase 3.
        const int64_t q = c >= 0 ? c / 64 : -((-c) / 64) - 1;
        foot += 3 * q;
        int64_t r = c - 64 * q;
        while (r > 0) {
            const int32_t footLength = ph == 3 ? 22 : 21;
            if (fr + r < footLength) {
                fr += static_cast<int32_t>(r);
                break;
            }
            foot += 1;
            // Only the frames left in the current foot are used up, since the walk may start in
            // the middle of one.
            r -= footLength - fr;
            fr = 0;
            ph = ph >= 3 ? 1 : ph + 1;
        }
    }
    if (footage) *footage = Wrap32(foot);
    if (frame) *frame = static_cast<int16_t>(fr);
    if (phase) *phase = static_cast<int16_t>(ph);
}

void ECDeconstruct3Perf(edgecode_t ec, int32_t* footage_number, int16_t* frame_number, int16_t* perf_number) {
    OV_ASSERT(footage_number);
    OV_ASSERT(frame_number);
    OV_ASSERT(perf_number);
    int32_t refFootage;
    int16_t refFrame, refPhase;
    ECGet3PerfInfo(&ec, &refFootage, &refFrame, &refPhase);
    ECCalc3Perf(refFootage, refFrame, refPhase, ec.frames, footage_number, frame_number, perf_number);
}

int32_t ECConstruct3Perf(int32_t footage, int16_t frame, int16_t phase) {
    const int64_t m = footage % 3;
    const int64_t q = footage / 3;
    // One of the feet passed since the last whole cycle may be the 22-frame one. After one foot
    // that is so if the target is in phase 1, after two unless it is in phase 3. Footage 4, frame
    // 5, phase 1 gives 64 + 21 + 5 + 1 = 91.
    const bool longFoot = (m == 1 && phase == 1) || (m == 2 && phase != 3);
    return Wrap32(64 * q + 21 * m + frame + (longFoot ? 1 : 0));
}

void ECSet3PerfInfo(edgecode_t* EC, int32_t footage, int16_t frame, int16_t phase) {
    if (!OV_CHECK(EC)) return;
    EC->desc.perfRefFootage = footage;
    // The phase takes the low two bits and the frame the six above, so frames 0 to 63 fit. Frame 5
    // with phase 0 is stored as 21.
    EC->desc.perfRef = static_cast<uint8_t>((frame << 2) | (phase == 0 ? 1 : phase));
}

void ECGet3PerfInfo(const edgecode_t* EC, int32_t* footage, int16_t* frame, int16_t* phase) {
    if (!OV_CHECK(EC)) return;
    const int phaseBits = EC->desc.perfRef & 3;
    if (footage) *footage = EC->desc.perfRefFootage;
    if (frame) *frame = static_cast<int16_t>(EC->desc.perfRef >> 2);
    // A zero-filled descriptor thus reads as footage 0, frame 0, phase 1, a valid start for
    // ECCalc3Perf.
    if (phase) *phase = static_cast<int16_t>(phaseBits == 0 ? 1 : phaseBits);
}

// The three-perforation reference is not compared, so codes that differ only there are equal, here
// and in ECEqual.
unsigned char ECDescEqual(const edgecodeDesc_t* ecDesc1, const edgecodeDesc_t* ecDesc2) {
    if (!OV_CHECK(ecDesc1) || !OV_CHECK(ecDesc2)) return false;
    return CIstrncmp(ecDesc1->prefix, ecDesc2->prefix, 8) == 0 && ecDesc1->filmType == ecDesc2->filmType &&
           ecDesc1->perfFlags == ecDesc2->perfFlags && ecDesc1->edgeType == ecDesc2->edgeType;
}

unsigned char ECEqual(const edgecode_t* EC1, const edgecode_t* EC2) {
    if (!OV_CHECK(EC1) || !OV_CHECK(EC2)) return false;
    return ECDescEqual(&EC1->desc, &EC2->desc) && EC1->frames == EC2->frames;
}

edgecode_t ECAdd(edgecode_t ec, int32_t n) {
    ec.frames = Wrap32(int64_t{ec.frames} + n);
    return ec;
}

edgecode_t ECSetFrames(edgecode_t ec, int32_t frames) {
    ec.frames = frames;
    return ec;
}

int32_t ECDiff(edgecode_t a, edgecode_t b) { return Wrap32(int64_t{b.frames} - a.frames); }

void ECChangeFilmType(edgecode_t* EC, filmType_t filmType) {
    if (!OV_CHECK(EC)) return;
    // Returning early keeps the count untouched; taking it apart and rebuilding it would turn -1
    // into the count for footage 9999.
    if (EC->desc.filmType == filmType) return;
    int32_t footage;
    int16_t frame, phase;
    if (EC->desc.filmType == kECFilm3Perf)
        ECDeconstruct3Perf(*EC, &footage, &frame, &phase);
    else
        ECDeconstruct(*EC, &footage, &frame);
    // Must come before ECConstruct, which takes its frames per key from this descriptor. Going
    // from type 0 to type 1, count 165 is footage 10, frame 5 and becomes 205.
    EC->desc.filmType = filmType;
    EC->frames = ECConstruct(footage, frame, &EC->desc).frames;
}

int32_t ECGetMaxDuration(const edgecodeDesc_t* ecDesc) {
    const edgecodeDesc_t desc = OV_CHECK(ecDesc) ? *ecDesc : ECGetDefaultDesc();
    const int32_t n = desc.filmType == kECFilm3Perf ? 16036 : 12000;
    // The footage is scaled by frames per key, while the added part is one footage unit. Type 0
    // gives 16 * 12000 + 16 = 192016, three-perforation film 16 * 16036 + 21 = 256597.
    return ECConstruct(n, static_cast<int16_t>(ECGetFilmInfo(desc.filmType).framesPerFootage), &desc).frames;
}
