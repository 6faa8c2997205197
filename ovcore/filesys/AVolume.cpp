#include "ovcore/filesys/AVolume.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "ovcore/ThreadAnnotations.h"
#include "ovcore/filesys/SharedStorage.h"
#include "ovcore/filesys/internal/FilesysTesting.h"
#include "ovcore/filesys/internal/SharedStorageService.h"
#include "ovcore/filesys/internal/StartupDir.h"
#include "ovcore/filesys/internal/UncLookup.h"
#include "ovcore/platform/Files.h"
#include "ovcore/platform/LastError.h"
#include "ovcore/platform/Process.h"
#include "ovcore/platform/VolumeSpace.h"
#include "ovcore/runtime/UIThreadSafeInstalls.h"

namespace pf = ovcore::platform;

namespace {

// UNC volumes are numbered from 1000 up to the last id below 0xFFFF (the
// unknown id); past it there is no number that names no other volume.
constexpr uint16_t kFirstUnc = 1000;
constexpr uint16_t kLastUnc = 0xFFFE;

struct VolumeRecord {
    char name[258];
    OSVolID id;
    uint32_t fileSystem;
    uint32_t isSystemVolume;
    uint32_t isStartupVolume;
    char label[260];
};

// The host's volumes: the drives that the stand-in's map resolves.
class HostVolumes final : public VolumeProvider {
public:
    std::vector<std::string> DriveRoots() override {
        std::vector<std::string> roots;
        for (char c = 'A'; c <= 'Z'; ++c) {
            std::string root = std::string(1, c) + ":\\";
            std::string host;
            if (pf::ResolvePath(root, &host) == pf::kErrorSuccess) roots.push_back(root);
        }
        return roots;
    }
    bool Facts(const std::string& root, VolumeFacts* out) override {
        std::string host, universal;
        if (pf::ResolvePath(root, &host) != pf::kErrorSuccess) return false;
        if (root.starts_with("\\\\") || pf::GetUniversalName(root, &universal) == pf::kErrorSuccess)
            out->type = VolumeFacts::kRemote;
        out->infoKnown = pf::GetVolumeInformation(root, &out->label, &out->fileSystem) == pf::kErrorSuccess;
        pf::VolumeSpace space;
        if (pf::ReadVolumeSpace(host.c_str(), &space)) {
            out->spaceKnown = true;
            out->bytesPerSector = space.blockSize;
            out->sectorsPerCluster = 1;
            out->totalClusters = space.totalBlocks;
            out->freeClusters = space.availableBlocks;
            out->writable = !space.readOnly;
        }
        return true;
    }
    std::vector<std::string> SharedShares() override { return {}; }
    std::string SystemDrive() override { return "C:"; }
};

HostVolumes gHost;

// One mutex, taken for additions and for every lookup: a lookup that ran
// while another thread grew the list could read freed storage.
struct VolumeList {
    ovcore::detail::CountedLock<std::recursive_mutex> lock;
    VolumeProvider* provider = &gHost;
    bool made = false;
    std::vector<std::unique_ptr<VolumeRecord>> records;  // records never move
    // The first record of each name, label and id, so that a lookup costs
    // the same with tens of thousands of UNC records as with a few drives.
    std::unordered_map<std::string, size_t> byName, byLabel;
    std::unordered_map<uint16_t, size_t> byId;
    std::string systemDrive;
    OSVolID startupID;
    uint16_t nextUnc = kFirstUnc;
    // Whether the shared-storage service runs, asked at the first remote
    // drive and kept.
    enum class Service : uint8_t { kUnknown, kNo, kYes } service = Service::kUnknown;
    // The service's notice is host output, written once the lock is given
    // back: a host printf may wait for a thread that looks a volume up.
    bool noticePending = false;
};

VolumeList& List() {
    static VolumeList* list = new VolumeList;
    return *list;
}

OSVolID Make(uint16_t v) {
    OSVolID id;
    id.Set(&v);
    return id;
}

uint16_t RawId(OSVolID id) {
    uint16_t v = 0;
    id.Get(&v);
    return v;
}

// The index of the first record with the id; the record count when none has it.
size_t IndexOf(const VolumeList& l, OSVolID id) {
    const auto it = l.byId.find(RawId(id));
    return it == l.byId.end() ? l.records.size() : it->second;
}

// Empties the list and its indexes.
void Clear(VolumeList& l) {
    l.records.clear();
    l.byName.clear();
    l.byLabel.clear();
    l.byId.clear();
}

// The first record whose name is the path or a part of it ending before a
// backslash, or whose label is the whole path; null when none is.
VolumeRecord* Match(const VolumeList& l, std::string_view path) {
    size_t best = l.records.size();
    const auto consider = [&](const std::unordered_map<std::string, size_t>& index, std::string_view key) {
        const auto it = index.find(std::string(key));
        if (it != index.end()) best = std::min(best, it->second);
    };
    for (size_t n = 1; n <= path.size(); ++n)
        if (n == path.size() || path[n] == '\\') consider(l.byName, path.substr(0, n));
    consider(l.byLabel, path);
    return best < l.records.size() ? l.records[best].get() : nullptr;
}

VolumeRecord* Find(VolumeList& l, OSVolID id) {
    const size_t i = IndexOf(l, id);
    return i < l.records.size() ? l.records[i].get() : nullptr;
}

// Remote drives are read only while the shared-storage service runs.
bool ServiceRuns(VolumeList& l) {
    if (l.service == VolumeList::Service::kUnknown) {
        l.service = SharedStorageServiceRuns() ? VolumeList::Service::kYes : VolumeList::Service::kNo;
        l.noticePending = l.service == VolumeList::Service::kYes;
    }
    return l.service == VolumeList::Service::kYes;
}

std::string RootOf(const char* name) {
    std::string root = name;
    if (root.empty() || root.back() != '\\') root += '\\';
    return root;
}

uint32_t KindOf(const std::string& fs) {
    if (fs == "NTFS") return kFSNTFS;
    if (fs == "FAT") return kFSFAT;
    if (fs == "FAT32") return kFSFAT32;
    if (fs == "HFS") return kFSHFS;
    if (fs == "CDFS") return kFSCDFS;
    if (fs == "ORUNFS") return kFSQuarn;
    return kFSUnknown;
}

void CopyVolumeText(std::string_view text, char* out, size_t size) {
    size_t n = std::min(text.size(), size - 1);
    std::memcpy(out, text.data(), n);
    out[n] = '\0';
}

bool IsAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Adds a record for name; false when the name is neither a drive nor a UNC root.
VolumeRecord* Add(VolumeList& l, const char* name) {
    uint16_t id;
    if (IsAlpha(name[0])) {
        id = static_cast<uint16_t>(name[0] & ~0x20);
    } else if (name[0] == '\\' && name[1] == '\\') {
        // Numbers are not reused: once they run out a new share is unknown,
        // never given the id of a drive or of another share.
        if (l.nextUnc > kLastUnc) return nullptr;
        id = l.nextUnc++;
    } else {
        return nullptr;
    }
    auto rec = std::make_unique<VolumeRecord>();
    CopyVolumeText(name, rec->name, sizeof rec->name);
    rec->id = Make(id);
    rec->fileSystem = 0;
    VolumeFacts facts;
    std::string label;
    bool known = l.provider->Facts(RootOf(rec->name), &facts);
    bool skip = known && facts.type == VolumeFacts::kRemote && !ServiceRuns(l);
    if (known && !skip && facts.infoKnown) {
        rec->fileSystem = KindOf(facts.fileSystem);
        label = facts.label;
    }
    // Appends only: building by prepending trips a false -Wrestrict at -O3.
    std::string text;
    if (!label.empty() && rec->name[0] != '\\')
        text.append(label).append(" (").append(rec->name).append(1, ')');
    else if (IsAlpha(rec->name[0]))
        text.append(1, '(').append(rec->name).append(1, ')');
    else
        text.append(rec->name);
    CopyVolumeText(text, rec->label, sizeof rec->label);
    rec->isSystemVolume = l.systemDrive == rec->name;
    rec->isStartupVolume = OSVolID::Compare(rec->id, l.startupID) == 0;
    const size_t index = l.records.size();
    l.byName.emplace(rec->name, index);
    l.byLabel.emplace(rec->label, index);
    l.byId.emplace(id, index);
    l.records.push_back(std::move(rec));
    return l.records.back().get();
}

bool IsLocked(VolumeList& l, const VolumeRecord& r) {
    VolumeFacts facts;
    if (!l.provider->Facts(RootOf(r.name), &facts)) return false;
    switch (facts.type) {
        case VolumeFacts::kRemovable: return !facts.writable;
        case VolumeFacts::kCdRom: return true;
        // A fixed or remote drive is locked only as shared storage, by the
        // driver's answer.
        default: return r.fileSystem == kFSQuarn && !facts.writable;
    }
}

bool Space(VolumeList& l, const VolumeRecord& r, VolSpaceInfo_t* out) {
    VolumeFacts facts;
    if (!l.provider->Facts(RootOf(r.name), &facts) || !facts.spaceKnown) return false;
    uint64_t cluster = uint64_t{facts.bytesPerSector} * facts.sectorsPerCluster;
    uint64_t total = facts.totalClusters * cluster, free = facts.freeClusters * cluster;
    out->totalKB = static_cast<uint32_t>(total >> 10);
    out->additionalTotalBytes = static_cast<uint32_t>(total & 0x3FF);
    out->freeKB = static_cast<uint32_t>(free >> 10);
    out->additionalFreeBytes = static_cast<uint32_t>(free & 0x3FF);
    out->realTotalKB = out->totalKB;
    out->realFreeKB = out->freeKB;
    if (r.fileSystem == kFSNTFS) out->realFreeKB -= out->freeKB >> 9;
    out->allocBlkSize = facts.bytesPerSector;
    if (out->totalKB == 0) {
        out->totalKB = 66666666;
        out->freeKB = out->realFreeKB = 33333333;
    }
    return true;
}

void InitializeHeld(VolumeList& l);

// Writes the service's notice when a lookup just learnt that it runs.
void WriteServiceNotice(VolumeList& l) {
    bool pending = false;
    {
        std::lock_guard g(l.lock);
        pending = std::exchange(l.noticePending, false);
    }
    if (pending) dprintf("Orun file system is running\n");
}

}  // namespace

