// Every save of stored data the documents, the registry, the translation
// tables, the event log and the console make, run under each disk failure
// at each step until it succeeds: a failed save says so (raises, or answers
// false where the call answers) and what was stored before reads back whole;
// a save that succeeds leaves the whole change. The failures are one failing
// call (ScopedFileFault) and a disk that is full from one write on (no file
// may grow any more; a write is cut at the file's end, as the host cuts it).
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

#include <editline/readline.h>
#include <gtest/gtest.h>

#include "ovcore/filesys/ADirLocator.h"
#include "ovcore/filesys/AFileLocator.h"
#include "ovcore/filesys/CoreWinFileLocator.h"
#include "ovcore/filesys/DiskRtns.h"
#include "ovcore/filesys/LogFile.h"
#include "ovcore/filesys/internal/FilesysTesting.h"
#include "ovcore/object/ObjectOwner.h"
#include "ovcore/objsys/AIFFDoc.h"
#include "ovcore/objsys/AObjDoc.h"
#include "ovcore/objsys/ASeqDomain.h"
#include "ovcore/objsys/ASeqObjDoc.h"
#include "ovcore/objsys/PClassRegistry.h"
#include "ovcore/os/OvRegistryKey.h"
#include "ovcore/platform/Files.h"
#include "ovcore/quelt/UnitTest.h"
#include "ovcore/quelt/internal/QueltTesting.h"
#include "ovcore/text/OvTranslationTable.h"

#include "ConsoleTestSupport.h"
#include "FileFaults.h"
#include "Node.h"
#include "TestSupport.h"
#include "console/ConsoleHost.h"

namespace fs = std::filesystem;
namespace pf = ovcore::platform;

namespace {
namespace OVTEST_FILE {

using QNode = ovtest::GraphNode<0x534E4F44>;        // 'SNOD'
using TNode = ovtest::TreeNode<0x544E4F44, false>;  // 'TNOD': an IFF document's, without a class mark

// ---- a full disk -------------------------------------------------------------

// From the n-th write on no file grows: a write is cut at the file's end
// and one that can add nothing fails with `error`.
struct FullDisk {
    static inline int32_t from = 0;
    static inline int32_t count = 0;
    static inline int error = ENOSPC;

    static const pf::FileSyscalls& Host() { return pf::FileSyscallsProvider().Host(); }

