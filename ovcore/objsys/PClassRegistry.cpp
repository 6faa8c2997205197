// The persistent-class registry: one process-wide dictionary keyed by the
// 32-bit class id, each value a handle holding one entry.
#include "ovcore/objsys/PClassRegistry.h"

#include <cstring>
#include <typeinfo>
#include <vector>

#include "ovcore/ThreadAnnotations.h"
#include "ovcore/base/HostCall.h"
#include "ovcore/debug/DebugFlags.h"
#include "ovcore/lists/CDictionary.h"
#include "ovcore/mem/OvHandle.h"
#include "ovcore/objsys/APortable.h"
#include "ovcore/objsys/AUnknown.h"
#include "ovcore/objsys/PClassDumpSection.h"
#include "ovcore/objsys/internal/ObjsysTesting.h"
#include "ovcore/objsys/internal/PClassCache.h"
#include "ovcore/platform/toolbox/Toolbox.h"
#include "ovcore/runtime/DumpSections.h"
#include "ovcore/runtime/UIThreadSafeInstalls.h"
#include "ovcore/runtime/XError.h"

namespace {

struct PClassEntry {
    int32_t classID;
    int32_t targetClassID;  // differs from classID only in an alias entry
    PClassFactory factory;
    const char* name;
};

constexpr int32_t kBucketCount = 1023;
constexpr int32_t kUnknownID = OvFourCC("UNKN");

CDictionary* gRegistry = nullptr;
int gPClassDbgID = 0;
constexpr DebugSubsystem kPClassSubsystems[] = {{"PClass", &gPClassDbgID}};
const DebugSubsystemDeclaration kPClassDeclared(kPClassSubsystems);
int32_t gSubstituteCount = 0;
PClassUnknownCB gUnknownCB = nullptr;
PClassPlaceholderRtns gPlaceholder;

// The placeholder routines in force: the installed ones, else AUnknown's own,
// so that a reader substitutes placeholders without any host call.
// Readers on several threads may ask at once: nothing is written here.
const PClassPlaceholderRtns& Placeholder() {
    static const PClassPlaceholderRtns defaults = AUnknown::PlaceholderRtns();
    return gPlaceholder.newPlaceholder ? gPlaceholder : defaults;
}
char gDuplicateText[8];

int32_t PClassHashID(const void* key) {
    uint32_t id;
    std::memcpy(&id, key, sizeof id);
    return static_cast<int32_t>(id % kBucketCount);
}

unsigned char PClassEqualID(const void* key, const void* storedKey) {
    return std::memcmp(key, storedKey, sizeof(int32_t)) == 0;
}

PClassEntry* EntryOf(Handle h) { return reinterpret_cast<PClassEntry*>(*h); }

Handle Lookup(int32_t classID) {
    return gRegistry ? static_cast<Handle>(gRegistry->Lookup(&classID)) : nullptr;
}

// The entry handle of classID. Raises "PCREG_UNKNOWN_CLASSID".
Handle PClassFindEntry(int32_t classID) {
    Handle h = Lookup(classID);
    if (!h) +XError("PCREG_UNKNOWN_CLASSID", "long classID", classID, 0);
    return h;
}

void AddEntry(const PClassEntry& entry) {
    Handle h = OvNewHandle(sizeof(PClassEntry));
    *EntryOf(h) = entry;
    OvCatchGuard([&] { gRegistry->AddHandle(&entry.classID, 4, h); }, [&] { OvDisposeHandle(h); });
}

// Raises "CORE_PTR_IS_NULL" ("PClassRegistry", method, pointerName) for null.
void RequirePointer(const void* p, const char* method, const char* pointerName) {
    if (!p)
        +XError("CORE_PTR_IS_NULL", "str className", "PClassRegistry", "str methodName", method,
                "str pointerName", pointerName, 0);
}

// A dictionary walk registers itself with the dictionary (so a callback may
// remove entries), which writes it: readers on several threads take turns.
ovcore::detail::Mutex gEntriesWalk;

// Every entry in the dictionary's iteration order, copied. The walk keeps
// its position on the caller's stack, not the dictionary's one iteration,
// so readers never disturb one another's answers.
std::vector<PClassEntry> Entries() {
    std::vector<PClassEntry> entries;
    if (!gRegistry) return entries;
    entries.reserve(static_cast<size_t>(gRegistry->GetNumItems()));
    ovcore::detail::MutexHeld held(gEntriesWalk);
    const ovcore::OwnRoutinesOnly ours;  // the copying callback below, and the registry's hash
    gRegistry->DoForEach1(
        [](const void*, void* value, void* list) {
            if (value)
                static_cast<std::vector<PClassEntry>*>(list)->push_back(*EntryOf(static_cast<Handle>(value)));
        },
        &entries);
    return entries;
}

void CreateRegistry() {
    dbgRegSubSystems(kPClassSubsystems);
    PClassRegisterDumpSection();
    gRegistry = CDictionary::New(4, PClassHashID, PClassEqualID, kBucketCount);
}

}  // namespace

