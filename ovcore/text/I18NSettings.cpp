#include "ovcore/text/I18NSettings.h"

#include <cstring>
#include <iterator>
#include <memory>
#include <utility>

#include "ovcore/lists/COvList.h"
#include "ovcore/objsys/PClassRegistry.h"
#include "ovcore/platform/toolbox/ToolboxScript.h"
#include "ovcore/runtime/XError.h"
#include "ovcore/text/internal/OwnedString.h"

std::atomic<I18NSettings*> gI18NSettings{nullptr};

namespace {

using ovcore::detail::CopyOf;

namespace tb = ovcore::platform::toolbox;

struct ScriptRow {
    int32_t scriptID;
    int32_t nativeCode;
    char nativeName[64];
    char englishName[64];
};

struct LanguageRow {
    int32_t scriptID;
    int32_t languageID;
    int32_t nativeCode;
    char nativeName[64];
    char englishName[64];
};

constexpr ScriptRow kScripts[] = {
    {kOvRomanScript, 1, "Roman", "Roman"},
};

constexpr LanguageRow kLanguages[] = {
    {kOvRomanScript, kOvEnglishLanguage, 1, "English", "English"},
};

const ScriptRow* ScriptByID(int32_t id) {
    for (const ScriptRow& row : kScripts)
        if (row.scriptID == id) return &row;
    return nullptr;
}

// A new handle list filled by fill(list); nothing is left behind on failure.
template <class Fill>
COvList* NameList(Fill&& fill) {
    COvList* list = COvList::New();
    list->SetItemsAreHandles(1);
    OvCatchGuard([&] { fill(list); }, [&] { DisposeScriptLanguageNames(list); });
    return list;
}

void AppendName(COvList* list, const char* name) {
    list->AppendAsHandle(name, static_cast<int32_t>(std::strlen(name) + 1));
}

}  // namespace

I18NSettings::I18NSettings() = default;
I18NSettings::~I18NSettings() = default;

I18NSettings& I18NSettings::operator=(const I18NSettings& other) {
    if (&other == this) return *this;
    auto path = CopyOf(other.fPath.get());  // first: the one step that can fail
    fScriptID = other.fScriptID;
    fLanguageID = other.fLanguageID;
    fTable = other.fTable;
    fPath = std::move(path);
    return *this;
}

unsigned char I18NSettings::I18NInit(const char* name) {
    fPath = CopyOf(name);
    return 1;
}

namespace {
// Whether this file registered OvText and OvTextTranslation.
std::atomic<bool> gTextRegistered{false};
std::atomic<bool> gTranslationRegistered{false};

// Registers the class, unless the settings are still missing and this file
// registered it already: the call that did ran out of memory before it made
// them, so the next call is no second one.
template <class T>
void RegisterForSettings(std::atomic<bool>& registered, const char* name) {
    if (!gI18NSettings.load(std::memory_order_acquire) && registered.load() && FindPCID(name) == T::kClassID)
        return;
    T::PCRegister();
    registered.store(true);
}
}  // namespace

unsigned char InitTranslationTable(const char* name) {
    RegisterForSettings<OvText>(gTextRegistered, "OvText");
    RegisterForSettings<OvTextTranslation>(gTranslationRegistered, "OvTextTranslation");
    // Everything that can run out of memory before the load is done before
    // the settings are published: such a failure leaves none, and the next
    // call makes them.
    auto made = std::make_unique<I18NSettings>();
    made->I18NInit(name);
    OvText fileName(name ? name : "");
    // Two first calls at once: the one that publishes second is the second
    // call, and its settings go with it.
    I18NSettings* none = nullptr;
    if (!gI18NSettings.compare_exchange_strong(none, made.get(), std::memory_order_acq_rel)) {
        const auto id = static_cast<int32_t>(kOvTextClassID);
        char idText[8];
        +XError("PCREG_DUPLICATE_CLASSID", "str classStr", PClassIDToString(id, idText), "long classID", id,
                0);
    }
    I18NSettings* settings = made.release();
    return settings->GetTable().InitTranslationTable(fileName);
}

unsigned char IsTranslationEnabled() {
    I18NSettings* settings = gI18NSettings.load(std::memory_order_acquire);
    return settings && settings->GetTable().GetTranslationEnabled();
}

void DisableTranslation() {
    I18NSettings* settings = gI18NSettings.load(std::memory_order_acquire);
    if (!settings || !settings->GetTable().GetLoaded()) return;
    settings->GetTable().RemoveAllStrings();
    settings->GetTable().SetTranslationEnabled(0);
}

unsigned char MultiByteCodePageIsInUse() { return tb::GetMultiByteCodePage() != 0; }

int32_t OvScriptToNativeScript(int32_t scriptID) {
    const ScriptRow* row = ScriptByID(scriptID);
    return row ? row->nativeCode : kOvNoNativeScript;
}

int32_t NativeToOvScript(int32_t nativeScript) {
    for (const ScriptRow& row : kScripts)
        if (row.nativeCode == nativeScript) return row.scriptID;
    return kOvUnknownCode;
}

const char* GetNativeScriptName(int32_t scriptID) {
    const ScriptRow* row = ScriptByID(scriptID);
    return row ? row->nativeName : nullptr;
}

const char* GetEnglishScriptName(int32_t scriptID) {
    const ScriptRow* row = ScriptByID(scriptID);
    return row ? row->englishName : nullptr;
}

int32_t EnglishNameToScriptID(const char* name) {
    if (!name) return kOvUnknownCode;
    for (const ScriptRow& row : kScripts)
        if (std::strcmp(row.englishName, name) == 0) return row.scriptID;
    return kOvUnknownCode;
}

int32_t EnglishNameToLanguageID(const char* name) {
    if (!name) return kOvUnknownCode;
    for (const LanguageRow& row : kLanguages)
        if (std::strcmp(row.englishName, name) == 0) return row.languageID;
    return kOvUnknownCode;
}

COvList* GetScriptNames(unsigned char all, unsigned char native) {
    return NameList([&](COvList* list) {
        for (const ScriptRow& row : kScripts) {
            if (!all && !tb::GetScriptVariable(row.nativeCode, tb::kScriptEnabled)) continue;
            AppendName(list, native ? row.nativeName : row.englishName);
        }
    });
}

COvList* GetLanguageNames(int32_t scriptID, unsigned char native) {
    return NameList([&](COvList* list) {
        for (const LanguageRow& row : kLanguages)
            if (row.scriptID == scriptID) AppendName(list, native ? row.nativeName : row.englishName);
    });
}

COvList* DisposeScriptLanguageNames(COvList* list) {
    if (list) {
        list->DisposeItems();
        list->Dispose();
    }
    return nullptr;
}

int32_t GetDefaultLanguageFromScript(int32_t scriptID) {
    const int32_t language = tb::GetScriptVariable(OvScriptToNativeScript(scriptID), tb::kScriptLanguage);
    // Mapped back through the script table's codes, as the library always did.
    return NativeToOvScript(language);
}