    // How many of size bytes at offset fit in the file of fd; -1 when none does.
    static long Fits(int fd, size_t size, int64_t offset) {
        if (++count < from) return static_cast<long>(size);
        pf::HostStat st;
        if (Host().fstat(fd, &st) != 0) return static_cast<long>(size);
        const int64_t room = static_cast<int64_t>(st.size) - offset;
        if (room <= 0 && size > 0) return -1;
        return static_cast<long>(std::min<int64_t>(room, static_cast<int64_t>(size)));
    }
    static long Write(int fd, const void* buffer, size_t size) {
        const int64_t at = Host().lseek(fd, 0, SEEK_CUR);
        const long fits = Fits(fd, size, at < 0 ? 0 : at);
        if (fits < 0) {
            errno = error;
            return -1;
        }
        return Host().write(fd, buffer, static_cast<size_t>(fits));
    }
    static long Pwrite(int fd, const void* buffer, size_t size, int64_t offset) {
        const long fits = Fits(fd, size, offset);
        if (fits < 0) {
            errno = error;
            return -1;
        }
        return Host().pwrite(fd, buffer, static_cast<size_t>(fits), offset);
    }
    static pf::FileSyscalls Table() {
        pf::FileSyscalls table = Host();
        table.write = Write;
        table.pwrite = Pwrite;
        return table;
    }
};

class ScopedFullDisk {
public:
    ScopedFullDisk(int32_t from, int error) {
        FullDisk::from = from;
        FullDisk::count = 0;
        FullDisk::error = error;
    }

private:
    const pf::FileSyscalls table_ = FullDisk::Table();
    pf::ScopedProvider<pf::FileSyscalls> installed_{pf::FileSyscallsProvider(), table_};
};

// ---- the failures ------------------------------------------------------------

struct Failure {
    const char* name;
    uint32_t mask;  // 0: the disk is full from the n-th write on
    int error;
    bool shortWrite = false;
};

const Failure kFailures[] = {
    {"a write, disk full", ovtest::kFileOpWrite, ENOSPC},
    {"a write cut short, file too big", ovtest::kFileOpWrite, EFBIG, true},
    {"a write, I/O error", ovtest::kFileOpWrite, EIO},
    {"a read, seek or close, I/O error", ovtest::kFileOpRead | ovtest::kFileOpSeek | ovtest::kFileOpClose,
     EIO},
    {"a truncate or sync, I/O error", ovtest::kFileOpTruncate | ovtest::kFileOpSync, EIO},
    {"an open, no descriptor left", ovtest::kFileOpOpen, EMFILE},
    {"a rename, delete or stat, disk full", ovtest::kFileOpPath, ENOSPC},
    {"the disk full from a write on", 0, ENOSPC},
    {"the file size limit from a write on", 0, EFBIG},
};

// ---- the saves -----------------------------------------------------------------

// One save: `setup` stores the data as it was, `save` makes the change
// (raising, or answering false, when it fails) and `state` reads the stored
// data back as text.
struct Save {
    const char* name;
    std::function<void()> setup;
    std::function<bool()> save;
    std::function<std::string()> state;
    // A save into a new place: there is nothing before to keep, and what a
    // failure leaves is not looked at (only that it says so).
    bool intoNewPlace = false;
    // A save that answers nothing (the event log): the stored data alone
    // says whether it was made, and it is the one or the other, whole.
    bool answersNothing = false;
    // The sequential kinds rewrite their directory through the caller's
    // stream once a write failed: on a disk that stays full, only a stream
    // that lets go of the bytes its failed flush could not write lets them
    // (the rows run where the file stream does).
    bool needsStreamToLetGo = false;
    // A save whose failure may leave more than was there, the old data whole
    // at its start (a section the host wrote part of is entered as far as
    // it got).
    bool mayAddPart = false;
    // A save that replaces part of what was there (a section rewritten,
    // which drops the sections after it): a failure keeps this much, whole.
    const char* keeps = nullptr;
};

// A node and the node it refers to: of the tree kind for an IFF document.
APortable* Pair(int32_t value, bool tree = false) {
    if (tree) return TNode::New(value, TNode::New(value + 1));
    return QNode::New(value, QNode::New(value + 1));
}

int32_t ValueOf(APortable* node) {
    return node->GetClassID() == static_cast<int32_t>(TNode::kID) ? static_cast<TNode*>(node)->value
                                                                  : static_cast<QNode*>(node)->value;
}

void Free(APortable* root) {
    if (!root) return;
    APortable* next = root->GetClassID() == static_cast<int32_t>(TNode::kID) ? static_cast<TNode*>(root)->a
                                                                             : static_cast<QNode*>(root)->a;
    Free(next);
    root->Dispose();
}

class SavesUnderFaults : public ::testing::Test {
protected:
    void SetUp() override {
        // The library as a fresh console brings it up (the call log needs
        // the language).
        consoletest::ForgetTheConsole();
        ovconsole::BringUp();
        if (!ADomain::IsRegistered(AObjDoc::kDomainKey)) AObjDoc::InitClass();
        if (!ADomain::IsRegistered(AIFFDoc::kDomainKey)) AIFFDoc::InitClass();
        if (!ADomain::IsRegistered(ASeqObjDoc::kSeqDomainKey)) ASeqObjDoc::InitClass();
        if (!ADomain::IsRegistered(ASeqDomain::kDomainKey)) ASeqDomain::InitClass();
        PClassAdd(static_cast<int32_t>(QNode::kID), "SavesNode", QNode::RegNew);
        PClassAdd(static_cast<int32_t>(TNode::kID), "SavesTreeNode", TNode::RegNew);
        SetDefaultFileCreator(0x4F565452);
        ADirLocator::SetManufacturer(nullptr);
        AFileLocator::SetManufacturer(nullptr);
        pf::ResetDriveMapForTesting();
        root_ = ovtest::TestDir() + "/drive";
        fs::create_directories(root_);
        pf::MapDrive('D', root_);
        SetRegistryRoot((ovtest::TestDir() + "/registry").c_str());
    }
    void TearDown() override {
        if (callLog_) {
            (void)ovconsole::RunLine("LogCalls off");
            fs::remove(CallLogPath());
        }
        eventLog_.reset();
        UnitTestBase::CloseLog();
        SetRegistryRoot(nullptr);
        OVCloseAllFiles();
        pf::ResetDriveMapForTesting();
    }

