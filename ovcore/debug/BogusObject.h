// The freed-object trap: a class whose virtual table is far longer than any
// other class of the library needs, and whose every entry past AObject's
// reports the call as a fatal error. Planting its table pointer in a freed
// object turns the next virtual call on that object into a report showing
// the object's address and first data bytes, instead of code run through
// freed memory.
#pragma once

#include "ovcore/base/Export.h"
#include "ovcore/object/AObject.h"

OVCORE_API_BEGIN

// The trap entries, in table order after AObject's: Trap000 .. Trap198.
// clang-format off
#define OV_BOGUS_TENS(M, p) M(p##0) M(p##1) M(p##2) M(p##3) M(p##4) M(p##5) M(p##6) M(p##7) M(p##8) M(p##9)
#define OV_BOGUS_HUNDRED(M, p)                                                                     \
    OV_BOGUS_TENS(M, p##0) OV_BOGUS_TENS(M, p##1) OV_BOGUS_TENS(M, p##2) OV_BOGUS_TENS(M, p##3)    \
    OV_BOGUS_TENS(M, p##4) OV_BOGUS_TENS(M, p##5) OV_BOGUS_TENS(M, p##6) OV_BOGUS_TENS(M, p##7)    \
    OV_BOGUS_TENS(M, p##8) OV_BOGUS_TENS(M, p##9)
#define OV_BOGUS_TRAPS(M)                                                                          \
    OV_BOGUS_HUNDRED(M, Trap0)                                                                     \
    OV_BOGUS_TENS(M, Trap10) OV_BOGUS_TENS(M, Trap11) OV_BOGUS_TENS(M, Trap12)                     \
    OV_BOGUS_TENS(M, Trap13) OV_BOGUS_TENS(M, Trap14) OV_BOGUS_TENS(M, Trap15)                     \
    OV_BOGUS_TENS(M, Trap16) OV_BOGUS_TENS(M, Trap17) OV_BOGUS_TENS(M, Trap18)                     \
    M(Trap190) M(Trap191) M(Trap192) M(Trap193) M(Trap194) M(Trap195) M(Trap196) M(Trap197)        \
    M(Trap198)

// clang-format on
class BogusObject : public AObject {
public:
    BogusObject() = default;

    /// Each trap: fatal "Calling a method on a freed object." with the
    /// object's address and first bytes; returns when the fatal path lets
    /// the process go on. Raises only what the fatal routine raises; writes
    /// nothing.
#define OV_BOGUS_DECLARE(name) virtual void name();
    OV_BOGUS_TRAPS(OV_BOGUS_DECLARE)
#undef OV_BOGUS_DECLARE

    // The trap's memory is never released through it: a freed object has
    // already been given back once.
    static void operator delete(void*) {}

protected:
    /// Fatal: "Deleting an already freed object" with the object's address
    /// and first bytes; releases nothing. Raises as the traps do.
    ~BogusObject() noexcept(false) override;

private:
    /// Formats the report (at most 127 characters) and hands it to the
    /// fatal path; aborts when that path says so, else returns.
    static void Report(const void* object, const char* message);
};

/// Makes one trap object (AObject's allocator; raises "MEM_OUT_OF_MEMORY")
/// that lives until the process ends, and hands its virtual-table pointer to
/// the small-block heap (AltSetBogusVtableValue). Each call makes a new one.
void InitBogusObject();

OVCORE_API_END