void SetVolumeProviderForTesting(VolumeProvider* provider) {
    VolumeList& l = List();
    std::lock_guard g(l.lock);
    l.provider = provider ? provider : &gHost;
    Clear(l);
    l.made = false;
    l.nextUnc = kFirstUnc;
    l.service = VolumeList::Service::kUnknown;
}

namespace {
// The file-system objects learn the id of a UNC root from the list.
bool LookUpUnc(const char* uncRoot, OSVolID* id) {
    unsigned char found = 0;
    OSVolID answer = AVolumeID(uncRoot, &found);
    if (found) *id = answer;
    return found != 0;
}

// The volume of the start-up directory, named as a file-system object names
// it: a drive's upper-case letter. A UNC start-up directory has none, as no
// UNC volume is listed while the list is built.
OSVolID StartupVolume() {
    const std::string path = ovcore::detail::StartupDriveAndDir();
    if (path.size() < 2 || path[1] != ':') return Make(0xFFFF);
    char letter = path[0];
    if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 'a' + 'A');
    return Make(static_cast<uint8_t>(letter));
}
}  // namespace

ovcore::detail::UncLookupHook& ovcore::detail::UncVolumeLookupHook() {
    static UncLookupHook hook{nullptr};
    return hook;
}

void AVolumeInitialize() {
    ovcore::detail::UncVolumeLookupHook().store(LookUpUnc);
    VolumeList& l = List();
    {
        std::lock_guard g(l.lock);
        InitializeHeld(l);
    }
    WriteServiceNotice(l);
}