    std::string Host(const char* name) const { return root_ + "/" + name; }

    static AStream* OpenStream(const char* name, bool create) {
        ovcore::ObjectOwner<CoreWinFileLocator> loc(CoreWinFileLocator::New("D:\\", name));
        return loc->OpenStream(create ? kDiskPermReadWrite | kDiskPermCreate : kDiskPermReadWrite, 0);
    }

    // The values of the pairs of every section (or of the one graph) of the
    // document in name, or why it cannot be read.
    static std::string Values(const char* name) {
        std::string text;
        const XError e = ovtest::Caught([&] {
            ovcore::ObjectOwner<ADomain> d(ADomain::OpenFromStream(OpenStream(name, false), 1));
            auto read = [&] {
                APortable* pair = d->CopyOut();
                text += std::to_string(ValueOf(pair)) + " ";
                Free(pair);
            };
            if (auto* seq = dynamic_cast<ASeqObjDoc*>(d.Get())) {
                while (seq->GetSection() < seq->NumSections()) read();
            } else if (auto* seqd = dynamic_cast<ASeqDomain*>(d.Get())) {
                while (seqd->GetSection() < seqd->NumSections()) read();
            } else {
                read();
            }
        });
        return e.GetCode() ? std::string("unreadable: ") + e.GetCode() : text;
    }

    // The pair values of the sections of the sequential domain in name up
    // to the first that is no document, then the lengths of the rest.
    static std::string Sections(const char* name) {
        std::string text;
        const XError e = ovtest::Caught([&] {
            ovcore::ObjectOwner<ADomain> d(ADomain::OpenFromStream(OpenStream(name, false), 1));
            auto* seq = static_cast<ASeqDomain*>(d.Get());
            bool documents = true;
            while (seq->GetSection() < seq->NumSections()) {
                if (documents) {
                    const int32_t at = seq->GetSection();
                    APortable* pair = nullptr;
                    if (!ovtest::Caught([&] { pair = d->CopyOut(); }).GetCode()) {
                        text += std::to_string(ValueOf(pair)) + " ";
                        Free(pair);
                        continue;
                    }
                    documents = false;
                    seq->SetSection(at);
                }
                ovcore::ObjectOwner<AStream> section(seq->OpenSection(1));
                text += ovtest::Cat({"[", std::to_string(section->GetLength()), " bytes] "});
            }
        });
        return e.GetCode() ? std::string("unreadable: ") + e.GetCode() : text;
    }

    // Whether a file stream whose flush failed on a full disk moves again,
    // giving up the bytes it could not write (else every later write of the
    // stream fails, and no document on it can write its directory back).
    bool FileStreamLetsGoOfAFailedFlush() const {
        ovcore::ObjectOwner<AStream> s(OpenStream("letgo", true));
        s->SetSeqBuf(4096, 0);
        const std::string bytes(100, 'x');
        s->WriteBytes("bytes", bytes.data(), static_cast<int32_t>(bytes.size()));
        bool letsGo = false;
        {
            ScopedFullDisk full(1, ENOSPC);
            if (!ovtest::Caught([&] { s->Flush(); }).GetCode()) return true;
            letsGo = !ovtest::Caught([&] { s->SetPosition(0); }).GetCode();
        }
        if (!letsGo) (void)ovtest::Caught([&] { s->SetSeqBuf(0, 0); });  // written now that there is room
        return letsGo;
    }

    // A save of a pair of value into the document d (on the file name): a
    // copy's failure carries the copy's own level.
    static bool CopyInto(ADomain* d, int32_t value, bool copyLevel = true) {
        ovcore::ObjectOwner<ADomain> doc(d);
        APortable* pair = Pair(value, dynamic_cast<AIFFDoc*>(d) != nullptr);
        const XError e = ovtest::Caught([&] { doc->CopyIn(pair); });
        Free(pair);
        if (e.GetCode()) {
            // The sequential kinds pass their directory's errors on as they come.
            if (copyLevel) {
                EXPECT_TRUE(e.FindCode("DOMAIN_COPYIN_FAILED")) << e.GetCode();
            }
            xraisexerror(e);
        }
        doc.Reset();  // closes the file: its last bytes
        return true;
    }

