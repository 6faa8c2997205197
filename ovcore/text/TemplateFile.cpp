/*
 * Lists a folder's text files as a sorted table and reads each one as lines of tokens.
 * TemplateFile copies the matching file names into iEntryTable and turns a 1-based entry number
 * into a TemplateFileReader with a stream of its own. The reader loads the content in its
 * constructor, so later reads only move iCursor through memory. ReadNextParameter builds its list
 * from ReadNextToken, which runs a fresh TokenScan on each call. Only the cursor, iLineTokenCount
 * and iLineEndPending carry over, so calls to either method go on from the same place.
 */
#include "ovcore/text/TemplateFile.h"

#include <cstring>

#include "ovcore/base/ScopeExit.h"
#include "ovcore/filesys/ADirLocator.h"
#include "ovcore/filesys/AFileLocator.h"
#include "ovcore/filesys/DirEntry.h"
#include "ovcore/lists/AList.h"
#include "ovcore/lists/COvList.h"
#include "ovcore/mem/OvHandle.h"
#include "ovcore/mem/OvMemory.h"
#include "ovcore/object/ObjectOwner.h"
#include "ovcore/runtime/Fatal.h"
#include "ovcore/runtime/XError.h"
#include "ovcore/stream/AStream.h"

namespace {

constexpr uint32_t kTextType = static_cast<uint32_t>(OvFourCC("TEXT"));
constexpr size_t kNameScanLimit = 32767;
constexpr uint16_t kTokenBuffer = 100;

bool IsLineEnd(char c) { return c == '\r' || c == '\n'; }
bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// For cleanup while another error is already on its way out: an error from Dispose must not take
// its place.
void DisposeQuietly(AObject* object) {
    if (object) ovcore::detail::RunSuppressed([object] { object->Dispose(); }, nullptr);
}

void ReplaceChar(char* s, char from, char to) {
    if (!s) return;
    for (size_t i = 0; i < kNameScanLimit && s[i]; ++i)
        if (s[i] == from) s[i] = to;
}

}  // namespace

// ---- SimpleString ----

SimpleString::SimpleString(const char* text) {
    if (!text) text = "";
    const size_t n = std::strlen(text);
    iText = static_cast<char*>(OvNewPtr(static_cast<int32_t>(n + 1)));
    std::memcpy(iText, text, n + 1);
}

SimpleString::~SimpleString() {
    if (iText) OvDisposePtr(iText);
}

// ---- TemplateFileReader ----

TemplateFileReader::TemplateFileReader(AStream* stream, int32_t size) : iStream(stream) {
    // With a null stream the three buffer pointers stay null, so ReadNextToken finds the cursor at
    // the end and answers end of data.
    if (!iStream) {
        OV_ASSERT_FAILED("(iStream)!=0");
        return;
    }
    if (size < 0) size = 0;
    // A constructor that raises runs no destructor, so the buffer is freed here.
    ovcore::ScopeExit unmade([this] {  // the stream stays the caller's
        if (iBuffer) OvDisposePtr(iBuffer);
        iBuffer = iBufferEnd = iCursor = nullptr;
        iStream = nullptr;
    });
    iBuffer = static_cast<char*>(OvNewPtr(size));
    iBufferEnd = iBuffer + size;
    iCursor = iBuffer;
    if (size) iStream->ReadBytes("", iBuffer, size);
    unmade.Release();
}

TemplateFileReader::~TemplateFileReader() {
    if (iStream) iStream->Close();
    if (iBuffer) OvDisposePtr(iBuffer);
}

namespace {

// One token read: the states of the tokenizer, each a small step. A step
// answers kGoOn to read the next character, else the result of the read.
struct TokenScan {
    static constexpr int kGoOn = -1;
    enum State { kBetween, kSlash, kComment, kToken, kQuoted, kEscaped };

    char* buf;
    int limit;
    // References to the reader's own fields: a line can span many calls, while the scan itself
    // lives for one.
    uint16_t& count;
    unsigned char& pending;
    int n = 0;
    State state = kBetween;

