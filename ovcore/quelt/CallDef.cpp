// The command registry: the definitions of commands and functions, their
// registration and lookup by name. The registry is part of the language
// state: it changes only through StatePart::Change (a template added to a
// definition changes the registry too), and the look-ups it remembers hold
// while the state's generation does.
#include "ovcore/quelt/CallDef.h"

#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "ovcore/base/ScopeExit.h"
#include "ovcore/lists/CStringDict.h"
#include "ovcore/mem/OvHandle.h"
#include "ovcore/object/ObjectOwner.h"
#include "ovcore/quelt/QueltValue.h"
#include "ovcore/quelt/internal/CallDecl.h"
#include "ovcore/quelt/internal/QueltGeneration.h"
#include "ovcore/quelt/internal/QueltTesting.h"
#include "ovcore/runtime/Fatal.h"
#include "ovcore/runtime/XError.h"
#include "ovcore/text/OvText.h"
#include "ovcore/utils/CUtils.h"

using ovcore::detail::StateGeneration;

namespace {

// ---- the registry ----

struct Registry {
    std::deque<CallDef*> defs;  // master pointers: a deque keeps their addresses
};

// Recent lookups by the exact name text: a command line asks for the same few
// names (its command, then each parameter getter) many times over.
struct LookupMemo {
    static constexpr size_t kSlots = 32;
    struct Slot {
        uint64_t generation = 0;
        std::string name;
        CallDef** found = nullptr;
    };
    Slot slots[kSlots];
};

LookupMemo& Memo() {
    static auto* m = new LookupMemo;
    return *m;
}

size_t MemoSlotOf(const char* name, size_t* length) {
    size_t h = 14695981039346656037ull;
    const char* p = name;
    for (; *p; ++p) h = (h ^ static_cast<unsigned char>(*p)) * 1099511628211ull;
    *length = static_cast<size_t>(p - name);
    return h % LookupMemo::kSlots;
}

ovcore::detail::StatePart<Registry>& R() {
    static auto* r =
        new ovcore::detail::StatePart<Registry>;  // never destroyed: definitions live for the process
    return *r;
}

}  // namespace

// ---- CallDef ----

CallDef::~CallDef() {
    for (OvText* t : syntaxList) t->Dispose();
    for (OvText* t : defaultsList) t->Dispose();
    if (parmDecl) OvDisposeHandle(parmDecl);
}

int CallDef::AddSyntax(const char* templ, const char* defaults) {
    if (!templ || syntaxList.size() >= 32) return -1;
    ovcore::ObjectOwner<OvText> t(new OvText(templ));
    ovcore::ObjectOwner<OvText> d(new OvText(defaults ? defaults : ""));
    syntaxList.reserve(syntaxList.size() + 1);
    defaultsList.reserve(defaultsList.size() + 1);
    R().Change();  // a line may now match the new template
    syntaxList.push_back(t.Release());
    defaultsList.push_back(d.Release());
    return static_cast<int>(syntaxList.size()) - 1;
}

OvText* CallDef::GetSyntax(int index) const {
    return index >= 0 && index < NumSyntax() ? syntaxList[static_cast<size_t>(index)] : nullptr;
}

OvText* CallDef::GetDefaults(int index) const {
    return index >= 0 && index < NumSyntax() ? defaultsList[static_cast<size_t>(index)] : nullptr;
}

void CallDef::setDescription(const char* text) {
    hasDescription = text != nullptr;
    description = text ? text : "";
}

const std::vector<CallDef::ParmItem>& CallDef::Parms() const {
    if (parmsReadWith != MBNextInstall()) {
        parms = ovcore::detail::ReadParms(getParmDecl());
        parmsReadWith = MBNextInstall();
    }
    return parms;
}

CStringDict* CallDef::call_list = nullptr;
unsigned char CallDef::DeveloperMode = 0;
unsigned char CallDef::DeveloperModeIsSet = 0;

void CallDef::InitCallDefs() {
    if (call_list) return;
    R().Change();
    call_list = CStringDict::New(false);
}

CStringDict* CallDef::GetCallList() { return call_list; }

std::vector<CallDef**> CallDef::AllDefinitions() {
    std::vector<CallDef**> out;
    // The handles are the master pointers themselves: handing them out
    // changes nothing of the registry.
    for (CallDef* const& d : R()->defs) out.push_back(const_cast<CallDef**>(&d));
    return out;
}