    static void MakeSeq(const char* name, bool domain) {
        AStream* s = OpenStream(name, true);
        ovcore::ObjectOwner<ADomain> d(
            domain ? static_cast<ADomain*>(ASeqDomain::New(s, 1, AObjDoc::New(nullptr, 0, 0)))
                   : static_cast<ADomain*>(ASeqObjDoc::New(s, 1)));
        for (int32_t v : {1, 3}) {
            APortable* pair = Pair(v);
            d->CopyIn(pair);
            Free(pair);
        }
    }

    // Writes a pair of value as section k (from 0) of the document in name.
    static bool RewriteSeq(const char* name, int32_t k, int32_t value) {
        ADomain* d = ADomain::OpenFromStream(OpenStream(name, false), 1);
        if (auto* seq = dynamic_cast<ASeqObjDoc*>(d)) seq->SetSection(k);
        if (auto* seqd = dynamic_cast<ASeqDomain*>(d)) seqd->SetSection(k);
        return CopyInto(d, value, false);
    }

    static bool AppendSeq(const char* name, int32_t value) {
        ADomain* d = ADomain::OpenFromStream(OpenStream(name, false), 1);
        if (auto* seq = dynamic_cast<ASeqObjDoc*>(d)) seq->SetSection(seq->NumSections());
        if (auto* seqd = dynamic_cast<ASeqDomain*>(d)) seqd->SetSection(seqd->NumSections());
        return CopyInto(d, value, false);
    }