char* PClassIDToString(int32_t classID, char* buffer) {
    std::memcpy(buffer, &classID, 4);
    ovcore::platform::toolbox::FourCharToReadingOrder(buffer);
    buffer[4] = 0;
    return buffer;
}

void PClassAdd(int32_t classID, const char* name, PClassFactory factory) {
    // Readers compare and print names: a null one would be met much later.
    RequirePointer(name, "PClassAdd", "name");
    if (!gRegistry) CreateRegistry();
    if (Lookup(classID))
        +XError("PCREG_DUPLICATE_CLASSID", "str classStr", PClassIDToString(classID, gDuplicateText),
                "long classID", classID, 0);
    AddEntry(PClassEntry{classID, classID, factory, name});
}

void PClassAddAlias(int32_t aliasID, int32_t classID) {
    Handle target = PClassFindEntry(classID);
    if (Lookup(aliasID)) +XError("PCREG_DUPLICATE_CLASSID", "long classID", aliasID, 0);
    PClassEntry alias = *EntryOf(target);
    alias.classID = aliasID;
    AddEntry(alias);
}

const char* FindClassName(int32_t classID) { return EntryOf(PClassFindEntry(classID))->name; }

int32_t FindPCID(const char* name) {
    RequirePointer(name, "FindPCID", "name");
    for (const PClassEntry& e : Entries())
        if (e.classID == e.targetClassID && e.name && std::strcmp(e.name, name) == 0) return e.classID;
    return 0;
}

int32_t GetWriteClassID(APortable* object) {
    const int32_t id = static_cast<int32_t>(object->GetClassID());
    if (id == kUnknownID && object->IsInstanceOf("AUnknown") && Placeholder().origClassID)
        return Placeholder().origClassID(object);
    return id;
}

namespace {

// NewByClassID; with a cache, the look-up of the id it holds is skipped and
// a successful look-up is kept in it (an entry, once made, never changes).
APortable* NewFromRegistry(int32_t classID, int32_t bagSize, ovcore::detail::pclass::FactoryCache* cache) {
    if (classID == kUnknownID) +XError("PCREG_UNKNOWN_ENCOUNTERED", 0);
    APortable* object = nullptr;
    try {
        PClassFactory factory = nullptr;
        if (cache && cache->factory && cache->classID == classID) {
            factory = cache->factory;
        } else {
            factory = EntryOf(PClassFindEntry(classID))->factory;
            // An entry without a factory makes nothing: the id reads as one
            // nobody registered.
            if (!factory) +XError("PCREG_UNKNOWN_CLASSID", "long classID", classID, 0);
            if (cache) *cache = {classID, factory};
        }
        object = ovcore::CallHost(factory);
        // A class answers IsInstanceOf alike for every object of it: a
        // reader's run of one class asks it (a name compare per class up
        // the chain) once.
        const std::type_info* const type = &typeid(*object);
        const bool known = cache && cache->plainType == type;
        if (!known && object->IsInstanceOf("AUnknown")) {
            if (Placeholder().setBagSize) Placeholder().setBagSize(object, bagSize);
        } else if (cache) {
            cache->plainType = type;
        }
        return object;
    } catch (...) {
        XError err = OvCurrentExceptionAsXError();
        if (!err.FindCode("PCREG_UNKNOWN_CLASSID")) {
            if (err.GetCode()) xraisexerror(err);
            throw;
        }
    }
    PClassNoteSubstitution(classID);
    return Placeholder().newPlaceholder(classID, bagSize);
}

}  // namespace