namespace {
void InitializeHeld(VolumeList& l) {
    // Afresh: a second call must not list every drive twice. UNC numbers go
    // on, as they are never reused in a process.
    Clear(l);
    l.made = false;
    l.systemDrive = l.provider->SystemDrive();
    l.startupID = StartupVolume();
    std::vector<std::string> roots = l.provider->DriveRoots();
    if (roots.empty()) return;
    l.made = true;
    for (std::string root : roots) {
        root.pop_back();
        Add(l, root.c_str());
    }
    // The environment asks for the shares; its value is not examined.
    static const bool fullUnc = [] {
        std::string value;
        return pf::EnvironmentValue("ORUNFULLUNC", &value);
    }();
    if (fullUnc)
        for (const std::string& share : l.provider->SharedShares()) Add(l, share.c_str());
}
}  // namespace

int32_t AVolumeCount() {
    VolumeList& l = List();
    std::lock_guard g(l.lock);
    return static_cast<int32_t>(l.records.size());
}

OSVolID AVolumeFirst(unsigned char* done) {
    VolumeList& l = List();
    std::lock_guard g(l.lock);
    if (l.records.empty()) {
        *done = 1;
        return Make(0);
    }
    *done = 0;
    return l.records.front()->id;
}

OSVolID AVolumeNext(OSVolID previous, unsigned char* done) {
    VolumeList& l = List();
    std::lock_guard g(l.lock);
    // The id is all that a walk carries from one step to the next, so the
    // step follows from it alone: from the first record with that id to the
    // next record whose id no earlier record has. Each walk thus goes its own
    // way and answers each id once.
    for (size_t i = IndexOf(l, previous) + 1; i < l.records.size(); ++i) {
        if (IndexOf(l, l.records[i]->id) == i) {
            *done = 0;
            return l.records[i]->id;
        }
    }
    *done = 1;
    return Make(0);
}

namespace {
OSVolID IdHeld(VolumeList& l, const char* path, unsigned char* found) {
    *found = 0;
    if (!path) return Make(0);
    if (const VolumeRecord* r = Match(l, path)) {
        *found = 1;
        return r->id;
    }
    if (!l.made) return Make(0);
    if (VolumeRecord* r = Add(l, path)) {
        *found = 1;
        return r->id;
    }
    return Make(0);
}
}  // namespace