    std::vector<Save> Saves() {
        const auto file = [this](const char* name) {
            return [this, name] { return ovtest::ReadFile(Host(name)); };
        };
        const auto values = [](const char* name) { return [name] { return Values(name); }; };
        return {
            {"object document", [this] { fs::remove(Host("obj")); },
             [] { return CopyInto(AObjDoc::New(OpenStream("obj", true), 1, 0x54455354), 9); }, values("obj"),
             true},
            {"IFF document", [this] { fs::remove(Host("iff")); },
             [] { return CopyInto(AIFFDoc::New(OpenStream("iff", true), 1), 9); }, values("iff"), true},
            {"sequential object document, new", [this] { fs::remove(Host("newseqobj")); },
             [] { return CopyInto(ASeqObjDoc::New(OpenStream("newseqobj", true), 1), 9, false); },
             values("newseqobj"), true},
            {"sequential domain, new", [this] { fs::remove(Host("newseqdom")); },
             [] {
                 // The file first: a default domain made before an open that fails would be no one's.
                 AStream* s = OpenStream("newseqdom", true);
                 return CopyInto(ASeqDomain::New(s, 1, AObjDoc::New(nullptr, 0, 0)), 9, false);
             },
             values("newseqdom"), true},
            {"sequential object document, a section appended", [] { MakeSeq("seqobj", false); },
             [] { return AppendSeq("seqobj", 9); }, values("seqobj"), false, false, true},
            {"sequential domain, a section appended", [] { MakeSeq("seqdom", true); },
             [] { return AppendSeq("seqdom", 9); }, values("seqdom"), false, false, true},
            {"sequential object document, its second section rewritten", [] { MakeSeq("seqobjre", false); },
             [] { return RewriteSeq("seqobjre", 1, 9); }, values("seqobjre"), false, false, true, false,
             "1 "},
            {"sequential domain, its second section rewritten", [] { MakeSeq("seqdomre", true); },
             [] { return RewriteSeq("seqdomre", 1, 9); }, values("seqdomre"), false, false, true, false,
             "1 "},
            {"sequential domain, a section the host writes", [] { MakeSeq("seqhost", true); },
             [] {
                 ovcore::ObjectOwner<ADomain> d(ADomain::OpenFromStream(OpenStream("seqhost", false), 1));
                 auto* seq = static_cast<ASeqDomain*>(d.Get());
                 seq->SetSection(seq->NumSections());
                 ovcore::ObjectOwner<AStream> section(seq->NewSection());
                 const std::string bytes(3000, 'h');
                 section->WriteBytes("host", bytes.data(), static_cast<int32_t>(bytes.size()));
                 section.Reset();  // closing it enters it in the directory
                 d.Reset();
                 return true;
             },
             [] { return Sections("seqhost"); }, false, false, true, true},
            {"translation table",
             [] {
                 OvTranslationTable old;
                 old.FindString("old text");
                 ovcore::ObjectOwner<CoreWinFileLocator> loc(CoreWinFileLocator::New("D:\\", "strings.tdf"));
                 old.SaveFile(loc.Get());
             },
             [] {
                 OvTranslationTable next;
                 for (int i = 0; i < 5; ++i) next.FindString(("new " + std::to_string(i)).c_str());
                 ovcore::ObjectOwner<CoreWinFileLocator> loc(CoreWinFileLocator::New("D:\\", "strings.tdf"));
                 next.SaveFile(loc.Get());
                 return true;
             },
             file("strings.tdf")},
            {"registry value",
             [] {
                 OvRegKeyPtr key(kRegKeyCurrentUser, "Saves\\Settings");
                 ASSERT_TRUE(key->SetStringValue("Name", kRegString, const_cast<char*>("old value")));
             },
             [] {
                 OvRegKeyPtr key(kRegKeyCurrentUser, "Saves\\Settings");
                 return key->SetStringValue("Name", kRegString, const_cast<char*>("the new value"));
             },
             [] {
                 OvRegKeyPtr key(kRegKeyCurrentUser, "Saves\\Settings");
                 char text[64] = "";
                 return key->GetStringValue("Name", text, sizeof text) ? std::string(text) : "unreadable";
             }},
            {"event log entry",
             [this] {
                 eventLog_.reset();
                 fs::create_directories(ovtest::TestDir() + "/reports");
                 ASSERT_TRUE(ovtest::WriteFile(ovtest::TestDir() + "/reports/EVENTLOG.LOG",
                                               "20260101000000 Startup    old line\n"));
                 eventLog_.emplace();
             },
             [] {
                 LogFile::WriteLog("Saved", "a line that must be whole or absent");
                 return true;  // answers nothing: the log shows what became of it
             },
             [this] {
                 // The line without its time stamp, which changes.
                 std::string text = eventLog_->Text();
                 const size_t at = text.find("Saved");
                 return at == std::string::npos ? text
                                                : text.substr(0, text.rfind('\n', at) + 1) + text.substr(at);
             },
             false, true},
            {"call log entry",
             [this] {
                 callLog_ = true;
                 ASSERT_TRUE(ovconsole::RunLine("LogCalls off"));
                 fs::remove(CallLogPath());
                 ASSERT_TRUE(ovconsole::RunLine("LogCalls " + CallLogName()));
                 ASSERT_TRUE(ovconsole::RunLine("ExecScriptFile \"first.qlt\""));  // logs its parameter
             },
             [] { return ovconsole::RunLine("ExecScriptFile \"second.qlt\""); },
             [] { return ovtest::ReadFile(CallLogPath()); }},
            {"unit test log line",
             [] {
                 UnitTestBase::CloseLog();
                 fs::remove(ovtest::TestDir() + "/saves.log");
                 ASSERT_NE(UnitTestBase::LogOn("saves", "LogFiles", 4), nullptr);
                 UnitTestBase::AddComment(9, "first line\n");  // past the verbosity: to the log alone
             },
             [] {
                 UnitTestBase::AddComment(9, "second line\n");  // raises when not logged
                 return true;
             },
             [] { return ovtest::ReadFile(ovtest::TestDir() + "/saves.log"); }},
            {"console history",
             [this] {
                 using_history();
                 clear_history();
                 for (int i = 0; i < 50; ++i) add_history(("put " + std::to_string(i)).c_str());
                 ASSERT_TRUE(ovconsole::SaveHistory(Host("history")));
                 add_history("put 50");
             },
             [this] { return ovconsole::SaveHistory(Host("history")); }, file("history")},
        };
    }

    static std::string CallLogName() { return "savescalls" + std::to_string(getpid()); }
    static std::string CallLogPath() {
        const char* tmp = std::getenv("TMPDIR");
        return (fs::path(tmp && *tmp ? tmp : "/tmp") / CallLogName()).string();
    }

