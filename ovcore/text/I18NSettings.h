// The process-wide international settings: the script and language in use
// and the translation table loaded for them, the switches around stx, and
// the small tables of the scripts and languages the library knows, with
// conversions between four-character ids, the platform's numeric codes and
// English and native names. '????' names a code the tables do not hold.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "ovcore/base/Export.h"
#include "ovcore/base/OvTypes.h"
#include "ovcore/text/OvTranslationTable.h"

OVCORE_API_BEGIN

class COvList;

inline constexpr int32_t kOvUnknownCode = OvFourCC("????");
inline constexpr int32_t kOvRomanScript = OvFourCC("ROME");
inline constexpr int32_t kOvEnglishLanguage = OvFourCC("ENGL");
/// OvScriptToNativeScript's answer for a script the table does not hold.
inline constexpr int32_t kOvNoNativeScript = -4096;

class I18NSettings {
public:
    /// A new table, no path, 'ROME', 'ENGL'. Raises as OvTranslationTable().
    I18NSettings();
    /// Releases the path; the table releases what no other table shares.
    ~I18NSettings();
    /// Copies the ids and the table (sharing its dictionary and language
    /// entry) and takes its own copy of other's path.
    I18NSettings& operator=(const I18NSettings& other);
    I18NSettings(const I18NSettings&) = delete;

    /// Replaces the path with a copy of name (null: none); answers true.
    unsigned char I18NInit(const char* name);
    const char* GetPath() const { return fPath.get(); }
    int32_t GetScriptID() const { return fScriptID; }
    int32_t GetLanguageID() const { return fLanguageID; }
    void SetScriptID(int32_t id) { fScriptID = id; }
    void SetLanguageID(int32_t id) { fLanguageID = id; }
    OvTranslationTable& GetTable() { return fTable; }

private:
    std::unique_ptr<char[]> fPath;
    int32_t fScriptID = kOvRomanScript;
    int32_t fLanguageID = kOvEnglishLanguage;
    OvTranslationTable fTable;
};

/// The settings, null until InitTranslationTable; never reset.
extern std::atomic<I18NSettings*> gI18NSettings;

/// Registers OvText and OvTextTranslation, makes the settings (stored in
/// gI18NSettings before the load), I18NInit(name), then loads name + ".tdf"
/// from the table directory and answers whether it loaded. Once per process:
/// a second call, also one made at the same time as the first, raises
/// "PCREG_DUPLICATE_CLASSID". A call that ran out of
/// memory before the load ("MEM_OUT_OF_MEMORY" or std::bad_alloc) leaves no
/// settings and is no second call: the next one registers what is missing
/// and goes on. Raises the load's errors
/// (OvTranslationTable::InitTranslationTable) with the settings in place.
unsigned char InitTranslationTable(const char* name);
/// True when the settings exist and their table is enabled. Raises nothing.
unsigned char IsTranslationEnabled();
/// When the settings exist and their table is loaded: empties it and turns
/// translation off; otherwise nothing. Must not run beside stx.
void DisableTranslation();
/// True when the C runtime's multi-byte code page is not 0. Raises nothing.
unsigned char MultiByteCodePageIsInUse();

/// The platform code of the script id; kOvNoNativeScript when unknown.
int32_t OvScriptToNativeScript(int32_t scriptID);
/// The script id of a platform code; '????' when unknown.
int32_t NativeToOvScript(int32_t nativeScript);
/// The script's native or English name; null when unknown.
const char* GetNativeScriptName(int32_t scriptID);
const char* GetEnglishScriptName(int32_t scriptID);
/// The id whose English name equals name byte for byte; '????' when none.
int32_t EnglishNameToScriptID(const char* name);
int32_t EnglishNameToLanguageID(const char* name);
/// A new handle list of the scripts' native or English names (each with its
/// NUL); unless all, the scripts the platform reports as not enabled are
/// left out. Raises "MEM_OUT_OF_MEMORY" (nothing left allocated).
COvList* GetScriptNames(unsigned char all, unsigned char native);
/// The same for the languages of scriptID (no enabled test).
COvList* GetLanguageNames(int32_t scriptID, unsigned char native);
/// Releases a list of names and its handles; answers null. Raises nothing
/// of its own.
COvList* DisposeScriptLanguageNames(COvList* list);
/// The platform's default language of the script, mapped back through the
/// script table's platform codes (so 1 gives 'ROME', others '????').
int32_t GetDefaultLanguageFromScript(int32_t scriptID);

OVCORE_API_END
