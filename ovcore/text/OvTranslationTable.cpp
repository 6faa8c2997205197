#include "ovcore/text/OvTranslationTable.h"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "ovcore/ThreadAnnotations.h"
#include "ovcore/base/HostCall.h"
#include "ovcore/base/ScopeExit.h"
#include "ovcore/filesys/ADirLocator.h"
#include "ovcore/filesys/AFileLocator.h"
#include "ovcore/lists/CStringDict.h"
#include "ovcore/mem/OvHandle.h"
#include "ovcore/object/ObjectOwner.h"
#include "ovcore/platform/toolbox/ToolboxScript.h"
#include "ovcore/runtime/Fatal.h"
#include "ovcore/runtime/XError.h"
#include "ovcore/stream/AStream.h"
#include "ovcore/text/internal/KeyIndex.h"
#include "ovcore/text/internal/TextFiles.h"

ADirLocator* OvTranslationTable::sSettingsDir = nullptr;

namespace {
OvTextTranslation* EntryOf(void* value) {
    return static_cast<OvTextTranslation*>(static_cast<AObject*>(value));
}

// The dictionary that owns the entries, with the index that lookups read
// without a lock. A host reaches the dictionary through GetStringList: each
// change made through it (an add, a Remove, disposing of the items) reaches
// the index too, so a lookup never answers an entry the dictionary let go.
class IndexedDict final : public CStringDict {
public:
    ovcore::detail::KeyIndex<OvTextTranslation> index;

    // Removes the newest entry of key: from the dictionary, or else from
    // the entries being emptied out, whose values are still to be disposed
    // of (a value's Dispose may remove an entry and dispose of its value
    // itself, as it may while the dictionary's own walk disposes of them).
    void Remove(const void* key) override {
        const int32_t had = GetNumItems();
        CStringDict::Remove(key);
        if (!key) return;
        if (GetNumItems() != had)
            index.Forget(static_cast<const char*>(key));
        else
            ReleasePending(key);
    }

    // Takes every entry out of the buckets and the index into the chain of
    // entries being emptied out, keeping their values; allocates nothing.
    // False, with nothing changed, while a walk of its own is sorting the
    // dictionary or its compare function runs.
    bool TakeAll() noexcept {
        if (sortDepth != 0 || keyCalls != 0) return false;
        iterBucket = 0;
        iterEntry = nullptr;
        if (!bucketTable) return true;
        Handle* tail = &pending;
        while (*tail) tail = &Entry(*tail)->next;
        Handle* heads = Buckets();
        for (int32_t b = 0; b < nBuckets; ++b) {
            while (Handle h = heads[b]) {
                heads[b] = Entry(h)->next;
                ForgetEntry(h);  // reads the next link: before it changes
                Entry(h)->next = nullptr;
                *tail = h;
                tail = &Entry(h)->next;
            }
        }
        numItems = 0;
        index.Clear();
        return true;
    }