    std::string root_;
    std::optional<ovtest::EventLogInTestDir> eventLog_;
    bool callLog_ = false;
};

// A document whose save failed on a full disk (the writer's last flush, then
// its clean-up's flush again) says so with the copy's own level, frees the
// writer's table and buffer, and saves again once there is room.
TEST_F(SavesUnderFaults, AFailedDocumentSaveLeavesNothingBehindForTheNext) {
    for (const bool iff : {false, true}) {
        SCOPED_TRACE(iff ? "IFF document" : "object document");
        const char* name = iff ? "again.iff" : "again.obj";
        APortable* pair = Pair(5, iff);
        const ovtest::MemCounts before = ovtest::MemNow();
        {
            AStream* s = OpenStream(name, true);
            ovcore::ObjectOwner<ADomain> doc(iff ? static_cast<ADomain*>(AIFFDoc::New(s, 1))
                                                 : static_cast<ADomain*>(AObjDoc::New(s, 1, 0x54455354)));
            XError e;
            {
                ScopedFullDisk full(1, ENOSPC);
                e = ovtest::Caught([&] { doc->CopyIn(pair); });
            }
            ASSERT_NE(e.GetCode(), nullptr);
            EXPECT_STREQ(e.GetCode(), "DOMAIN_COPYIN_FAILED");
            EXPECT_TRUE(e.FindCode("DISK_FULL"));
            doc->CopyIn(pair);
        }
        EXPECT_EQ(ovtest::MemNow(), before);  // the first copy's table and buffer too
        Free(pair);
        EXPECT_EQ(Values(name), "5 ");
    }
}

// The rows of Saves(), by name.
const char* const kSaveNames[] = {
    "ObjectDocument",  "IFFDocument",      "SeqObjDocNew",     "SeqDomainNew",        "SeqObjDocAppend",
    "SeqDomainAppend", "SeqObjDocRewrite", "SeqDomainRewrite", "SectionStreamAppend", "TranslationTable",
    "RegistryValue",   "EventLogEntry",    "CallLogEntry",     "UnitTestLogLine",     "ConsoleHistory"};

class EverySave : public SavesUnderFaults, public ::testing::WithParamInterface<int> {};

// Runs save once under failure at step n; answers whether it saved, having
// checked what it left against the data before and after.
bool SaveUnder(const Save& save, const Failure& failure, int32_t n, const std::string& before,
               const std::string& after) {
    SCOPED_TRACE(testing::Message() << "step " << n);
    save.setup();
    const int32_t openFiles = OVOpenFileEntryCountForTesting();
    bool saved = false;
    XError e;
    {
        std::optional<ovtest::ScopedFileFault> fault;
        std::optional<ScopedFullDisk> full;
        if (failure.mask)
            fault.emplace(failure.mask, n, failure.error, failure.shortWrite);
        else
            full.emplace(n, failure.error);
        e = ovtest::Caught([&] { saved = save.save(); });
    }
    EXPECT_EQ(OVOpenFileEntryCountForTesting(), openFiles);
    saved = saved && !e.GetCode();
    if (saved && !save.answersNothing) {
        EXPECT_EQ(save.state(), after);
        return true;
    }
    if (save.intoNewPlace) return saved;
    // What was there reads back whole; the change may be whole too when only
    // a step after it failed (a close), and a save that answers nothing is
    // told by what it left.
    const std::string now = save.state();
    if (save.mayAddPart) {
        EXPECT_EQ(now.substr(0, before.size()), before) << now;
    } else {
        EXPECT_TRUE(now == before || now == after || (save.keeps && now == save.keeps)) << now;
    }
    return save.answersNothing ? now == after : saved;
}

TEST_P(EverySave, FailedKeepsWhatWasStoredAndSucceededKeepsAll) {
    const std::vector<Save> saves = Saves();
    ASSERT_EQ(saves.size(), std::size(kSaveNames));
    const Save& save = saves[static_cast<size_t>(GetParam())];
    // The change as it is without failures, and how many steps it takes.
    save.setup();
    const std::string before = save.state();
    int32_t steps = 0;
    {
        ovtest::ScopedFileFault counted(ovtest::kFileOpAll);
        ASSERT_TRUE(save.save());
        steps = counted.Count();
    }
    const std::string after = save.state();
    ASSERT_NE(before, after);
    for (const Failure& failure : kFailures) {
        SCOPED_TRACE(failure.name);
        // The file stream may hold on to those bytes.
        if (save.needsStreamToLetGo && !failure.mask && !FileStreamLetsGoOfAFailedFlush()) continue;
        bool saved = false;
        for (int32_t n = 1; n <= steps + 1 && !saved; ++n) saved = SaveUnder(save, failure, n, before, after);
        EXPECT_TRUE(saved) << "never succeeded";
    }
}

INSTANTIATE_TEST_SUITE_P(Saves, EverySave, ::testing::Range(0, static_cast<int>(std::size(kSaveNames))),
                         [](const ::testing::TestParamInfo<int>& info) { return kSaveNames[info.param]; });

}  // namespace OVTEST_FILE
}  // namespace
