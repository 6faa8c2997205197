// Edge code: film counted by the key numbers printed along its edge. An
// edgecode_t is a frame count with the format it is read back in: the film
// type (gauge and pulldown: frames per key-number count and per footage
// unit), the numbering form (edge type) and the key-number prefix.
// Three-perforation film (type 7) has no whole number of frames per foot: its
// positions come from a walk over three-foot cycles of 64 frames.
//
// `long` of the original interfaces is int32_t here, `short` int16_t.
// Counting wraps at 32 bits. The process default descriptor is set once at
// start-up and may be read from any thread.
#pragma once

#include <cstdint>

#include "ovcore/base/Export.h"

OVCORE_API_BEGIN

/// Film type 0..11 (8 has no table row); 64 marks an unset descriptor.
using filmType_t = int32_t;
/// Numbering form 0..3; 64 marks an unset descriptor.
using edgeType_t = int32_t;

inline constexpr filmType_t kECFilmAmpersand = 1;  ///< the type whose key texts write "&" for "+"
inline constexpr filmType_t kECFilm3Perf = 7;      ///< three-perforation film
inline constexpr int32_t kECUnset = 64;            ///< film or edge type of an unset descriptor

/// perfFlags bits.
enum : uint8_t {
    kECPerfOffsetMask = 0x0C,   ///< a perforation offset 0..3 to show (bits 2-3)
    kECPerfWalkNoPhase = 0x10,  ///< decompose as 3-perf film, no phase shown
    kECPerfWalk = 0x20,         ///< decompose as 3-perf film, phase shown
    kECPerfWalkBlank = 0x40,    ///< as kECPerfWalk; exactly 0x40 shows a blank for the phase mark
};

/// The format of an edge code.
struct edgecodeDesc_t {
    char prefix[8];  ///< zero-terminated when shorter than eight
    filmType_t filmType;
    edgeType_t edgeType;
    uint8_t perfFlags;
    uint8_t perfRef;         ///< 3-perf reference: frame << 2 | phase (1..3, 0 reads as 1)
    int32_t perfRefFootage;  ///< 3-perf reference footage
};

/// An edge code: a frame count in its format.
struct edgecode_t {
    edgecodeDesc_t desc;
    int32_t frames;
};

/// One row of the film-type table.
struct filmInfo_t {
    int32_t framesPerFootage;  ///< the unit of the footage texts and of ECGetMaxDuration
    int32_t framesPerKey;      ///< the unit of ECConstruct and ECDeconstruct
    double frameLengthCm;
    int32_t frameNumberScale;  ///< a printed frame number is frame * this
};

/// The row of a film type. A type without a row (below 0, 8, above 11) is
/// the fatal error "FtlAbort called."; when the process goes on, the answer
/// is {1, 1, 0.0, 1} (every frame its own footage). Writes nothing.
filmInfo_t ECGetFilmInfo(filmType_t filmType);
/// Perforations per frame (12 for type 8). Outside 0..11: the fatal error
/// "FtlAbort called.", then 0. Writes nothing.
int16_t ECGetNumPerfs(filmType_t filmType);

/// Up to eight prefix characters (null: empty), the types, perforation
/// fields 0. Raises nothing; writes nothing.
edgecodeDesc_t ECCreateDesc(const char* prefix, filmType_t filmType, edgeType_t edgeType);
/// {default descriptor, frames}. Raises nothing; writes nothing.
edgecode_t ECGetDefault(int32_t frames);
/// {desc, frames}; the default when desc is null or its film or edge type is
/// 64. Raises nothing; writes nothing.
edgecode_t ECCreateDur(int32_t frames, const edgecodeDesc_t* desc);
/// The default descriptor: {"??XXXXXX", the default film and edge types, 0...}.
/// Raises nothing; writes nothing.
edgecodeDesc_t ECGetDefaultDesc();
/// Sets the default film type. Raises nothing; writes the process default.
void ECSetDefFilmType(filmType_t filmType);
/// The default film type. Raises nothing; writes nothing.
filmType_t ECGetDefFilmType();
/// Sets the default edge type. Raises nothing; writes the process default.
void ECSetDefEdgeType(edgeType_t edgeType);
/// The default edge type. Raises nothing; writes nothing.
edgeType_t ECGetDefEdgeType();

/// frames = framesPerKey * footage + frame. A null desc is a failed
/// assertion "ecDesc" (the default is used). Writes nothing.
edgecode_t ECConstruct(int32_t footage, int16_t frame, const edgecodeDesc_t* desc);
/// footage = frames / framesPerKey, frame = frames % framesPerKey, truncating
/// toward zero; -1 gives footage 9999 and the last frame. Null outputs are
/// failed assertions ("footage_number", "frame_number"). Writes the outputs.
void ECDeconstruct(edgecode_t ec, int32_t* footage, int16_t* frame);
/// The 3-perf walk from the edge code's reference by its count. Null outputs
/// are failed assertions ("footage_number", "frame_number", "perf_number").
/// Writes the outputs.
void ECDeconstruct3Perf(edgecode_t ec, int32_t* footage, int16_t* frame, int16_t* phase);
/// The 3-perf walk from (baseFootage, baseFrame, basePhase) by frames: whole
/// 64-frame cycles of three feet, then foot by foot (21 frames, 22 in phase
/// 3). Raises nothing; writes the non-null outputs.
void ECCalc3Perf(int32_t baseFootage, int16_t baseFrame, int16_t basePhase, int32_t frames, int32_t* footage,
                 int16_t* frame, int16_t* phase);
/// Frames from footage 0 frame 0 to (footage, frame) in the given phase.
/// Raises nothing; writes nothing.
int32_t ECConstruct3Perf(int32_t footage, int16_t frame, int16_t phase);
/// Stores the 3-perf reference (a phase of 0 as 1). Writes ec's perfRef and
/// perfRefFootage only; a null ec is a failed assertion "EC".
void ECSet3PerfInfo(edgecode_t* ec, int32_t footage, int16_t frame, int16_t phase);
/// Reads the 3-perf reference (phase 0 read as 1). A null ec is a failed
/// assertion "EC". Writes the non-null outputs.
void ECGet3PerfInfo(const edgecode_t* ec, int32_t* footage, int16_t* frame, int16_t* phase);

/// Prefixes equal without case over eight characters, equal film type,
/// perfFlags and edge type. Null pointers are failed assertions ("ecDesc1",
/// "ecDesc2") answering false. Writes nothing.
unsigned char ECDescEqual(const edgecodeDesc_t* a, const edgecodeDesc_t* b);
/// ECDescEqual and equal counts. Null pointers are failed assertions ("EC1",
/// "EC2") answering false. Writes nothing.
unsigned char ECEqual(const edgecode_t* a, const edgecode_t* b);
/// The count plus n. Raises nothing; writes nothing.
edgecode_t ECAdd(edgecode_t ec, int32_t n);
/// The count replaced. Raises nothing; writes nothing.
edgecode_t ECSetFrames(edgecode_t ec, int32_t frames);
/// b.frames - a.frames (formats not compared). Raises nothing; writes nothing.
int32_t ECDiff(edgecode_t a, edgecode_t b);
/// Changes the film type keeping the footage and frame label (the count
/// changes). A null ec is a failed assertion "EC". Writes *ec.
void ECChangeFilmType(edgecode_t* ec, filmType_t filmType);
/// framesPerKey * N + framesPerFootage, N = 12000 (16036 for 3-perf film).
/// A null desc is a failed assertion "ecDesc" (the default is used). Writes nothing.
int32_t ECGetMaxDuration(const edgecodeDesc_t* desc);

OVCORE_API_END
