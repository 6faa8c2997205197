// A sequential object document saved in a file while each disk operation of
// an append fails in turn: the append raises, and the file opens again with
// every earlier section (or, once nothing fails, with the new one too). The
// same for a document kept in a section of a sequential domain in a file,
// while the disk fills up and gets room again.
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <random>
#include <sstream>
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

#include "DiskRoom.h"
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

// ---- a document in a section of a sequential domain in a file --------------

// The two sequential kinds as a document inside a section: the calls they
// share under different classes.
struct SeqKind {
    const char* name;
    ADomain* (*make)(AStream* s);
    static void SetSection(ADomain* d, int32_t n) {
        if (auto* doc = dynamic_cast<ASeqObjDoc*>(d)) return doc->SetSection(n);
        static_cast<ASeqDomain*>(d)->SetSection(n);
    }
    static int32_t NumSections(ADomain* d) {
        if (auto* doc = dynamic_cast<ASeqObjDoc*>(d)) return doc->NumSections();
        return static_cast<ASeqDomain*>(d)->NumSections();
    }
};
const SeqKind kSeqKinds[] = {
    {"sequential object document", [](AStream* s) -> ADomain* { return ASeqObjDoc::New(s, 1); }},
    {"sequential domain",
     [](AStream* s) -> ADomain* { return ASeqDomain::New(s, 1, AObjDoc::New(nullptr, 0, 0)); }},
};

class SeqDocInSection : public SeqDocFile {
public:  // to the walk below too
    void SetUp() override {
        SeqDocFile::SetUp();
        if (!ADomain::IsRegistered(ASeqDomain::kDomainKey)) ASeqDomain::InitClass();
    }

    static constexpr uint16_t kWrite = 2;
    static constexpr uint16_t kRead = 1;

    // A file holding a sequential domain whose one section holds a new
    // document of the kind with the values' pairs.
    void Make(const SeqKind& kind, const std::vector<int32_t>& values) {
        fs::remove(root + "/nest");
        ovcore::ObjectOwner<CoreWinFileLocator> loc(CoreWinFileLocator::New("D:\\", "nest"));
        ovcore::ObjectOwner<ASeqDomain> outer(ASeqDomain::New(
            loc.Get()->OpenStream(kDiskPermReadWrite | kDiskPermCreate, 0), 1, AObjDoc::New(nullptr, 0, 0)));
        outer.Get()->SetSection(0);
        ovcore::ObjectOwner<ADomain> inner(kind.make(outer.Get()->NewSection()));
        for (int32_t v : values) {
            QNode* pair = Pair(v);
            inner.Get()->CopyIn(pair);
            Free(pair);
        }
        inner.Release()->Close();
        outer.Release()->Close();
    }

    // The outer domain of the file and its section's document, open for
    // writing; the file stream buffers as asked.
    struct Session {
        ADomain* outer = nullptr;
        ADomain* inner = nullptr;
    };
    Session Open(uint16_t mode, int32_t buffer) {
        ovcore::ObjectOwner<CoreWinFileLocator> loc(CoreWinFileLocator::New("D:\\", "nest"));
        AStream* s = loc.Get()->OpenStream(kDiskPermReadWrite, 0);
        if (buffer) s->SetSeqBuf(buffer, 0);
        Session session;
        session.outer = ADomain::OpenFromStream(s, 1);
        auto* outer = static_cast<ASeqDomain*>(session.outer);
        if (outer->NumSections() == 0) return session;
        outer->SetSection(0);
        OvCatchGuard([&] { session.inner = outer->OpenSectionAsDomain(mode); }, [&] { outer->Close(); });
        return session;
    }
    // Closes both levels; answers the first error's code ("" for none).
    static std::string Close(Session& session) {
        std::string code;
        for (ADomain* d : {session.inner, session.outer}) {
            if (!d) continue;
            const XError e = ovtest::Caught([&] { d->Close(); });
            if (code.empty() && e.GetCode()) code = e.GetCode();
        }
        session = {};
        return code;
    }
    // The values of every section of the document in the file's section;
    // none when the domain holds no section.
    std::vector<int32_t> Read() {
        Session session;
        std::vector<int32_t> values;
        const XError e = ovtest::Caught([&] { session = Open(kRead, 0); });
        if (e.GetCode()) {
            ADD_FAILURE() << "the file does not open: " << e.GetCode();
            return values;
        }
        if (session.inner) {
            SeqKind::SetSection(session.inner, 0);
            while (static_cast<int32_t>(values.size()) < SeqKind::NumSections(session.inner)) {
                APortable* pair = session.inner->CopyOut();
                values.push_back(static_cast<QNode*>(pair)->value);
                Free(pair);
            }
        }
        EXPECT_EQ(Close(session), "");
        return values;
    }
    int64_t Size() { return static_cast<int64_t>(fs::file_size(root + "/nest")); }
    std::string Bytes() { return ovtest::ReadFile(root + "/nest"); }

