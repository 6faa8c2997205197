// Every allocation of opening, writing, listing and closing files fails in
// turn: each failure raises "MEM_OUT_OF_MEMORY", leaves no file open and
// nothing allocated.
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "ovcore/filesys/AFileLocator.h"
#include "ovcore/filesys/CoreWinDirLocator.h"
#include "ovcore/filesys/CoreWinFileLocator.h"
#include "ovcore/filesys/DiskRtns.h"
#include "ovcore/filesys/internal/FilesysTesting.h"
#include "ovcore/lists/COvList.h"
#include "ovcore/object/ObjectOwner.h"
#include "ovcore/objsys/AObjDoc.h"
#include "ovcore/platform/Files.h"
#include "ovcore/stream/AStream.h"

#include "../lists/OutOfMemoryWalk.h"
#include "TestSupport.h"

namespace fs = std::filesystem;
namespace pf = ovcore::platform;

TEST(FilesOutOfMemory, OpenWriteListAndCloseLeaveNothingBehind) {
    ovtest::BringUpMemory();
    SetDefaultFileCreator(0x4F565452);
    pf::ResetDriveMapForTesting();
    const std::string root = ovtest::TestDir() + "/drive";
    fs::create_directories(root + "/sub");
    pf::MapDrive('D', root);
    const int32_t openBefore = OVOpenFileEntryCountForTesting();
    ovtest::OutOfMemoryWalk walk;
    walk.make = [] {};
    walk.op = [] {
        FileLocatorPtr file(CoreWinFileLocator::New("D:\\", "f.bin"));
        ovcore::ObjectOwner<AStream> stream(file->OpenStream(kDiskPermReadWrite, 0));
        stream->WriteLong("n", 42);
        stream->SetPosition(0);
        EXPECT_EQ(stream->ReadLong("n"), 42);
        DirLocatorPtr dir(CoreWinDirLocator::New("D:\\", ""));
        ovcore::ObjectOwner<COvList> list(dir->ReadDir());
        EXPECT_EQ(list->GetNumItems(), 2);
        list->DisposeItems();
    };
    walk.op();  // once whole: what a first use makes for the process is not the walk's
    walk.verify = [&](bool) { EXPECT_EQ(OVOpenFileEntryCountForTesting(), openBefore); };
    walk.drop = [] {};
    EXPECT_GT(ovtest::WalkOutOfMemory(walk), 3);
    pf::ResetDriveMapForTesting();
}
