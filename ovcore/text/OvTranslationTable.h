// OvTranslationTable: translation entries keyed by their keys, with the
// table's language entry and three version numbers. A table is loaded from
// and saved to a ".tdf" file; a lookup of a missing text adds it, so a table
// collects the texts a run of the program asked for.
//
// ".tdf" format: no field tags, class marks write nothing, numbers big-endian
// (the stream swaps), byte strings as they are (UTF-16 units in memory order):
//   short iFormatMajorVersion, iFormatMinorVersion, iTranslationVersion
//   the language entry, without context (OvTextTranslation.h)
//   Boolean iSavingContext
//   long N; N entries, with context when iSavingContext is 1
// Records without a key are skipped on reading.
//
// Threads: lookups (FindString, so stx) take no lock and may run on many
// threads at once, also while another thread adds missing texts; adding is
// serialised by the table's lock. Loading, merging, RemoveAllStrings, saving
// and changes to the entries themselves must not run beside lookups.
//
// Copies and assignment share the dictionary and the language entry, which
// the last table holding them releases.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "ovcore/base/Export.h"
#include "ovcore/text/OvTextTranslation.h"

OVCORE_API_BEGIN

class ADirLocator;
class AFileLocator;
class AStream;
class CStringDict;

/// The error of a refused ".tdf" file (no parameters).
inline constexpr const char* kTdfFormatError = "The file version is wrong, or the file format is wrong.";

/// Flag bits of MergeString.
enum : int16_t {
    kMergeUpdate = 0x0001,      // update an entry that is found (with the bits below)
    kMergeText = 0x0002,        // take over the text (text, encoding, script, language)
    kMergeFilePath = 0x0004,    // take over the file path
    kMergeLineNo = 0x0008,      // take over the line number
    kMergeContext = 0x0010,     // take over the context
    kMergeModified = 0x0020,    // take over the modified flag
    kMergeAdd = 0x0040,         // add a copy when the key is not present
    kMergeAmpersand = 0x0080,   // fall back to the key without '&'
    kMergeSlashSlash = 0x0100,  // fall back to the key cut at "//"
};

/// Unescapes text in place: \" \\ \n \r \t become their characters, any
/// other backslash pair is kept, a backslash at the end stays; a lead byte of
/// the current multi-byte code page is copied with its trail byte. The result
/// is never longer. Raises nothing.
void OvUnescapeText(char* text);

class OvTranslationTable {
public:
    /// The directory of the table files, set by the host (not owned).
    static ADirLocator* sSettingsDir;

    /// An empty table: language "English", versions 1.0.0, loaded, saving
    /// context. Raises "MEM_OUT_OF_MEMORY" and the dictionary's errors.
    OvTranslationTable();
    /// Shares other's dictionary and language entry; copies the rest.
    OvTranslationTable(const OvTranslationTable& other);
    OvTranslationTable& operator=(const OvTranslationTable& other);
    /// Releases the dictionary with its entries and the language entry when
    /// no other table shares them. Raises nothing.
    ~OvTranslationTable();

    /// Reads the ".tdf" file into the table (merge 0: StoreString, else
    /// MergeString with merge as flags) and answers GetLoaded(). Raises the
    /// file errors, kTdfFormatError for a refused version or a negative count,
    /// "STRM_BAD_LENGTH", "STRM_EOF" and the dictionary's errors; a failing
    /// record's code goes to xDisplay first. Records read before a failure stay.
    unsigned char InitTranslationTable(AFileLocator* file, int16_t merge);
    /// Loads name (cut to 255 characters) + ".tdf" from sSettingsDir with
    /// unescaping; false without sSettingsDir (loaded flag untouched) or when
    /// the file does not exist. Sets the enabled and loaded flags to the
    /// answer. Raises as above.
    unsigned char InitTranslationTable(OvText& name);
    /// Writes the table as a ".tdf" file, the whole content in memory first.
    /// The library's own locator: to a temporary file beside `file`, renamed
    /// over it only when everything was written, so `file` keeps its old
    /// content after a failure, but for a file written in place (one of
    /// several hard links, a device, a pipe), which a failure part-way (a
    /// full disk) leaves cut. A host's locator class: through its
    /// OpenStream(0x0C, 0), the file as that stream leaves it. Raises the
    /// first error (an entry's, before the file is touched; the file's; a
    /// failed operator new as "std::exception").
    void SaveFile(AFileLocator* file);