    std::optional<ovtest::ScopedDiskRoom> room;
};

// An append that a full disk refuses, to a document kept in a section of a
// sequential domain in a file, leaves every earlier section, whether the
// document is closed while the disk is still full or once it has room.
TEST_F(SeqDocInSection, AFailedAppendKeepsEveryEarlierSection) {
    // A disk with room up to the file's size, or that refuses the append's
    // first write or every write. Closed while the disk stays full: still no
    // room past the file's size as it was (or every write still refused).
    enum class Refuse { kNone, kFirst, kEvery };
    struct Full {
        const char* what;
        Refuse refuse;
    } fulls[] = {{"no room past the file's end", Refuse::kNone},
                 {"the first write refused", Refuse::kFirst},
                 {"every write refused", Refuse::kEvery}};
    for (const SeqKind& kind : kSeqKinds) {
        for (const Full& full : fulls) {
            for (bool closeWhileFull : {true, false}) {
                for (int32_t buffer : {0, 4096}) {
                    SCOPED_TRACE(testing::Message()
                                 << kind.name << ", " << full.what << ", closed "
                                 << (closeWhileFull ? "while full" : "with room") << ", buffer " << buffer);
                    Make(kind, {1, 3});
                    ASSERT_EQ(Read(), std::vector<int32_t>({1, 3}));
                    const std::string before = ovtest::ReadFile(root + "/nest");
                    Session session = Open(kWrite, buffer);
                    std::optional<ovtest::ScopedFileFault> refused;
                    if (full.refuse == Refuse::kNone)
                        room.emplace().Lower(Size());
                    else
                        refused.emplace(ovtest::FileFault{.mask = ovtest::kFileOpWrite,
                                                          .n = 1,
                                                          .error = ENOSPC,
                                                          .lasting = full.refuse == Refuse::kEvery});
                    SeqKind::SetSection(session.inner, SeqKind::NumSections(session.inner));
                    QNode* pair = Pair(9);
                    EXPECT_TRUE(ovtest::Caught([&] { session.inner->CopyIn(pair); }).FindCode("DISK_FULL"));
                    Free(pair);
                    if (!closeWhileFull) {
                        refused.reset();
                        room.reset();
                    } else if (full.refuse == Refuse::kFirst) {
                        refused.reset();
                        room.emplace().Lower(static_cast<int64_t>(before.size()));
                    }
                    (void)Close(session);
                    refused.reset();
                    room.reset();
                    EXPECT_EQ(Read(), std::vector<int32_t>({1, 3}));
                    EXPECT_EQ(ovtest::ReadFile(root + "/nest"), before);
                }
            }
        }
    }
}

// A seeded walk: sessions that open the file, append, rewrite and read the
// document in its section with the disk's room lowered and lifted at any
// step, then close (perhaps while the disk is full). The model is the
// document's values. A failed append leaves them; a failed rewrite of
// section k leaves sections 0 .. k-1. A close that fails may drop the outer
// section it was writing (what a failed section write does) only when a
// write of the session changed the file (it succeeded, or the disk took
// some of its bytes, over the domain's own back pointer and directory): a
// session whose writes the disk refused whole keeps the document, whenever
// and however it is closed.
class SeqNestWalk {
public:
    SeqNestWalk(SeqDocInSection* fixture, const SeqKind& k, uint32_t seed) : t(fixture), kind(k), rng(seed) {}
    void Run(int sessions) {
        t->Make(kind, {});
        for (int n = 0; n < sessions && !::testing::Test::HasFailure(); ++n) {
            SCOPED_TRACE(testing::Message() << "session " << n);
            const XError e = ovtest::Caught([&] { Session(); });
            EXPECT_EQ(e.GetCode(), nullptr) << e.GetCode() << " raised; " << log.str();
        }
    }

private:
    uint32_t Below(uint32_t n) { return rng() % n; }
    void Lower() {
        t->room->Lower(t->Size() + (Below(2) == 0 ? 0 : Below(600)));
        log << "limit " << t->room->Limit() << "; ";
    }

