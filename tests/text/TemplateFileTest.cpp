/*
 * Exercises the reading of template text from single bytes up to a folder of files: bytes become
 * tokens, the tokens of a line become a list, and a folder's files become numbered entries that
 * can be opened for reading. Two helpers drain a reader into plain strings so that expected
 * results can be written as vectors. The folder tests write real files first, then open the folder
 * through a mapped drive. Readers and template files are released through Dispose, and lists
 * through DisposeAll.
 */
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ovcore/filesys/ADirLocator.h"
#include "ovcore/filesys/AFileLocator.h"
#include "ovcore/filesys/DiskRtns.h"
#include "ovcore/filesys/internal/FilesysTesting.h"
#include "ovcore/lists/AList.h"
#include "ovcore/objsys/AObjDoc.h"
#include "ovcore/platform/Files.h"
#include "ovcore/platform/LastError.h"
#include "ovcore/stream/AMemStream.h"
#include "ovcore/text/TemplateFile.h"

#include "FileFaults.h"
#include "TestSupport.h"

namespace {
namespace OVTEST_FILE {

// Lets unique_ptr release these objects through Dispose instead of delete, also when an ASSERT
// leaves a test early.
struct ObjectDisposer {
    void operator()(AObject* object) const { object->Dispose(); }
};
using ReaderPtr = std::unique_ptr<TemplateFileReader, ObjectDisposer>;

// The byte count is passed along, so a NUL inside text is data and does not end it.
ReaderPtr ReaderOver(const std::string& text) {
    const std::vector<uint8_t> bytes(text.begin(), text.end());
    return ReaderPtr(new TemplateFileReader(ovtest::StreamOver(bytes), static_cast<int32_t>(bytes.size())));
}

// Every result of ReadNextToken until the end of the data: tokens as they
// are, "<EOL>" for an end of line.
std::vector<std::string> Tokens(const std::string& text, uint16_t size = 100) {
    ReaderPtr reader = ReaderOver(text);
    std::vector<std::string> out;
    // The size includes the closing NUL: 100 leaves room for 99 characters.
    std::vector<char> buf(size);
    // The guard turns a reader that never reaches the end into a failed comparison instead of a
    // hang; it also cuts results off after 1000 entries.
    for (int guard = 0; guard < 1000; ++guard) {
        const TR_Result_t r = reader->ReadNextToken(buf.data(), size);
        if (r == kTREndOfData) break;
        out.push_back(r == kTRToken ? std::string(buf.data()) : "<EOL>");
    }
    return out;
}

// The lists ReadNextParameter answers, "null" for none, until it has
// answered null three times in a row.
std::vector<std::string> Parameters(const std::string& text) {
    ReaderPtr reader = ReaderOver(text);
    std::vector<std::string> out;
    // One null does not mean the end, because END and the line end after it answer null too.
    // "END\nx y\n" gives null, null and then a list, which sets the count back to 0.
    for (int nulls = 0; nulls < 3;) {
        AList* list = reader->ReadNextParameter();
        if (!list) {
            out.push_back("null");
            ++nulls;
            continue;
        }
        nulls = 0;
        std::string joined;
        // List items are numbered from 1, so the last one is GetNumItems() itself.
        for (int32_t i = 1; i <= list->GetNumItems(); ++i)
            joined += ovtest::Cat({i > 1 ? "|" : "", static_cast<SimpleString*>(list->NthItem(i))->Text()});
        out.push_back(joined);
        list->DisposeAll();
    }
    return out;
}

class TemplateFileTest : public ::testing::Test {
protected:
    void SetUp() override { ovtest::BringUpMemory(); }
};

TEST_F(TemplateFileTest, Tokenizer) {
    using V = std::vector<std::string>;
    // A quote or a comment counts only at the start of a token: x"y z" splits at the space and
    // a//b stays whole. Blank and comment lines add no further line end. An unescaped line break
    // closes an open quote and is still reported. In "b\r\n" the LF follows the CR, so the line
    // end is reported; in "b\n" nothing follows, so it is not. After a comment even a final line
    // break is reported, as the first case shows.
    struct Case {
        const char* text;
        V tokens;
    } cases[] = {
        {"alpha beta // note\n", V{"alpha", "beta", "<EOL>"}},
        {"\"two words\" x", V{"two words", "x"}},
        {"\"a \\\"b\\\"\"", V{"a \"b\""}},
        {"x\"y z\"", V{"x\"y", "z\""}},
        {"\"\"", V{""}},
        {"a / b", V{"a", "/", "b"}},
        {"/x", V{"/x"}},
        {"a//b", V{"a//b"}},
        {"a /\nb", V{"a", "/", "<EOL>", "b"}},
        {"a\r\nb\r\n", V{"a", "<EOL>", "b", "<EOL>"}},  // CR LF is one line end
        {"a\r\nb\n", V{"a", "<EOL>", "b"}},             // a line end that ends the data is not reported
        {"a\n\n  \n// only a comment\nb\n", V{"a", "<EOL>", "b"}},
        {"last", V{"last"}},
        {"\"open quote", V{"open quote"}},
        {"\"esc\\", V{"esc"}},
        {"\"a\\\nb\"", V{"a\nb"}},  // a backslash keeps even a line break
        {"\"broken\nx", V{"broken", "<EOL>", "x"}},
        {"/", V{"/"}},
        {"//", V{}},
        {"", V{}},
        {"\t a \t", V{"a"}},
    };
    for (const Case& c : cases) EXPECT_EQ(Tokens(c.text), c.tokens) << c.text;
}

TEST_F(TemplateFileTest, LongTokensAreCut) {
    const std::string long150(150, 'q');
    // The 51 characters that do not fit are dropped rather than handed out as a second token, so
    // "b" comes next.
    EXPECT_EQ(Tokens(long150 + " b"), (std::vector<std::string>{std::string(99, 'q'), "b"}));
    EXPECT_EQ(Tokens("\"" + long150 + "\" b"), (std::vector<std::string>{std::string(99, 'q'), "b"}));
    EXPECT_EQ(Tokens("abcdef", 4), std::vector<std::string>{"abc"});
    // The slash counts towards the limit: size 3 holds "/", "a" and the NUL.
    EXPECT_EQ(Tokens("/abc", 3), std::vector<std::string>{"/a"});
    EXPECT_EQ(Parameters(long150), (std::vector<std::string>{std::string(99, 'q'), "null", "null", "null"}));
}

// Arbitrary bytes always reach the end of the data, each call moving on.
TEST_F(TemplateFileTest, ArbitraryBytesEndInEndOfData) {
    std::mt19937 random(ovtest::TestSeed());
    // Characters that steer the reader, the letters of END, a NUL and 0xFF. About three in four
    // characters are drawn from here, the rest from the whole byte range.
    const char alphabet[] = {' ', '\t', '\r', '\n', '"', '\\', '/', 'E', 'N', 'D', 'a', '\0', '\xFF'};
    for (int round = 0; round < 300; ++round) {
        std::string text(random() % 300, ' ');
        for (char& c : text)
            c = random() % 4 ? alphabet[random() % sizeof alphabet] : static_cast<char>(random());
        ReaderPtr reader = ReaderOver(text);
        // Zeroed so that strlen below has a terminated string even if the first result is a line
        // end that leaves the buffer alone.
        char buf[8] = {};
        size_t calls = 0;
        while (reader->ReadNextToken(buf, sizeof buf) != kTREndOfData) {
            ASSERT_LE(std::strlen(buf), 7u);
            // Allows roughly a token and a line end for each byte. A reader that stops moving on
            // breaks this bound instead of looping forever.
            ASSERT_LT(++calls, 2 * text.size() + 2) << text;
        }
        ReaderPtr lists = ReaderOver(text);
        // One call per byte and two more must use up the data; the call after the loop then has to
        // answer null.
        for (size_t n = 0; n < text.size() + 2; ++n)
            if (AList* list = lists->ReadNextParameter()) list->DisposeAll();
        EXPECT_EQ(lists->ReadNextParameter(), nullptr);
    }
}

TEST_F(TemplateFileTest, ParametersAndEnd) {
    using V = std::vector<std::string>;
    // END inside a line closes the list before it and is not an item itself; "b" starts a new
    // list.
    EXPECT_EQ(Parameters("a END b\n"), (V{"a", "b", "null", "null", "null"}));
    // END at the start of a line costs two nulls, one for the word and one for its line end.
    EXPECT_EQ(Parameters("END\nx y\n"), (V{"null", "null", "x|y", "null", "null", "null"}));
    EXPECT_EQ(Parameters("one two\n\n// c\nthree\n"), (V{"one|two", "three", "null", "null", "null"}));
    EXPECT_EQ(Parameters(""), (V{"null", "null", "null"}));
}

// A line of 65,536 tokens still ends: its count does not wrap to "no tokens",
// which would pass over the line end and join the next line to it.
TEST_F(TemplateFileTest, ALineOfMoreTokensThanTheCountHoldsStillEnds) {
    std::string text;
    // 65,536 is 2 to the 16th, the first count that a 16-bit counter shows as 0.
    for (int i = 0; i < 65536; ++i) text += "a ";
    ReaderPtr reader = ReaderOver(text + "\nb\n");
    char buf[100];
    int tokens = 0;
    // Declared outside the loop because the result that stopped it is checked afterwards.
    TR_Result_t r;
    while ((r = reader->ReadNextToken(buf, sizeof buf)) == kTRToken && std::string(buf) == "a") ++tokens;
    EXPECT_EQ(tokens, 65536);
    EXPECT_EQ(r, kTREndOfLine);
    EXPECT_EQ(reader->ReadNextToken(buf, sizeof buf), kTRToken);
    EXPECT_STREQ(buf, "b");
}

TEST_F(TemplateFileTest, NameHelpers) {
    char s[] = "my_template_1";
    TemplateFile::ReplaceUnderlinesWithSpaces(s);
    EXPECT_STREQ(s, "my template 1");
    TemplateFile::ReplaceSpacesWithUnderlines(s);
    EXPECT_STREQ(s, "my_template_1");
    // Null is accepted; getting past this call is the whole check.
    TemplateFile::ReplaceSpacesWithUnderlines(nullptr);
    std::string big(40000, ' ');
    TemplateFile::ReplaceSpacesWithUnderlines(big.data());
    // Indexes 0 to 32766 were replaced, so the first space left is at 32767.
    EXPECT_EQ(big.find(' '), 32767u);  // at most 32767 characters are looked at
}

class TemplateFolderTest : public TemplateFileTest {
protected:
    void SetUp() override {
        TemplateFileTest::SetUp();
        root = ovtest::TestDir() + "/templates";
        // A folder with a listed extension: the listing has to tell it from a file by its kind,
        // not its name.
        std::filesystem::create_directories(root + "/sub.txt");
        // T: stands for the test directory, so "T:\\templates" in Open and root name the same
        // folder.
        ovcore::platform::MapDrive('T', ovtest::TestDir());
        ADirLocator::SetManufacturer(nullptr);
        AFileLocator::SetManufacturer(nullptr);
        SetDefaultFileCreator(0x4F564344);  // listings stamp each entry with it
    }
    void TearDown() override { ovcore::platform::MapDrive('T', ""); }
    void Write(const std::string& name, const std::string& text) {
        // Binary mode keeps CR LF as given, and the temporary stream closes at the end of the
        // statement, so the file is complete before a test reads it.
        std::ofstream(root + "/" + name, std::ios::binary) << text;
    }
    // Call this after writing the files. The new template file takes over the folder locator, so
    // it is not released here.
    std::unique_ptr<TemplateFile, ObjectDisposer> Open() {
        ADirLocator* folder = ADirLocator::New();
        folder->Set("T:\\templates", "");
        return std::unique_ptr<TemplateFile, ObjectDisposer>(new TemplateFile(folder));
    }
    std::vector<std::string> EntryNames(TemplateFile& t, uint16_t size = 64) {
        std::vector<std::string> names;
        std::vector<char> buf(size);
        for (uint16_t i = 1; i <= t.GetNumEntries(); ++i) {
            t.GetEntryName(i, buf.data(), size);
            names.emplace_back(buf.data());
        }
        return names;
    }
    std::string root;
};

TEST_F(TemplateFolderTest, ListsTextFilesSorted) {
    for (const char* name :
         {"b.txt", "a.txt", "c.edl", "readme.doc", "Zeta.txt", "alpha.txt", "a.b.txt", "page.HTM"})
        Write(name, "x");
    auto t = Open();
    // Names lose just their last extension, so "a.b.txt" becomes "a.b", and "page.HTM" shows that
    // the extension's case does not matter. "Zeta" comes first because an upper-case Z (0x5A) is a
    // lower byte than "a" (0x61).
    EXPECT_EQ(EntryNames(*t), (std::vector<std::string>{"Zeta", "a.b", "a", "alpha", "b", "c", "page"}))
        << "a name that is a prefix of another compares equal: the later one goes after it";
    uint16_t index = 0;
    EXPECT_TRUE(t->FindEntry("c", &index));
    EXPECT_EQ(index, 6);
    EXPECT_FALSE(t->FindEntry("c.edl", &index));
    EXPECT_FALSE(t->FindEntry("readme", &index));
    EXPECT_FALSE(t->FindEntry("sub", &index));  // a folder is no entry
    char small[3];
    t->GetEntryName(4, small, sizeof small);
    EXPECT_STREQ(small, "al");
}

TEST_F(TemplateFolderTest, EntryNumbersOutsideTheListAreFailedAssertions) {
    Write("only.txt", "x");
    auto t = Open();
    ovtest::RecordingFatal fatal(false);
    // Filled beforehand, so the empty text below proves that the failed call cleared the buffer.
    char buf[16] = "unchanged";
    t->GetEntryName(2, buf, sizeof buf);
    EXPECT_STREQ(buf, "");
    // Entries start at 1, so 0 is out of range, just as 2 is with a single file. Each of the two
    // calls fails one assertion.
    EXPECT_EQ(t->MakeReader(0), nullptr);
    EXPECT_EQ(fatal.Count(), 2u);
    EXPECT_NE(fatal.LastMessage().find("(n <= GetNumEntries()) && (n > 0)"), std::string::npos);
}

TEST_F(TemplateFolderTest, ReaderOnAnEntry) {
    Write("cmd.txt", "SET \"a b\" 3\r\nEND\r\nGO\r\n");
    auto t = Open();
    ASSERT_EQ(t->GetNumEntries(), 1);
    ReaderPtr reader(t->MakeReader(1));
    ASSERT_NE(reader, nullptr);
    AList* first = reader->ReadNextParameter();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->GetNumItems(), 3);
    EXPECT_STREQ(static_cast<SimpleString*>(first->NthItem(2))->Text(), "a b");
    first->DisposeAll();
    EXPECT_EQ(reader->ReadNextParameter(), nullptr);  // END
    EXPECT_EQ(reader->ReadNextParameter(), nullptr);  // the end of END's line
    AList* go = reader->ReadNextParameter();
    ASSERT_NE(go, nullptr);
    EXPECT_STREQ(static_cast<SimpleString*>(go->NthItem(1))->Text(), "GO");
    go->DisposeAll();

