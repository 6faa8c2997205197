// The failed assertions of template files keep their original texts.
#include <gtest/gtest.h>

#include "ovcore/text/TemplateFile.h"

#include "TestSupport.h"

namespace {
namespace OVTEST_FILE {

TEST(TemplateFileAssertions, NullFolderAndNullStreamFailWithTheirTexts) {
    ovtest::BringUpMemory();
    ovtest::RecordingFatal fatal;
    {
        TemplateFile file(nullptr);
        EXPECT_EQ(fatal.LastMessage(), "Assertion failed: (TemplateFolder)!=0");
    }
    {
        TemplateFileReader reader(nullptr, 16);
        EXPECT_EQ(fatal.LastMessage(), "Assertion failed: (iStream)!=0");
    }
}

}  // namespace OVTEST_FILE
}  // namespace
