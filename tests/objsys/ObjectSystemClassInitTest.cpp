/*
 * Checks that one start-up call registers the object document kind, fills the CRC table and names
 * the object system's classes, and that a repeated call raises an error while the class names
 * stay.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "TestSupport.h"
#include "core/objsys/ACrcStream.h"
#include "core/objsys/ADomain.h"
#include "core/objsys/AObjDoc.h"
#include "core/objsys/ObjectSystemClassInit.h"
#include "core/objsys/PClassRegistry.h"

namespace {

constexpr int32_t kUNDO = 0x554E444F;
constexpr int32_t kDOMN = 0x444F4D4E;

TEST(ObjectSystemClassInit, RegistersTheDocumentKindTheCrcAndTheClasses) {
    ovtest::BringUpMemory();
    // Without this the check after the call would prove nothing.
    ASSERT_FALSE(ADomain::IsRegistered(AObjDoc::kDomainKey));
    ObjectSystemClassInit();
    EXPECT_TRUE(ADomain::IsRegistered(AObjDoc::kDomainKey));
    EXPECT_EQ(crcTable[1], 0x77073096u);  // the reflected CRC-32 of the byte 1
    EXPECT_STREQ(FindClassName(kUNDO), "AUndoable");
    EXPECT_STREQ(FindClassName(kDOMN), "ADomain");
    // The placeholder class is the host's own registration.
    EXPECT_EQ(FindPCID("AUnknown"), 0);
}

TEST(ObjectSystemClassInit, SecondCallRaisesDuplicateKeyAndChangesNothing) {
    ovtest::BringUpMemory();
    ObjectSystemClassInit();
    // The code is the document kind's, not the class registry's PCREG_DUPLICATE_CLASSID.
    EXPECT_EQ(ovtest::RaisedCode(ObjectSystemClassInit), "DOMAIN_DUPLICATE_KEY");
    EXPECT_STREQ(FindClassName(kUNDO), "AUndoable");
}

}  // namespace
