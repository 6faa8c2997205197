// The figures of the file system that holds a host path.
#include <sys/statvfs.h>

#include <gtest/gtest.h>

#include "ovcore/platform/VolumeSpace.h"

#include "TestSupport.h"

namespace {
namespace OVTEST_FILE {

namespace pf = ovcore::platform;

// Checks ReadVolumeSpace against the host's own statvfs for a real directory, and its all-zero
// answer for paths that cannot be read. The block size is compared with f_frsize, the unit in
// which f_blocks is counted, and with f_bsize when f_frsize is 0.
TEST(VolumeSpace, TheHostsFiguresAreStatvfss) {
    const std::string dir = ovtest::TestDir();
    struct statvfs expected {};
    ASSERT_EQ(statvfs(dir.c_str(), &expected), 0);
    pf::VolumeSpace space;
    ASSERT_TRUE(pf::ReadVolumeSpace(dir.c_str(), &space));
    EXPECT_EQ(space.blockSize, expected.f_frsize ? expected.f_frsize : expected.f_bsize);
    EXPECT_EQ(space.totalBlocks, expected.f_blocks);
    EXPECT_GT(space.totalBlocks, 0u);
    EXPECT_LE(space.availableBlocks, space.totalBlocks);
    EXPECT_FALSE(space.readOnly);  // the test's own directory is writable
}

TEST(VolumeSpace, APathThatCannotBeExaminedAnswersFalseAndZeros) {
    const std::string missing = ovtest::TestDir() + "/no/such/folder";
    for (const char* path : {missing.c_str(), static_cast<const char*>(nullptr)}) {
        // Starts from filled-in figures, so the zeros below must come from the call itself: 4096,
        // 7 and true have to become 0, 0 and false.
        pf::VolumeSpace space{4096, 7, 7, true};
        EXPECT_FALSE(pf::ReadVolumeSpace(path, &space));
        EXPECT_EQ(space.blockSize, 0u);
        EXPECT_EQ(space.totalBlocks, 0u);
        EXPECT_FALSE(space.readOnly);
    }
}

}  // namespace OVTEST_FILE
}  // namespace
