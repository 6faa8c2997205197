// A sequential object document saved in a file while each disk operation of
// an append fails in turn: the append raises, and the file opens again with
// every earlier section (or, once nothing fails, with the new one too).
#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ovcore/filesys/CoreWinFileLocator.h"
#include "ovcore/filesys/DiskRtns.h"
#include "ovcore/object/ObjectOwner.h"
#include "ovcore/objsys/AObjDoc.h"
#include "ovcore/objsys/ASeqDomain.h"
#include "ovcore/objsys/ASeqObjDoc.h"
#include "ovcore/objsys/PClassRegistry.h"
#include "ovcore/platform/Files.h"
#include "ovcore/runtime/XError.h"

#include "FileFaults.h"
#include "Node.h"
#include "TestSupport.h"

namespace fs = std::filesystem;
namespace pf = ovcore::platform;

namespace {
namespace OVTEST_FILE {

using QNode = ovtest::GraphNode<0x514E4F44>;  // 'QNOD'

constexpr uint32_t kDocOps = ovtest::kFileOpRead | ovtest::kFileOpWrite | ovtest::kFileOpSeek;

QNode* Pair(int32_t value) {
    QNode* root = QNode::New(value);
    root->a = QNode::New(value + 1);
    return root;
}

void Free(APortable* root) {
    if (!root) return;
    auto* node = static_cast<QNode*>(root);
    Free(node->a);
    node->Dispose();
}

class SeqDocFile : public ::testing::Test {
protected:
    void SetUp() override {
        // The registries start empty in each test (the test listener).
        ovtest::BringUpMemory();
        if (!ADomain::IsRegistered(AObjDoc::kDomainKey)) AObjDoc::InitClass();
        if (!ADomain::IsRegistered(ASeqObjDoc::kSeqDomainKey)) ASeqObjDoc::InitClass();
        PClassAdd(static_cast<int32_t>(QNode::kID), "SeqFileNode", QNode::RegNew);
        SetDefaultFileCreator(0x4F565452);
        pf::ResetDriveMapForTesting();
        root = ovtest::TestDir() + "/drive";
        fs::create_directories(root);
        pf::MapDrive('D', root);
    }
    void TearDown() override {
        OVCloseAllFiles();
        pf::ResetDriveMapForTesting();
    }

    // Opens name (creating it when asked) as a sequential object document.
    ADomain* Open(const char* name, bool create) {
        ovcore::ObjectOwner<CoreWinFileLocator> loc(CoreWinFileLocator::New("D:\\", name));
        AStream* s =
            loc.Get()->OpenStream(create ? kDiskPermReadWrite | kDiskPermCreate : kDiskPermReadWrite, 0);
        return create ? ASeqObjDoc::New(s, 1) : ADomain::OpenFromStream(s, 1);
    }

    // Appends a pair of value to the document in name.
    void Append(const char* name, int32_t value) {
        ovcore::ObjectOwner<ADomain> d(Open(name, false));
        auto* doc = static_cast<ASeqObjDoc*>(d.Get());
        doc->SetSection(doc->NumSections());
        QNode* pair = Pair(value);
        OvCatchGuard([&] { doc->CopyIn(pair); }, [&] { Free(pair); });
        Free(pair);
    }

    // The pair values of every section of the document in name.
    std::vector<int32_t> Values(const char* name) {
        ovcore::ObjectOwner<ADomain> d(Open(name, false));
        auto* doc = static_cast<ASeqObjDoc*>(d.Get());
        std::vector<int32_t> values;
        while (doc->GetSection() < doc->NumSections()) {
            APortable* pair = doc->CopyOut();
            values.push_back(static_cast<QNode*>(pair)->value);
            Free(pair);
        }
        return values;
    }

    std::string root;
};

TEST_F(SeqDocFile, EveryFailingDiskOperationOfAnAppendLeavesTheEarlierSections) {
    {
        ovcore::ObjectOwner<ADomain> d(Open("seq", true));
        for (int32_t v : {1, 3}) {
            QNode* pair = Pair(v);
            d.Get()->CopyIn(pair);
            Free(pair);
        }
    }
    ASSERT_EQ(Values("seq"), std::vector<int32_t>({1, 3}));
    const std::string good = ovtest::ReadFile(root + "/seq");
    int32_t ops = 0;
    {
        ovtest::CopyFile(root + "/seq", root + "/count");
        ovtest::ScopedFileFault counted(kDocOps);
        Append("count", 5);
        ops = counted.Count();
    }
    ASSERT_GT(ops, 0);
    for (int32_t n = 1; n <= ops + 1; ++n) {
        SCOPED_TRACE(testing::Message() << "disk operation " << n);
        fs::remove(root + "/target");
        ovtest::CopyFile(root + "/seq", root + "/target");
        XError e;
        {
            ovtest::ScopedFileFault fault(kDocOps, n, ENOSPC);
            e = ovtest::Caught([&] { Append("target", 9); });
        }
        if (n > ops) {
            EXPECT_EQ(e.GetCode(), nullptr);
            EXPECT_EQ(Values("target"), std::vector<int32_t>({1, 3, 9}));
        } else {
            ASSERT_NE(e.GetCode(), nullptr);
            EXPECT_EQ(Values("target"), std::vector<int32_t>({1, 3}));
            EXPECT_EQ(ovtest::ReadFile(root + "/target"), good);
        }
    }
}

// An append refused by a disk that stays full, in either sequential kind:
// the restore gives up the section's bytes the stream still held, so the
// close, with room on the disk again, writes nothing of it.
TEST_F(SeqDocFile, AnAppendAFullDiskRefusedLeavesNothingForTheClose) {
    struct Kind {
        const char* name;
        ADomain* (*make)(AStream* s);
    } kinds[] = {
        {"sequential object document", [](AStream* s) -> ADomain* { return ASeqObjDoc::New(s, 1); }},
        {"sequential domain",
         [](AStream* s) -> ADomain* { return ASeqDomain::New(s, 1, AObjDoc::New(nullptr, 0, 0)); }},
    };
    for (const Kind& kind : kinds) {
        SCOPED_TRACE(kind.name);
        fs::remove(root + "/full");
        ovcore::ObjectOwner<CoreWinFileLocator> loc(CoreWinFileLocator::New("D:\\", "full"));
        ovcore::ObjectOwner<ADomain> d(
            kind.make(loc.Get()->OpenStream(kDiskPermReadWrite | kDiskPermCreate, 0)));
        QNode* pair = Pair(1);
        d.Get()->CopyIn(pair);
        Free(pair);
        const std::string good = ovtest::ReadFile(root + "/full");
        pair = Pair(7);
        {
            ovtest::ScopedFileFault full(
                {.mask = ovtest::kFileOpWrite, .n = 1, .error = ENOSPC, .lasting = true});
            EXPECT_TRUE(ovtest::Caught([&] { d.Get()->CopyIn(pair); }).FindCode("DISK_FULL"));
        }
        Free(pair);
        d.Release()->Close();  // the disk has room again
        EXPECT_EQ(ovtest::ReadFile(root + "/full"), good);
    }
}

}  // namespace OVTEST_FILE
}  // namespace