    void Append(char c) {
        if (n < limit) buf[n++] = c;  // a longer token loses its tail
    }
    int EndToken() {
        buf[n] = 0;
        return kTRToken;
    }
    // A token ended by c: counted, with the line end kept for the next call.
    int EndCountedToken(char c) {
        // The count says only whether the line had tokens: it stops at its
        // top rather than wrap to 0, which would pass over the line's end.
        if (count != UINT16_MAX) ++count;
        // The cursor is already past c, so without this mark the line end would be lost once the
        // token is returned.
        if (IsLineEnd(c)) pending = 1;
        return EndToken();
    }
    // A line end between tokens: reported when the line had tokens.
    int LineEnd() {
        // Passes over empty and comment-only lines, and the second half of a "\r\n". For "a\r\n"
        // followed by more text, '\r' ends the token, the next call reports the line and sets the
        // count to 0, and '\n' then arrives here with nothing to report.
        if (count == 0) return kGoOn;
        count = 0;
        return kTREndOfLine;
    }
    int Between(char c) {
        if (c == '/') {
            state = kSlash;
        } else if (IsLineEnd(c)) {
            return LineEnd();
        } else if (c == '"') {
            n = 0;
            state = kQuoted;
        } else if (!IsBlank(c)) {
            // Needs no limit check: n is still 0 here and limit is at least 1, since ReadNextToken
            // refuses a size below 2.
            buf[n++] = c;
            state = kToken;
        }
        return kGoOn;
    }
    int Slash(char c) {
        // A slash standing alone is a token of its own, "/".
        if (IsBlank(c) || IsLineEnd(c)) {
            Append('/');
            return EndCountedToken(c);
        }
        if (c == '/') {
            state = kComment;
            return kGoOn;
        }
        // One slash followed by other text begins an ordinary token. From there on "//" is plain
        // text, so "a//b" stays one token.
        Append('/');
        Append(c);
        state = kToken;
        return kGoOn;
    }
    int Comment(char c) {
        if (!IsLineEnd(c)) return kGoOn;
        state = kBetween;
        return LineEnd();
    }
    int Token(char c) {
        if (IsBlank(c) || IsLineEnd(c)) return EndCountedToken(c);
        Append(c);
        return kGoOn;
    }
    // The quotes themselves are not stored: "a b"c gives the token a bc, and "" followed by a
    // blank gives an empty token that still counts. A line end closes an unfinished quote.
    int Quoted(char c) {
        if (c == '\\')
            state = kEscaped;
        else if (IsLineEnd(c))
            return EndCountedToken(c);
        else if (c == '"')
            state = kToken;  // the token goes on after the closing quote
        else
            Append(c);
        return kGoOn;
    }
    int Step(char c) {
        switch (state) {
            case kBetween: return Between(c);
            case kSlash: return Slash(c);
            case kComment: return Comment(c);
            case kToken: return Token(c);
            case kQuoted: return Quoted(c);
            case kEscaped:
                // Takes any character, even a quote or a line end, without its special meaning.
                Append(c);
                state = kQuoted;
                return kGoOn;
        }
        return kGoOn;
    }
    // The data ended inside the read; the token count is not raised here.
    int AtEndOfData() {
        if (state == kSlash) Append('/');
        if (state == kBetween || state == kComment) return kTREndOfData;
        return EndToken();
    }
};

}  // namespace

TR_Result_t TemplateFileReader::ReadNextToken(char* buf, uint16_t size) {
    if (!OV_CHECK(buf && size >= 2)) return kTREndOfData;
    // Tested before the pending line end, so a line break that is the last character of the data
    // is answered as end of data, not end of line.
    if (iCursor >= iBufferEnd) return kTREndOfData;
    if (iLineEndPending) {
        iLineEndPending = 0;
        if (iLineTokenCount != 0) {
            iLineTokenCount = 0;
            return kTREndOfLine;
        }
    }
    TokenScan scan{buf, size - 1, iLineTokenCount, iLineEndPending};
    while (iCursor < iBufferEnd) {
        const int result = scan.Step(*iCursor++);
        if (result != TokenScan::kGoOn) return static_cast<TR_Result_t>(result);
    }
    return static_cast<TR_Result_t>(scan.AtEndOfData());
}

AList* TemplateFileReader::ReadNextParameter() {
    AList* list = nullptr;
    char token[kTokenBuffer];
    // Disposes of the half-built list and its strings if a later allocation or Append raises.
    ovcore::ScopeExit dropList([&] {
        if (list) list->DisposeAll();
    });
    while (ReadNextToken(token, kTokenBuffer) == kTRToken) {
        // Leaves the rest of the line unread, its end included: the next call starts from there,
        // not from the following line.
        if (std::strcmp(token, "END") == 0) break;
        if (!list) {
            list = new AList();
            list->IList();
        }
        // The owner keeps the string until Append has succeeded; releasing it earlier would leak
        // it on an error.
        ovcore::ObjectOwner<SimpleString> s(new SimpleString(token));
        list->Append(s.Get());
        (void)s.Release();  // the list's now
    }
    dropList.Release();
    return list;
}

// ---- TemplateFile ----

TemplateFile::TemplateFile(ADirLocator* folder) : iTemplateFolder(folder) {
    if (!folder) {
        OV_ASSERT_FAILED("(TemplateFolder)!=0");
        return;
    }
    ovcore::ScopeExit unmade([this] {  // the destructor never runs
        if (iEntryTable) iEntryTable->DisposeAll();
        iEntryTable = nullptr;
        DisposeQuietly(iTemplateFolder);
        iTemplateFolder = nullptr;
    });
    iEntryTable = new AList();
    iEntryTable->IList();
    COvList* listing = folder->ReadDir();
    OvCatchGuard([&] { AddTextFiles(listing); },
                 [&] { ovcore::detail::RunSuppressed([&] { listing->DisposeAll(); }, nullptr); });
    listing->DisposeAll();  // the entry records with the list
    unmade.Release();
}

