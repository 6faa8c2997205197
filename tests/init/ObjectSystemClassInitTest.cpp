#include <cstring>

#include <gtest/gtest.h>

#include "ovcore/init/ObjectSystemClassInit.h"
#include "ovcore/objsys/ADomain.h"
#include "ovcore/objsys/AIFFDoc.h"
#include "ovcore/objsys/AObjDoc.h"
#include "ovcore/objsys/AObjPrinter.h"
#include "ovcore/objsys/ASeqDomain.h"
#include "ovcore/objsys/ASeqObjDoc.h"
#include "ovcore/objsys/AUnknown.h"
#include "ovcore/objsys/PClassRegistry.h"
#include "ovcore/stream/ACrcStream.h"
#include "ovcore/stream/AMemStream.h"

#include "DocBytes.h"
#include "TestSupport.h"

namespace {
namespace OVTEST_FILE {

constexpr int32_t kUNDO = 0x554E444F;
constexpr int32_t kDOMN = 0x444F4D4E;

TEST(ObjectSystemClassInit, RegistersThePrinterTheDocumentKindsTheCrcAndTheClasses) {
    ovtest::BringUpMemory();
    ASSERT_FALSE(ADomain::IsRegistered(AObjDoc::kDomainKey));
    ObjectSystemClassInit();
    EXPECT_TRUE(ADomain::IsRegistered(AIFFDoc::kDomainKey));
    EXPECT_TRUE(ADomain::IsRegistered(AObjDoc::kDomainKey));
    EXPECT_TRUE(ADomain::IsRegistered(ASeqDomain::kDomainKey));
    // The sequential object document is the host's own registration.
    EXPECT_FALSE(ADomain::IsRegistered(ASeqObjDoc::kSeqDomainKey));
    EXPECT_EQ(APortable::defaultDumpFunc, AObjPrinter::DefaultObjDump);
    EXPECT_STREQ(FindClassName(0x4357464C), "CoreWinFileLocator");
    EXPECT_EQ(crcTable[1], 0x77073096u);  // the reflected CRC-32 of the byte 1
    EXPECT_STREQ(FindClassName(kUNDO), "AUndoable");
    EXPECT_STREQ(FindClassName(kDOMN), "ADomain");
    // The placeholder class is the host's own registration.
    EXPECT_EQ(FindPCID("AUnknown"), 0);
}

TEST(ObjectSystemClassInit, SecondCallRaisesDuplicateKeyAndChangesNothing) {
    ovtest::BringUpMemory();
    ObjectSystemClassInit();
    EXPECT_EQ(ovtest::RaisedCode(ObjectSystemClassInit), "DOMAIN_DUPLICATE_KEY");
    EXPECT_STREQ(FindClassName(kUNDO), "AUndoable");
}

// With nothing registered by hand, a document holding a class nobody
// registered reads into a placeholder and is written back unchanged.
TEST(ObjectSystemClassInit, UnregisteredClassesAreKeptWithoutFurtherCalls) {
    using namespace ovtest::docbytes;
    ovtest::BringUpMemory();
    ObjectSystemClassInit();
    SetDefaultFileCreator(OvFourCC("OVTR"));
    const std::vector<uint8_t> body = {0xDE, 0xAD, 0xBE, 0xEF, 0x03};
    const std::vector<uint8_t> bytes = BuildDoc(DocSpec{}, {{0x5A5A5A5A, body}});
    AVariMemStream* s = ovtest::GrowingStreamOver(bytes);
    ADomain* doc = ADomain::OpenFromStream(s, 1);
    APortable* root = doc->CopyOut();
    ASSERT_NE(root, nullptr);
    ASSERT_TRUE(root->IsInstanceOf("AUnknown"));
    EXPECT_EQ(static_cast<AUnknown*>(root)->GetOrigClassID(), 0x5A5A5A5A);
    EXPECT_EQ(GetWriteClassID(root), 0x5A5A5A5A);
    doc->CopyIn(root);
    const std::vector<uint8_t> written = ovtest::StreamBytes(s);
    doc->Close();
    root->Dispose();
    // The record after the 98-byte header: 'ZZZZ', the length, the very bytes.
    const size_t records = 21 + 98;
    ASSERT_EQ(written.size(), records + 8 + body.size());
    EXPECT_EQ(std::vector<uint8_t>(written.begin() + records, written.end()),
              (std::vector<uint8_t>{0x5A, 0x5A, 0x5A, 0x5A, 5, 0, 0, 0, 0xDE, 0xAD, 0xBE, 0xEF, 0x03}));
}

}  // namespace OVTEST_FILE
}  // namespace