    /// The ".tdf" reading itself, from the stream's position (it turns byte
    /// swapping on). Raises as InitTranslationTable(file, merge) without the
    /// file errors. The stream stays the caller's.
    unsigned char ReadFrom(AStream* stream, int16_t merge);
    /// The ".tdf" writing itself (it turns byte swapping on). Raises what the
    /// stream raises and "MEM_OUT_OF_MEMORY".
    void WriteTo(AStream* stream);

    /// The stored entry with entry's key, or a copy of entry stored under the
    /// key and answered. The caller keeps entry. A null entry or key is the
    /// failed assertion "key" (null answered). Raises the dictionary's
    /// errors ("DICT_ADD_FAILED") and "MEM_OUT_OF_MEMORY", storing nothing.
    OvTextTranslation* StoreString(OvTextTranslation* entry);
    /// Merges entry by the kMerge flags. The caller keeps entry. Raises as StoreString.
    void MergeString(OvTextTranslation* entry, int16_t flags);
    /// The entry whose key is text; when missing, a new entry keyed text with
    /// the text cut at its first "//" and the rest as context is added and
    /// answered. Raises only "KILL_THREAD_SIGNAL" (the calling server thread
    /// is being deleted, met in a host's creation hook): after any other
    /// internal error (or for a null text) the answer is this thread's empty
    /// entry.
    OvTextTranslation& FindString(const char* text);
    /// Empties the dictionary, then disposes of every entry it held with no
    /// lock held (an entry's Dispose may look texts up here, and what it adds
    /// stays; it may remove through the dictionary an entry not yet disposed
    /// of, which then is not). Raises the first error an entry's Dispose
    /// raises, after every entry went.
    void RemoveAllStrings();
    /// The number of entries; 0 while the table is not loaded.
    int32_t GetNumItems() const;
    /// The dictionary (read-only for callers: add entries with StoreString).
    CStringDict* GetStringList() const;
    OvTextTranslation* GetLanguage() const { return iLanguage.get(); }
    /// A new language entry with text name (null: ""), no key, 'SYST' labels.
    void SetLanguage(const char* name);

    int16_t GetFormatMajorVersion() const { return iFormatMajorVersion; }
    int16_t GetFormatMinorVersion() const { return iFormatMinorVersion; }
    int16_t GetTranslationVersion() const { return iTranslationVersion; }
    void SetFormatMajorVersion(int16_t v) { iFormatMajorVersion = v; }
    void SetFormatMinorVersion(int16_t v) { iFormatMinorVersion = v; }
    void SetTranslationVersion(int16_t v) { iTranslationVersion = v; }
    unsigned char GetUnescape() const { return iUnescape; }
    void SetUnescape(unsigned char on) { iUnescape = on ? 1 : 0; }
    unsigned char GetSavingContext() const { return iSavingContext; }
    void SetSavingContext(unsigned char on) { iSavingContext = on ? 1 : 0; }
    unsigned char GetTranslationEnabled() const {
        return iTranslationEnabled.load(std::memory_order_acquire);
    }
    void SetTranslationEnabled(unsigned char on) {
        iTranslationEnabled.store(on ? 1 : 0, std::memory_order_release);
    }
    unsigned char GetLoaded() const { return iLoaded.load(std::memory_order_acquire); }
    unsigned char GetStringsAdded() const { return iStringsAdded.load(std::memory_order_acquire); }

    /// Stores dir (the table does not own it).
    static void SetSettingsDir(ADirLocator* dir);

    struct Strings;

private:
    OvTextTranslation* Stored(const char* key) const;
    OvTextTranslation* AddLocked(OvTextTranslation* entry, const char* key);
    OvTextTranslation* StoreLocked(OvTextTranslation* entry);
    void ReadRecords(AStream* stream, int16_t merge);

    std::shared_ptr<Strings> iStrings;
    std::shared_ptr<OvTextTranslation> iLanguage;
    int16_t iFormatMajorVersion = 1;
    int16_t iFormatMinorVersion = 0;
    int16_t iTranslationVersion = 0;
    unsigned char iUnescape = 0;
    std::atomic<unsigned char> iTranslationEnabled{0};
    std::atomic<unsigned char> iLoaded{1};
    std::atomic<unsigned char> iStringsAdded{0};
    unsigned char iSavingContext = 1;
};

OVCORE_API_END