    void Session() {
        static constexpr int32_t kBuffers[] = {0, 64, 4096, 256 * 1024};
        SeqDocInSection::Session session = t->Open(SeqDocInSection::kWrite, kBuffers[Below(4)]);
        ASSERT_NE(session.inner, nullptr) << log.str();
        bool changed = false;
        for (int op = Below(8); op > 0; --op) {
            switch (Below(5)) {
                case 0: Lower(); break;
                case 1:
                    t->room->Lift();
                    log << "lifted; ";
                    break;
                case 2: ReadOne(session.inner); break;
                default: changed = Write(session.inner) || changed; break;
            }
            if (::testing::Test::HasFailure()) break;
        }
        if (Below(3) == 0) Lower();
        log << "close; ";
        const std::string failed = SeqDocInSection::Close(session);
        t->room->Lift();
        const std::vector<int32_t> got = t->Read();
        if (!failed.empty() && changed && got.empty()) {
            log << "(section dropped) ";
            model.clear();
            t->Make(kind, {});  // the domain holds no section now: a new document
            return;
        }
        EXPECT_EQ(got, model) << log.str();
    }

    // Appends, or rewrites section k; answers whether the file changed (it
    // succeeded, or the disk took some of its bytes).
    bool Write(ADomain* inner) {
        const std::string before = t->Bytes();
        const auto count = static_cast<int32_t>(model.size());
        const int32_t k =
            Below(3) == 0 ? static_cast<int32_t>(Below(static_cast<uint32_t>(count) + 1)) : count;
        const auto value = static_cast<int32_t>(Below(100000)) * 2;
        log << "write " << value << " at " << k << "; ";
        SeqKind::SetSection(inner, k);
        QNode* pair = Pair(value);
        const XError e = ovtest::Caught([&] { inner->CopyIn(pair); });
        Free(pair);
        model.resize(static_cast<size_t>(k));
        if (!e.GetCode()) {
            model.push_back(value);
            return true;
        }
        EXPECT_TRUE(e.FindCode("DISK_FULL")) << e.GetCode() << "; " << log.str();
        EXPECT_TRUE(t->room->Lowered()) << log.str();
        EXPECT_EQ(SeqKind::NumSections(inner), k) << log.str();
        return t->Bytes() != before;
    }

    void ReadOne(ADomain* inner) {
        if (model.empty()) return;
        const auto k = static_cast<int32_t>(Below(static_cast<uint32_t>(model.size())));
        log << "read " << k << "; ";
        SeqKind::SetSection(inner, k);
        APortable* pair = nullptr;
        const XError e = ovtest::Caught([&] { pair = inner->CopyOut(); });
        if (e.GetCode()) {
            EXPECT_TRUE(e.FindCode("DISK_FULL") && t->room->Lowered()) << e.GetCode() << "; " << log.str();
            return;
        }
        EXPECT_EQ(static_cast<QNode*>(pair)->value, model[static_cast<size_t>(k)]) << log.str();
        Free(pair);
    }

    SeqDocInSection* t;
    const SeqKind& kind;
    std::mt19937 rng;
    std::vector<int32_t> model;
    std::ostringstream log;
};

// The seeds: OVCORE_TEST_SEED replays one; OVCORE_TEST_SEEDS=<count> runs that
// many from it; otherwise a few.
TEST_F(SeqDocInSection, ARandomWalkWithTheDiskFillingKeepsWhatWasStored) {
    const uint32_t first = ovtest::TestSeed();
    const char* many = std::getenv("OVCORE_TEST_SEEDS");
    const int count = many ? std::max(1, std::atoi(many)) : 3;
    room.emplace();
    for (int n = 0; n < count && !HasFailure(); ++n) {
        const uint32_t seed = first + static_cast<uint32_t>(n);
        for (const SeqKind& kind : kSeqKinds) {
            SCOPED_TRACE(testing::Message()
                         << kind.name << ", seed " << seed << " (OVCORE_TEST_SEED=" << seed << ")");
            SeqNestWalk(this, kind, seed).Run(12);
            room->Lift();
            OVCloseAllFiles();
        }
    }
}

}  // namespace OVTEST_FILE
}  // namespace