OSVolID AVolumeID(const char* path, unsigned char* found) {
    VolumeList& l = List();
    OSVolID id;
    {
        std::lock_guard g(l.lock);
        id = IdHeld(l, path, found);
    }
    WriteServiceNotice(l);
    return id;
}

bool AVolumeName(OSVolID id, char* buffer) {
    VolumeList& l = List();
    std::lock_guard g(l.lock);
    VolumeRecord* r = Find(l, id);
    if (!r) return false;
    std::memcpy(buffer, r->name, sizeof r->name);
    return true;
}

bool AVolumeLabel(OSVolID id, char* buffer) {
    VolumeList& l = List();
    std::lock_guard g(l.lock);
    VolumeRecord* r = Find(l, id);
    if (!r) return false;
    std::memcpy(buffer, r->label, sizeof r->label);
    return true;
}

bool AVolumeSpace(OSVolID id, VolSpaceInfo_t* out) {
    VolumeList& l = List();
    std::lock_guard g(l.lock);
    VolumeRecord* r = Find(l, id);
    return r && Space(l, *r, out);
}

bool GetFileSysInfo(OSVolID id, VolInfo_t* out) {
    VolumeList& l = List();
    std::lock_guard g(l.lock);
    VolumeRecord* r = Find(l, id);
    if (!r) return false;
    CopyVolumeText(r->label, out->name, sizeof out->name);
    out->volID = r->id;
    out->reserved = 0;
    out->isLocked = 0;
    out->fileSystem = r->fileSystem;
    return true;
}

bool AVolumeInfo(OSVolID id, VolInfo_t* out) {
    VolumeList& l = List();
    std::lock_guard g(l.lock);
    VolumeRecord* r = Find(l, id);
    if (!r) return false;
    GetFileSysInfo(id, out);
    out->isLocked = IsLocked(l, *r);
    Space(l, *r, &out->space);
    out->isSystemVolume = static_cast<unsigned char>(r->isSystemVolume);
    out->isStartupVolume = static_cast<unsigned char>(r->isStartupVolume);
    return true;
}

bool AVolumeIsLocked(OSVolID id) {
    VolumeList& l = List();
    std::lock_guard g(l.lock);
    VolumeRecord* r = Find(l, id);
    return r && IsLocked(l, *r);
}

// Shared storage is a file system of the volume list (SharedStorage.h
// declares the probes; they are answered here, where the list is).
bool IsQuarnFS(OSVolID volume) {
    RegisterQuarnDebugSubsystem();
    if (QuarnEmulation() != 0) return true;
    VolInfo_t info{};
    return GetFileSysInfo(volume, &info) && info.fileSystem == kFSQuarn;
}

bool AVolumeIsShareable(OSVolID volume) { return IsQuarnFS(volume); }

bool AVolumeCanLock(OSVolID) { return false; }
void AVolumeLock(OSVolID) {}
void AVolumeUnlock(OSVolID) {}

void VolumeTest() {
    dprintf("\n***begin volume API test***\n");
    AVolumeInitialize();
    dprintf("\nNumber of volumes: %d\n", AVolumeCount());
    dprintf("\n...walking volumes...\n");
    unsigned char done = 0;
    int n = 1;
    for (OSVolID id = AVolumeFirst(&done); !done; id = AVolumeNext(id, &done), ++n) {
        char name[258] = "";
        VolSpaceInfo_t space{};
        AVolumeName(id, name);
        AVolumeSpace(id, &space);
        dprintf("--- %d. name=<%s> ---\n", n, name);
        dprintf("  totalKB=%lu  additionalTotalBytes=%ld  freeKB=%lu  additionalFreeBytes=%ld\n",
                static_cast<unsigned long>(space.totalKB), static_cast<long>(space.additionalTotalBytes),
                static_cast<unsigned long>(space.freeKB), static_cast<long>(space.additionalFreeBytes));
        dprintf("  realTotalKB=%lu  realFreeKB=%lu  allocBlkSize=%lu\n",
                static_cast<unsigned long>(space.realTotalKB), static_cast<unsigned long>(space.realFreeKB),
                static_cast<unsigned long>(space.allocBlkSize));
        unsigned char found = 0;
        OSVolID again = AVolumeID(name, &found);
        char againName[258] = "";
        if (found && AVolumeName(again, againName))
            dprintf("  re-access via name: name=<%s>\n", againName);
        else
            dprintf("  ERROR: re-access via name failed.\n");
    }
    dprintf("...finished walking volumes...\n");
    dprintf("\n***end volume API test***\n\n");
}
