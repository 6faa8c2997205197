// What the object-document fuzzer, its corpus replay and the corpus maker
// share: the process bring-up, a small graph class whose records nest
// references, and a tally of every graph object a read leaves alive so that
// each input can sweep them up (a reader hands its objects to the caller).
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/objsys/APortable.h"

namespace ovfuzz {

/// The id of FuzzNode: 'TNOD'.
inline constexpr uint32_t kNodeID = 0x544E4F44;

/// A graph node. Body: class mark (version 1), Long "value", ObjPtr "a",
/// ObjPtr "b". Counts itself in the live tally from construction, before
/// any initialiser runs, so a node whose read failed early is still swept.
class FuzzNode : public APortable {
public:
    FuzzNode();
    /// Raises "MEM_OUT_OF_MEMORY".
    static APortable* RegNew();

    uint32_t GetClassID() const override { return kNodeID; }
    unsigned char GetVersionWritten() const override { return 1; }
    unsigned char GetMinVersionRead() const override { return 1; }
    unsigned char GetMaxVersionRead() const override { return 1; }
    const char* GetExtensionDescription() const override { return "NO_EXTENSIONS"; }
    const char* ClassName() const override { return "FuzzNode"; }
    bool IsInstanceOf(const char* name) const override;

    /// Raises the stream's errors.
    void Put(AStream* stream, AIODesc* descriptor) override;
    /// Raises the stream's errors, "STRM_ILLEGAL_OBJECT_VERSION" and the
    /// document's pointer errors.
    void Get(AStream* stream, AIODesc* descriptor) override;

    int32_t value = 0;
    APortable* a = nullptr;
    APortable* b = nullptr;

protected:
    ~FuzzNode() noexcept(false) override;
};

/// Once per process: the memory layer, the document kind, the placeholder
/// class, the text class and FuzzNode, each made through a factory that
/// counts what it makes; installs a fatal routine that records nothing and
/// lets the reader go on. Raises the registry's errors.
void BringUp();

/// Starts counting the graph objects created from now on. Raises nothing.
void BeginTally();
/// Disposes of every counted object still alive and stops counting.
/// Raises what a destructor raises.
void SweepTally();
/// Number of counted objects still alive.
size_t LiveCount();

}  // namespace ovfuzz