    // Disposes of the values taken out, each by its kind, its entry released
    // first. Runs with no lock held: a value's Dispose (a host's entry added
    // through the dictionary) may look texts up in this table, add to it, or
    // remove an entry not yet disposed of. Every value goes; the first error
    // (a thread's kill before any other) passes on after.
    void DisposePending() {
        EntryWalk walk;  // a value's Dispose that disposes of the dictionary waits for the end
        const WalkRegistration registration(*this, walk);
        XError first;
        bool failed = false;
        while (Handle h = pending) {
            pending = Entry(h)->next;
            void* value = Entry(h)->value;
            const ObjectKind_t kind = Entry(h)->kind;
            OvDisposeHandle(h);
            auto dispose = [value, kind] {
                if (!value) return;
                if (kind == kHandleKind)
                    OvDisposeHandle(static_cast<Handle>(value));
                else
                    static_cast<AObject*>(value)->Dispose();
            };
            XError err;
            if (ovcore::detail::RunGuarded(dispose, err)) continue;
            // A thread's kill passes on before any other error.
            if (!failed || (ovcore::detail::IsThreadKill(err) && !ovcore::detail::IsThreadKill(first)))
                first = err;
            failed = true;
        }
        if (failed) xraisexerror(first);
    }

protected:
    Handle AddItem(ObjectKind_t kind, const void* key, int16_t keySize, void* value) override {
        Handle entry = CStringDict::AddItem(kind, key, keySize, value);
        if (!entry) return entry;
        // Indexed by the key as the dictionary keeps it: a size may cut the
        // caller's key, and Remove and the lookups go by the kept one.
        ovcore::ScopeExit unadd([&] { CStringDict::Remove(EntryKey(entry)); });
        index.Add(static_cast<const char*>(EntryKey(entry)), EntryOf(value));
        unadd.Release();
        return entry;
    }
    // The entries go first, their values after, so that a value's Dispose
    // that adds to the dictionary adds an entry that stays.
    void DisposeList(bool disposeValues) override {
        if (disposeValues && TakeAll()) {
            DisposePending();
            return;
        }
        index.Clear();
        CStringDict::DisposeList(disposeValues);
    }

private:
    // Releases the first entry of key still waiting for its value's disposal
    // (the value is left alone, as Remove leaves it).
    void ReleasePending(const void* key) {
        for (Handle* link = &pending; Handle h = *link; link = &Entry(h)->next) {
            if (!Matches(key, Entry(h))) continue;
            *link = Entry(h)->next;
            OvDisposeHandle(h);
            return;
        }
    }

    // The entries taken out of the buckets whose values are still to be
    // disposed of, chained through their next links.
    Handle pending = nullptr;
};
}  // namespace

// The entries: the dictionary that owns them, with its index. Every change
// happens under `lock`.
struct OvTranslationTable::Strings {
    IndexedDict* dict = nullptr;
    ovcore::detail::Mutex lock;

    Strings() = default;
    Strings(const Strings&) = delete;
    Strings& operator=(const Strings&) = delete;
    ~Strings() {
        if (!dict) return;
        // The entries, then the dictionary. Every entry goes even when one's
        // Dispose raises, so the dictionary goes after, empty. A destructor
        // cannot pass the error on; the raise log has seen it.
        ovcore::detail::RunSuppressed([this] { dict->DisposeItems(); }, nullptr);
        ovcore::detail::RunSuppressed([this] { dict->DisposeAll(); }, nullptr);
    }
};

namespace {

void DisposeEntry(OvTextTranslation* entry) {
    if (entry) ovcore::detail::RunSuppressed([entry] { entry->Dispose(); }, nullptr);
}

std::shared_ptr<OvTextTranslation> SharedEntry(OvTextTranslation* entry) {
    return std::shared_ptr<OvTextTranslation>(entry, &DisposeEntry);
}

// The answer of a lookup that failed: empty, with nothing of a previous use.
OvTextTranslation& EmptyEntry() {
    thread_local OvTextTranslation empty;
    empty.SetText(OvText(""));
    empty.SetKey(nullptr);
    empty.SetFilePath(nullptr);
    empty.SetContext(nullptr);
    empty.SetLineNo(0);
    empty.SetModified(0);
    empty.SetModTime(0);
    return empty;
}

void Update(OvTextTranslation* found, OvTextTranslation* entry, int16_t flags) {
    if (!(flags & kMergeUpdate)) return;
    if (flags & kMergeText) found->SetText(*entry);
    if (flags & kMergeFilePath) found->SetFilePath(entry->GetFilePath());
    if (flags & kMergeLineNo) found->SetLineNo(entry->GetLineNo());
    if (flags & kMergeContext) found->SetContext(entry->GetContext());
    if (flags & kMergeModified) found->SetModified(entry->GetModified());
}

void UnescapeEntry(OvTextTranslation& entry) {
    std::string key = entry.GetKey();
    OvUnescapeText(key.data());
    entry.SetKey(key.c_str());
    const char* chars = static_cast<char*>(entry);
    std::string text = chars ? chars : "";
    OvUnescapeText(text.data());
    entry.SetText(OvText(text.c_str()));  // 8-bit, 'SYST' labels; the UTF-16 form goes
}

// The key up to its first "//" (all of it when there is none).
std::string BeforeSlashes(const char* key) {
    const char* slashes = std::strstr(key, "//");
    return std::string(key, slashes ? static_cast<size_t>(slashes - key) : std::strlen(key));
}

// The key without its '&'s.
std::string WithoutAmpersands(const char* key) {
    std::string stripped;
    for (const char* p = key; *p; ++p)
        if (*p != '&') stripped += *p;
    return stripped;
}
}  // namespace