void CallDef::SetDeveloperMode(unsigned char on) {
    if (DeveloperModeIsSet) OV_ASSERT_FAILED("!DeveloperModeIsSet");
    DeveloperModeIsSet = 1;
    DeveloperMode = on;
}

unsigned char CallDef::GetDeveloperMode() {
    if (!DeveloperModeIsSet) OV_ASSERT_FAILED("DeveloperModeIsSet");
    return DeveloperMode;
}

CallDef* AddFunctionDef(const char* returnType, const char* name, const char* declaration, void* handler,
                        const char* description, const char* helpText) {
    CallDef::InitCallDefs();
    MBTypeID returnID = 0;
    if (!returnType || std::strcmp(returnType, "void") != 0) {
        if (returnType) MBScanTypeName(returnType, &returnID);
        if (returnID == 0) OV_ASSERT_FAILED("returnID != 0");
    }
    ovcore::detail::CheckDeclarationSize(declaration);
    auto drop = [](CallDef* d) { delete d; };  // the destructor is private: this friend deletes
    std::unique_ptr<CallDef, decltype(drop)> owned(new CallDef, drop);
    CallDef* def = owned.get();
    def->parmDecl = NewTextHandle(declaration);
    def->handler = handler;
    def->returnID = returnID;
    def->setDescription(description);
    def->hasHelp = helpText != nullptr;
    def->helpText = helpText ? helpText : "";
    def->name = name ? name : "";
    Registry& r = R().Change();  // a line may now name the new definition
    r.defs.push_back(def);
    ovcore::ScopeExit unlist([&r] { r.defs.pop_back(); });
    CallDef::call_list->AddHandle(def->name.c_str(), 0, &r.defs.back());
    unlist.Release();
    return owned.release();  // the registry's now
}

CallDef* AddCommandDef(const char* name, const char* declaration, void* handler, const char* description,
                       const char* helpText) {
    return AddFunctionDef("void", name, declaration, handler, description, helpText);
}

CallDef* AddDeveloperCommandDef(const char* name, const char* declaration, void* handler,
                                const char* description, const char* helpText) {
    if (!CallDef::GetDeveloperMode()) return nullptr;
    return AddCommandDef(name, declaration, handler, description, helpText);
}

CallDef* AddDeveloperFunctionDef(const char* returnType, const char* name, const char* declaration,
                                 void* handler, const char* description, const char* helpText) {
    if (!CallDef::GetDeveloperMode()) return nullptr;
    return AddFunctionDef(returnType, name, declaration, handler, description, helpText);
}

CallDef** LookupCallInfo(const char* name) {
    if (!CallDef::call_list || !name) return nullptr;
    size_t length = 0;
    LookupMemo::Slot& slot = Memo().slots[MemoSlotOf(name, &length)];
    const uint64_t generation = StateGeneration::Now();
    if (slot.generation == generation && slot.name.size() == length &&
        std::memcmp(slot.name.data(), name, length) == 0)
        return slot.found;
    auto* found = static_cast<CallDef**>(CallDef::call_list->Lookup(name));
    slot.name.assign(name, length);
    slot.found = found;
    slot.generation = generation;
    return found;
}

CallDef** LookupCallInfoHdl(char** name) { return name ? LookupCallInfo(*name) : nullptr; }

// ---- for tests ----

void QueltForgetDefinitionsForTesting() {
    // Moving a deque keeps its elements where they are: the CallDef** handles
    // given out stay valid, and nothing is freed (caches are keyed by the
    // definitions' addresses).
    static auto* retired = new std::deque<std::deque<CallDef*>>;
    static auto* retiredLists = new std::vector<CStringDict*>;
    Registry& r = R().Change();
    retired->push_back(std::move(r.defs));
    r.defs.clear();
    if (CallDef::call_list) retiredLists->push_back(CallDef::call_list);
    CallDef::call_list = nullptr;
    CallDef::DeveloperMode = 0;
    CallDef::DeveloperModeIsSet = 0;
    ovcore::detail::ForgetBaseCommandsForTesting();
    ovcore::detail::ForgetScriptCommandsForTesting();
    ovcore::detail::ForgetHandleMgrCommandsForTesting();
    ovcore::detail::ForgetDiskRtnsCommandsForTesting();
    ovcore::detail::ForgetClaimsCommandsForTesting();
}