    std::filesystem::remove(root + "/cmd.txt");
    // The entry is still listed after its file is gone; the loss shows when the file is opened.
    EXPECT_EQ(ovtest::RaisedCode([&] { t->MakeReader(1); }), "DISK_FILE_NOT_FOUND");
}

// A folder that cannot be read lists nothing, as the directory listing does.
TEST_F(TemplateFolderTest, MissingFolderListsNothing) {
    // The block below ends the template file before memory is counted again, so a locator left
    // behind would show as a difference.
    const ovtest::MemCounts before = ovtest::MemNow();
    {
        ADirLocator* folder = ADirLocator::New();  // the template file disposes of it
        folder->Set("T:\\nowhere", "");
        auto t = std::unique_ptr<TemplateFile, ObjectDisposer>(new TemplateFile(folder));
        EXPECT_EQ(t->GetNumEntries(), 0);
    }
    EXPECT_EQ(ovtest::MemNow(), before);
}

// The reader owns the file's stream: reading, failing and disposing leave no
// open file record behind.
TEST_F(TemplateFolderTest, ReadersCloseTheirFiles) {
    // A starting count, so records already open elsewhere in the process do not disturb the
    // comparison.
    const int32_t openRecords = OVOpenFileEntryCountForTesting();
    Write("one.txt", "A B\r\n");
    Write("empty.txt", "");
    auto t = Open();
    ASSERT_EQ(t->GetNumEntries(), 2);
    for (uint16_t n = 1; n <= 2; ++n) {
        // Released at the end of each round, which is why the second round also sees one record
        // more and not two.
        ReaderPtr reader(t->MakeReader(n));
        ASSERT_NE(reader, nullptr);
        EXPECT_EQ(OVOpenFileEntryCountForTesting(), openRecords + 1);
    }
    EXPECT_EQ(OVOpenFileEntryCountForTesting(), openRecords);
    {
        ovtest::ScopedFileFault fault(ovtest::kFileOpRead, 1, EIO);
        EXPECT_EQ(ovtest::RaisedCode([&] { t->MakeReader(2); }),
                  "DISK_IO_ERROR");  // "one.txt" fails its read
    }
    // The failed MakeReader handed out no reader to dispose of, so it has to close the file
    // itself.
    EXPECT_EQ(OVOpenFileEntryCountForTesting(), openRecords);
}

}  // namespace OVTEST_FILE
}  // namespace