void OvUnescapeText(char* text) {
    if (!text) return;
    char* out = text;
    for (const char* in = text; *in;) {
        const auto c = static_cast<unsigned char>(*in);
        if (ovcore::platform::toolbox::IsMultiByteLeadByte(c) && in[1]) {
            *out++ = *in++;
            *out++ = *in++;
            continue;
        }
        if (c != '\\' || !in[1]) {
            *out++ = *in++;
            continue;
        }
        char replacement = 0;
        switch (in[1]) {
            case '"': replacement = '"'; break;
            case '\\': replacement = '\\'; break;
            case 'n': replacement = '\n'; break;
            case 'r': replacement = '\r'; break;
            case 't': replacement = '\t'; break;
            default: break;
        }
        if (replacement) {
            *out++ = replacement;
        } else {
            *out++ = in[0];
            *out++ = in[1];
        }
        in += 2;
    }
    *out = 0;
}

OvTranslationTable::OvTranslationTable() : iStrings(std::make_shared<Strings>()) {
    iStrings->dict = ovcore::NewObject(
        new IndexedDict, [](IndexedDict& dict) { dict.IStringDict(true, &CStringDict::ExactCompare); });
    SetLanguage("English");
}

OvTranslationTable::OvTranslationTable(const OvTranslationTable& other) { *this = other; }

OvTranslationTable& OvTranslationTable::operator=(const OvTranslationTable& other) {
    if (&other == this) return *this;
    iStrings = other.iStrings;
    iLanguage = other.iLanguage;
    iFormatMajorVersion = other.iFormatMajorVersion;
    iFormatMinorVersion = other.iFormatMinorVersion;
    iTranslationVersion = other.iTranslationVersion;
    iUnescape = other.iUnescape;
    iTranslationEnabled.store(other.GetTranslationEnabled(), std::memory_order_release);
    iLoaded.store(other.GetLoaded(), std::memory_order_release);
    iStringsAdded.store(other.GetStringsAdded(), std::memory_order_release);
    iSavingContext = other.iSavingContext;
    return *this;
}

OvTranslationTable::~OvTranslationTable() = default;

void OvTranslationTable::SetSettingsDir(ADirLocator* dir) { sSettingsDir = dir; }

CStringDict* OvTranslationTable::GetStringList() const { return iStrings->dict; }

int32_t OvTranslationTable::GetNumItems() const { return GetLoaded() ? iStrings->dict->GetNumItems() : 0; }

void OvTranslationTable::SetLanguage(const char* name) {
    iLanguage = SharedEntry(new OvTextTranslation(name ? name : ""));
}

OvTextTranslation* OvTranslationTable::Stored(const char* key) const {
    return iStrings->dict->index.Find(key);
}

// Adds a copy of entry under key (absent so far), in the dictionary and so
// in its index; on failure neither holds it.
OvTextTranslation* OvTranslationTable::AddLocked(OvTextTranslation* entry, const char* key) {
    ovcore::ObjectOwner<OvTextTranslation> copy(new OvTextTranslation(*entry, key));
    iStrings->dict->AddString(key, copy.Get());
    return copy.Release();
}

OvTextTranslation* OvTranslationTable::StoreLocked(OvTextTranslation* entry) {
    const char* key = entry->GetKey();
    if (OvTextTranslation* found = Stored(key)) return found;  // the first one stored wins
    return AddLocked(entry, key);
}