// The listing's plain files of type 'TEXT', each by its full file name.
void TemplateFile::AddTextFiles(COvList* listing) {
    Interator_t it{};
    for (void* item = listing->GetFirstItem(&it, nullptr); item; item = listing->GetNextItem(&it, nullptr)) {
        const auto* entry = reinterpret_cast<const dirEntry_t*>(*reinterpret_cast<Handle>(item));
        if (entry->kind != kDirEntryFile || entry->fileType != kTextType) continue;
        ovcore::ObjectOwner<SimpleString> s(new SimpleString(entry->name));
        InsertAsAlphabetized(s.Get());
        (void)s.Release();  // the table's now
    }
}

TemplateFile::~TemplateFile() {
    if (iTemplateFolder) iTemplateFolder->Dispose();
    if (iEntryTable) iEntryTable->DisposeAll();
}

uint16_t TemplateFile::GetNumEntries() const {
    return iEntryTable ? static_cast<uint16_t>(iEntryTable->GetNumItems()) : 0;
}

// The pointer belongs to the table's string, so it is good only as long as this object lives.
const char* TemplateFile::FileNameOf(uint16_t n) const {
    if (!OV_CHECK((n <= GetNumEntries()) && (n > 0))) return nullptr;
    auto* s = static_cast<SimpleString*>(iEntryTable->NthItem(n));
    return s ? s->Text() : nullptr;
}

void TemplateFile::GetEntryName(uint16_t n, char* buf, uint16_t size) const {
    if (!buf || size == 0) return;
    const char* name = FileNameOf(n);
    if (!name) name = "";
    std::strncpy(buf, name, size);
    // strncpy writes no NUL when the name fills buf.
    buf[size - 1] = 0;
    // Works on the shortened copy, so a small buf can lose more than the extension: "ab.cd.txt"
    // gives "ab.cd" in a large buffer, but with size 6 it is first cut to "ab.cd" and then to
    // "ab".
    if (char* dot = std::strrchr(buf, '.')) *dot = 0;
}

unsigned char TemplateFile::FindEntry(const char* name, uint16_t* index) const {
    if (!name) return 0;
    char entryName[99];
    // The test for 0 ends the loop with 65535 entries, where ++i wraps and i <= GetNumEntries()
    // would hold forever.
    for (uint16_t i = 1; i <= GetNumEntries() && i != 0; ++i) {
        GetEntryName(i, entryName, sizeof entryName);
        if (std::strcmp(entryName, name) == 0) {
            if (index) *index = i;
            return 1;
        }
    }
    return 0;
}

// Sorted by byte value over the common length of the new file name and each
// entry's name without extension; a newcomer goes after names that compare equal.
void TemplateFile::InsertAsAlphabetized(SimpleString* s) {
    char key[128];
    std::strncpy(key, s->Text(), 127);
    key[127] = 0;
    const int32_t count = GetNumEntries();
    // The place after the last entry, kept when no entry sorts higher.
    int32_t at = count + 1;
    char name[128];
    for (int32_t i = 1; i <= count; ++i) {
        GetEntryName(static_cast<uint16_t>(i), name, sizeof name);
        // The new name still has its extension here, the entry's does not. Entry "note" against
        // "notebook.txt" compares 4 equal characters, so the newcomer goes after it; entry
        // "notebook" against "note.txt" compares 8, and 'b' is above '.', so the newcomer goes
        // before it.
        const size_t n = std::min(std::strlen(name), std::strlen(key));
        if (std::strncmp(name, key, n) > 0) {
            at = i;
            break;
        }
    }
    iEntryTable->InsertAt(s, at);
}

TemplateFileReader* TemplateFile::MakeReader(uint16_t n) {
    const char* name = FileNameOf(n);
    if (!name) return nullptr;
    FileLocatorPtr file(AFileLocator::New());
    if (!file) return nullptr;
    // Uses the stored name with its extension, not the shortened one from GetEntryName.
    iTemplateFolder->GetFile(name, file.get());
    AStream* stream = file->OpenStream(1, 0x1FF);
    if (!OV_CHECK(stream)) return nullptr;
    // From here the stream is the reader's, or closed when there is no reader.
    TemplateFileReader* reader = nullptr;
    // A reader whose constructor raises has let go of the stream, so the cleanup here can dispose
    // of it without doing so twice. It also covers an error from GetLength.
    OvCatchGuard(
        [&] {
            // Asked before the reset, which gives up the locator.
            const int32_t size = file->GetLength();
            file.reset();
            reader = new TemplateFileReader(stream, size);
        },
        [&] { DisposeQuietly(stream); });
    return reader;
}

void TemplateFile::ReplaceUnderlinesWithSpaces(char* s) { ReplaceChar(s, '_', ' '); }
void TemplateFile::ReplaceSpacesWithUnderlines(char* s) { ReplaceChar(s, ' ', '_'); }
