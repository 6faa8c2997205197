// Every persistent class of the library carries the public class-mark
// statics OV_DECLARE_PERSISTENT declares: the stream's marks with its own
// id and versions, also where a subclass answers another id. (The tree
// classes are checked with their objects in the tree tests.)
#include <gtest/gtest.h>

#include "ovcore/filesys/CoreWinDirLocator.h"
#include "ovcore/filesys/CoreWinFileLocator.h"
#include "ovcore/objsys/ADomain.h"
#include "ovcore/objsys/AUndoable.h"
#include "ovcore/objsys/AUnknown.h"
#include "ovcore/selftest/ExampleObj.h"
#include "ovcore/text/OvText.h"
#include "ovcore/text/OvTextTranslation.h"
#include "ovcore/undo/CoreAttrList.h"

#include "ClassMarks.h"
#include "TestSupport.h"

namespace {
namespace OVTEST_FILE {

TEST(PersistentClassMarks, EveryClassMarksWithItsOwnIdAndVersions) {
    ovtest::BringUpMemory();
    const ovtest::ClassMarks classes[] = {
        ovtest::MarksOf<AUndoable>("AUndoable"),
        ovtest::MarksOf<ADomain>("ADomain"),
        ovtest::MarksOf<AUnknown>("AUnknown"),
        ovtest::MarksOf<ExampleObj>("ExampleObj"),
        ovtest::MarksOf<CoreAttrList>("CoreAttrList"),
        ovtest::MarksOf<OvText>("OvText"),
        ovtest::MarksOf<OvTextTranslation>("OvTextTranslation"),
        ovtest::MarksOf<CoreWinDirLocator>("CoreWinDirLocator"),
        ovtest::MarksOf<CoreWinFileLocator>("CoreWinFileLocator"),
    };
    const uint32_t ids[] = {0x554E444F, 0x444F4D4E, 0x554E4B4E, 0x45584D50, 0x4341544C,
                            0x4F765478, 0x58466931, 0x4357444C, 0x4357464C};
    for (size_t i = 0; i < std::size(classes); ++i) {
        EXPECT_EQ(classes[i].id, ids[i]) << classes[i].name;
        ovtest::ExpectOwnClassMarks(classes[i]);
    }
}

}  // namespace OVTEST_FILE
}  // namespace
