// Template files: small text files kept together in one folder.
// TemplateFile lists the folder's text files (type 'TEXT'), sorted by name,
// and opens a reader on any of them; TemplateFileReader holds one file's
// whole content and cuts it into tokens and lines: blanks separate tokens,
// "//" starts a comment where a token could start, double quotes group a
// token with blanks (a backslash inside takes the next character), a line
// break ends a line, and "END" ends a parameter early. Tokens keep at most
// 99 characters; the rest of a longer token is dropped.
#pragma once

#include <cstdint>

#include "ovcore/base/Export.h"
#include "ovcore/object/AObject.h"

OVCORE_API_BEGIN

class ADirLocator;
class AList;
class AStream;
class COvList;

/// One C string owned by an object: the element of the template lists.
class SimpleString : public AObject {
public:
    /// A copy of text (null: "") in an OvNewPtr block. Raises "MEM_OUT_OF_MEMORY".
    explicit SimpleString(const char* text);
    ~SimpleString() override;
    SimpleString(const SimpleString&) = delete;
    SimpleString& operator=(const SimpleString&) = delete;
    OV_DECLARE_CLASS(SimpleString, AObject)
    const char* Text() const { return iText; }

private:
    char* iText = nullptr;
};

/// The result of a token read.
enum TR_Result_t : int32_t { kTREndOfLine = 0, kTRToken = 1, kTREndOfData = 2 };

class TemplateFileReader : public AObject {
public:
    /// Takes over stream and reads size bytes from it (a negative size reads
    /// nothing). A null stream is the failed assertion "(iStream)!=0". Raises what
    /// the stream raises and "MEM_OUT_OF_MEMORY"; the stream then stays the caller's.
    TemplateFileReader(AStream* stream, int32_t size);
    /// Closes the stream (which disposes of it) and frees the content.
    ~TemplateFileReader() override;
    TemplateFileReader(const TemplateFileReader&) = delete;
    TemplateFileReader& operator=(const TemplateFileReader&) = delete;
    OV_DECLARE_CLASS(TemplateFileReader, AObject)

    /// The tokens of the next line that has any, as a new list of
    /// SimpleString owned by the caller (dispose with DisposeAll); null when
    /// none was read. "END" ends the list without being added.
    /// Raises "MEM_OUT_OF_MEMORY".
    AList* ReadNextParameter();
    /// The tokenizer: the next token into buf (at most size - 1 characters and
    /// a NUL; size at least 2, else the failed assertion "size >= 2" and end
    /// of data), or the end of a line, or the end of the data. Raises nothing.
    TR_Result_t ReadNextToken(char* buf, uint16_t size);

private:
    AStream* iStream = nullptr;
    unsigned char iLineEndPending = 0;
    char* iBufferEnd = nullptr;
    char* iBuffer = nullptr;
    char* iCursor = nullptr;
    uint16_t iLineTokenCount = 0;
};

class TemplateFile : public AObject {
public:
    /// Takes over folder (the failed assertion "(TemplateFolder)!=0" for null)
    /// and lists its plain files of type 'TEXT', sorted (a folder that cannot
    /// be read lists nothing). Raises "MEM_OUT_OF_MEMORY", disposing of the
    /// folder first.
    explicit TemplateFile(ADirLocator* folder);
    /// Disposes of the folder and of the entry list with its strings.
    ~TemplateFile() override;
    TemplateFile(const TemplateFile&) = delete;
    TemplateFile& operator=(const TemplateFile&) = delete;
    OV_DECLARE_CLASS(TemplateFile, AObject)

    uint16_t GetNumEntries() const;
    /// Entry n's file name (1..GetNumEntries(), else the failed assertion
    /// "(n <= GetNumEntries()) && (n > 0)" and an empty buf) cut to size - 1
    /// characters, then cut at its last "."; nothing for size 0.
    void GetEntryName(uint16_t n, char* buf, uint16_t size) const;
    /// True with *index at the first entry whose name (at most 98
    /// characters) equals name exactly.
    unsigned char FindEntry(const char* name, uint16_t* index) const;
    /// A new reader on entry n's file (range asserted as GetEntryName; null
    /// then), owning the file's stream. Raises the file errors and
    /// "MEM_OUT_OF_MEMORY".
    TemplateFileReader* MakeReader(uint16_t n);

    /// Every "_" becomes a blank, within the first 32767 characters.
    static void ReplaceUnderlinesWithSpaces(char* s);
    /// Every blank becomes "_", within the first 32767 characters.
    static void ReplaceSpacesWithUnderlines(char* s);

private:
    void AddTextFiles(COvList* listing);
    void InsertAsAlphabetized(SimpleString* s);
    const char* FileNameOf(uint16_t n) const;

    AList* iEntryTable = nullptr;
    ADirLocator* iTemplateFolder = nullptr;
};

OVCORE_API_END
