// The persistent classes declared with OV_DECLARE_PERSISTENT: each answers
// the class id, versions and extension text its stream records carry, and
// registers under its id and name. The ids are the four-character codes the
// records have always held, written out as numbers.
#include <gtest/gtest.h>

#include <string>

#include "TestSupport.h"
#include "ovcore/filesys/CoreWinDirLocator.h"
#include "ovcore/filesys/CoreWinFileLocator.h"
#include "ovcore/objsys/ADomain.h"
#include "ovcore/objsys/AUndoable.h"
#include "ovcore/objsys/AUnknown.h"
#include "ovcore/objsys/PClassRegistry.h"
#include "ovcore/text/OvText.h"
#include "ovcore/text/OvTextTranslation.h"
#include "ovcore/undo/CoreAttrList.h"

namespace {

struct Case {
    const char* name;
    uint32_t classID;
    void (*pcRegister)();
    APortable* (*regNew)();
};

const Case kCases[] = {
    {"AUndoable", 0x554E444F, AUndoable::PCRegister, AUndoable::RegNew},
    {"ADomain", 0x444F4D4E, ADomain::PCRegister, ADomain::RegNew},
    {"AUnknown", 0x554E4B4E, AUnknown::PCRegister, AUnknown::RegNew},
    {"CoreAttrList", 0x4341544C, CoreAttrList::PCRegister, CoreAttrList::RegNew},
    {"OvText", 0x4F765478, OvText::PCRegister, OvText::RegNew},
    {"OvTextTranslation", 0x58466931, OvTextTranslation::PCRegister, OvTextTranslation::RegNew},
    {"CoreWinDirLocator", 0x4357444C, CoreWinDirLocator::PCRegister, CoreWinDirLocator::RegNew},
    {"CoreWinFileLocator", 0x4357464C, CoreWinFileLocator::PCRegister, CoreWinFileLocator::RegNew},
};

TEST(PersistentClasses, AnswerTheirIdsVersionsAndRegisterUnderThem) {
    ovtest::BringUpMemory();
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        c.pcRegister();
        EXPECT_STREQ(FindClassName(static_cast<int32_t>(c.classID)), c.name);
        EXPECT_EQ(FindPCID(c.name), static_cast<int32_t>(c.classID));
        APortable* made = c.regNew();  // what the registry's factory makes
        EXPECT_STREQ(made->ClassName(), c.name);
        EXPECT_EQ(made->GetClassID(), c.classID);
        EXPECT_EQ(made->GetVersionWritten(), 1);
        EXPECT_EQ(made->GetMinVersionRead(), 1);
        EXPECT_EQ(made->GetMaxVersionRead(), 1);
        EXPECT_STREQ(made->GetExtensionDescription(), "NO_EXTENSIONS");
        made->Dispose();
        EXPECT_EQ(ovtest::RaisedCode(c.pcRegister), "PCREG_DUPLICATE_CLASSID");
    }
}

}  // namespace