OvTextTranslation* OvTranslationTable::StoreString(OvTextTranslation* entry) {
    const char* key = entry ? entry->GetKey() : nullptr;
    if (!OV_CHECK(key)) return nullptr;
    // A raise under the lock (out of memory for an entry) is logged once it is given back.
    const ovcore::detail::RaiseLogDeferred deferLog;
    ovcore::detail::MutexHeld lock(iStrings->lock);
    const ovcore::OwnRoutinesOnly ours;  // the dictionary hashes and compares with our own routines
    return StoreLocked(entry);
}

void OvTranslationTable::MergeString(OvTextTranslation* entry, int16_t flags) {
    const char* key = entry ? entry->GetKey() : nullptr;
    if (!OV_CHECK(key)) return;
    // A raise under the lock (out of memory for an entry) is logged once it is given back.
    const ovcore::detail::RaiseLogDeferred deferLog;
    ovcore::detail::MutexHeld lock(iStrings->lock);
    const ovcore::OwnRoutinesOnly ours;  // the dictionary hashes and compares with our own routines
    if (OvTextTranslation* found = Stored(key)) {
        Update(found, entry, flags);
        return;
    }
    if (flags & kMergeSlashSlash) {
        if (OvTextTranslation* found = Stored(BeforeSlashes(key).c_str())) {
            Update(found, entry, flags);
            if (flags & kMergeAdd) AddLocked(entry, key);
            return;
        }
    }
    if (flags & kMergeAmpersand) {
        // With this bit the add bit adds nothing of its own.
        if (std::strchr(key, '&'))
            if (OvTextTranslation* found = Stored(WithoutAmpersands(key).c_str()))
                AddLocked(entry, key)->SetText(*found);
        return;
    }
    if (flags & kMergeAdd) AddLocked(entry, key);
}

OvTextTranslation& OvTranslationTable::FindString(const char* text) {
    try {
        if (!text) return EmptyEntry();
        if (OvTextTranslation* found = Stored(text)) return *found;  // no lock: the common case
        const char* slashes = std::strstr(text, "//");
        const std::string cut(text, slashes ? static_cast<size_t>(slashes - text) : std::strlen(text));
        OvTextTranslation scratch(cut.c_str(), text);
        if (slashes) scratch.SetContext(slashes);
        // A raise under the lock (out of memory for an entry) is logged once it is given back.
        const ovcore::detail::RaiseLogDeferred deferLog;
        ovcore::detail::MutexHeld lock(iStrings->lock);
        const ovcore::OwnRoutinesOnly ours;  // the dictionary hashes and compares with our own routines
        if (OvTextTranslation* found = Stored(text)) return *found;  // another thread added it meanwhile
        OvTextTranslation* stored = AddLocked(&scratch, text);
        iStringsAdded.store(1, std::memory_order_release);
        return *stored;
    } catch (...) {
        ovcore::detail::PassThreadKill();
        (void)OvCurrentExceptionAsXError();  // nothing else is passed on
        return EmptyEntry();
    }
}

void OvTranslationTable::RemoveAllStrings() {
    bool took = false;
    {
        ovcore::detail::MutexHeld lock(iStrings->lock);
        took = iStrings->dict->TakeAll();
    }
    // With the lock given back: an entry's Dispose may look texts up here.
    if (took)
        iStrings->dict->DisposePending();
    else
        iStrings->dict->DisposeItems();  // refused as the dictionary refuses it
}

// ---- the ".tdf" format ----

void OvTranslationTable::ReadRecords(AStream* stream, int16_t merge) {
    const int32_t count = stream->ReadLong("NumItems");
    if (count < 0) +XError(kTdfFormatError, 0);
    OvTextTranslation scratch;
    for (int32_t i = 0; i < count; ++i) {
        try {
            scratch.Get(stream, nullptr, iSavingContext);
            // An empty key is written as none, so it is read as none: a key
            // whose first byte is 0 would otherwise not survive a save.
            if (!scratch.GetKey() || !*scratch.GetKey()) continue;
            if (iUnescape) UnescapeEntry(scratch);
            if (merge == 0)
                StoreString(&scratch);
            else
                MergeString(&scratch, merge);
        } catch (...) {
            XError err = OvCurrentExceptionAsXError();
            StSetCurrentException current(&err);
            xDisplay(err.GetCode());
            xraisexerror(err);
        }
    }
}