APortable* NewByClassID(int32_t classID, int32_t bagSize) {
    return NewFromRegistry(classID, bagSize, nullptr);
}

APortable* ovcore::detail::pclass::NewByClassIDCached(FactoryCache& cache, int32_t classID, int32_t bagSize) {
    return NewFromRegistry(classID, bagSize, &cache);
}

void PClassNoteSubstitution(int32_t classID) {
    ++gSubstituteCount;
    if (dbgTestFlag(gPClassDbgID, 2)) {
        const uint32_t u = static_cast<uint32_t>(classID);
        dprintf("Attempted to create unknown class '%c%c%c%c', substituting AUnknown.\n",
                static_cast<char>(u >> 24), static_cast<char>(u >> 16), static_cast<char>(u >> 8),
                static_cast<char>(u));
    }
    if (gUnknownCB) gUnknownCB(classID);
}

void SetHandleUnknownsCB(PClassUnknownCB callback) { gUnknownCB = callback; }

void PClassSetPlaceholderRtns(const PClassPlaceholderRtns& routines) { gPlaceholder = routines; }

int32_t PClassSubstituteCount() { return gSubstituteCount; }

void PClassResetForTesting() {
    // The values are entry handles: disposing of them raises nothing.
    if (gRegistry) gRegistry->DisposeAll();
    gRegistry = nullptr;
    DmpRemove(PClassDump);  // made again with the registry
    gSubstituteCount = 0;
    gUnknownCB = nullptr;
    gPlaceholder = PClassPlaceholderRtns();
}

void PClassDump(PrintfRtn printf) {
    ovcore::CallHost(printf, "Table size:             %ld bytes\n",
                     static_cast<long>(gRegistry ? gRegistry->Size() : 0));
    ovcore::CallHost(printf, "Registered classes:     %ld\n",
                     static_cast<long>(gRegistry ? gRegistry->GetNumItems() : 0));
    ovcore::CallHost(printf, "Unknowns encountered:   %ld\n", static_cast<long>(gSubstituteCount));
    if (!gRegistry) return;
    ovcore::CallHost(printf,
                     "      Class-Name       PCID  Version Version-Read  Minor-version-extensions &\n");
    ovcore::CallHost(printf,
                     "                             Written   Min   Max   Attributes supported      \n");
    ovcore::CallHost(printf,
                     "  ---------------------------------------------------------------------------\n");
    for (const PClassEntry& e : Entries()) {
        char idText[8];
        if (!e.factory) {
            ovcore::CallHost(printf, "  %20s %4s   ???     ???   ???    ?????\n", e.name,
                             PClassIDToString(e.classID, idText));
            continue;
        }
        APortable* object = ovcore::CallHost(e.factory);
        ovcore::CallHost(printf, "  %20s %4s   %3d     %3d   %3d    %s\n", e.name,
                         PClassIDToString(static_cast<int32_t>(object->GetClassID()), idText),
                         static_cast<int>(object->GetVersionWritten()),
                         static_cast<int>(object->GetMinVersionRead()),
                         static_cast<int>(object->GetMaxVersionRead()), object->GetExtensionDescription());
        delete object;  // the deleting destructor; the object was never initialised
    }
}