unsigned char OvTranslationTable::ReadFrom(AStream* stream, int16_t merge) {
    OvCatchGuard(
        [&] {
            if (!OV_CHECK(stream)) return;
            stream->SetSwapBytes(1);
            iFormatMajorVersion = stream->ReadShort("iFormatMajorVersion");
            iFormatMinorVersion = stream->ReadShort("iFormatMinorVersion");
            iTranslationVersion = stream->ReadShort("iTranslationVersion");
            // 1.0 and 0.0 to 0.10 pass; a sum that is negative reads as a large unsigned value.
            const auto combined = static_cast<uint16_t>(iFormatMajorVersion * 10 + iFormatMinorVersion);
            if (combined > 10) +XError(kTdfFormatError, 0);
            SetLanguage("");
            iLanguage->Get(stream, nullptr, 0);
            iSavingContext = stream->ReadBoolean("iSavingContext");
            ReadRecords(stream, merge);
            iLoaded.store(1, std::memory_order_release);
        },
        [] {});
    return GetLoaded();
}

void OvTranslationTable::WriteTo(AStream* stream) {
    if (!OV_CHECK(stream)) return;
    stream->SetSwapBytes(1);
    stream->WriteShort("iFormatMajorVersion", iFormatMajorVersion);
    stream->WriteShort("iFormatMinorVersion", iFormatMinorVersion);
    stream->WriteShort("iTranslationVersion", iTranslationVersion);
    iLanguage->Put(stream, nullptr, 0);
    stream->WriteBoolean("iSavingContext", iSavingContext);
    CStringDict* dict = iStrings->dict;
    // The entries the walk will write: a key whose value is null (set so
    // through the dictionary) is none, and a count that held it would claim
    // a record the file never gets.
    int32_t count = 0;
    for (void* value = dict->FirstEntry(); value; value = dict->NextEntry()) ++count;
    stream->WriteLong("iNumItems", count);
    for (void* value = dict->FirstEntry(); value; value = dict->NextEntry())
        EntryOf(value)->Put(stream, nullptr, iSavingContext);
}

// ---- files ----

unsigned char OvTranslationTable::InitTranslationTable(AFileLocator* file, int16_t merge) {
    if (!OV_CHECK(file)) return GetLoaded();
    AStream* stream = file->OpenStream(1, 0);
    if (!OV_CHECK(stream)) return GetLoaded();
    unsigned char loaded = 0;
    // The stream is closed on every path; an error of the load wins over one of the close.
    OvCatchGuard([&] { loaded = ReadFrom(stream, merge); },
                 [&] { ovcore::detail::RunSuppressed([&] { stream->Close(); }, nullptr); });
    stream->Close();
    return loaded;
}

unsigned char OvTranslationTable::InitTranslationTable(OvText& name) {
    const char* chars = static_cast<char*>(name);
    char fileName[255 + 4 + 1];
    std::snprintf(fileName, sizeof fileName, "%.255s.tdf", chars ? chars : "");
    iStringsAdded.store(0, std::memory_order_release);
    SetTranslationEnabled(0);
    iUnescape = 1;
    if (!sSettingsDir) return 0;
    unsigned char result = 0;
    {
        FileLocatorPtr locator(AFileLocator::New());
        if (locator) {
            sSettingsDir->GetFile(fileName, locator.get());
            if (locator->Exists()) result = InitTranslationTable(locator.get(), 0);
        }
    }
    SetTranslationEnabled(result);
    iLoaded.store(result, std::memory_order_release);
    return result;
}

void OvTranslationTable::SaveFile(AFileLocator* file) {
    if (!iStrings || !iStrings->dict) return;
    if (!OV_CHECK(file)) return;
    // Created or replaced; the old file stays until the new one is whole.
    ovcore::detail::ReplaceFileThroughStream(*file, [this](AStream* stream) { WriteTo(stream); });
}
