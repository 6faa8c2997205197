// A seeded random model of file changes: a few folders on two drives (files,
// named streams, modes, hard and symbolic links) and random creates, writes
// through file streams with their flushes, copies, renames, moves on one
// drive and across two, deletes, folder makes and removals, and saves
// through a host's own locator class, run one at a time or two and three
// at once on threads (on some steps sharing names), with the host calls
// failing at a random step, operator new failing at a random allocation, or
// a child process (started with its exec) killed at a random host call
// while it makes the change. Meanwhile a neighbour process changes files of
// its own in the same folders, and as root two more, of other users, in
// the shared sticky folder C:\s (tests/filesys/neighbour), who let each
// other write some of their files, as the walk gives some of its own
// there to them, writable by others; named temporary
// files of a process unknown here stand held as their maker holds them.
// After each step the disk equals the model with each change done or not
// done in some order (a write in place may leave any bytes in the file it
// writes), a change that answers success is all there, a change fails only
// when something failed under it or the model refuses it (or, a move across
// drives, with "DISK_SHARING_VIOLATION" and nothing changed, where a change
// on another thread put another file at its source name), and a change
// that nothing failed under leaves nothing hidden. What a failed or killed
// change left hidden in a folder (names on their way, streams set aside)
// goes with the next change there that clears: a save over a file (drive
// D: has no unnamed files, so every save there names its file), a change
// of a name with streams, the folder's removal; a held temporary file
// stays.
//
// A failing seed is printed with the steps that led to it; replay one with
//   OVCORE_TEST_SEED=<seed> ovcore_tests_filesys --gtest_filter='FileChangeModel.*'
// and run many more with OVCORE_TEST_SEEDS=<count> (seeds <seed>, <seed>+1, ...;
// a random first seed without OVCORE_TEST_SEED), 150 steps each. Without
// either it runs a fixed few seeds, 150 steps each in an optimised build and
// 40 under the sanitizers (a replay's first steps are the same).
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <numeric>
#include <optional>
#include <random>
#include <set>
#include <spawn.h>
#include <sstream>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "ovcore/filesys/CoreWinDirLocator.h"
#include "ovcore/filesys/CoreWinFileLocator.h"
#include "ovcore/filesys/DiskRtns.h"
#include "ovcore/filesys/internal/FilesysTesting.h"
#include "ovcore/platform/Files.h"
#include "ovcore/runtime/ThreadContext.h"
#include "ovcore/runtime/XError.h"
#include "ovcore/stream/AStream.h"
#include "ovcore/text/OvTextTranslation.h"
#include "ovcore/text/OvTranslationTable.h"

#include "DiskRoom.h"
#include "FileFaults.h"
#include "ModelDrives.h"
#include "NewFault.h"
#include "TestSupport.h"

namespace fs = std::filesystem;
namespace pf = ovcore::platform;

namespace {
namespace OVTEST_FILE {

// ---- the model ------------------------------------------------------------------

struct Inode {
    std::string bytes;
    uint32_t mode = 0;
};
// One name in a folder: a file (an inode other names may share) or a
// symbolic link to a name in the same folder. Streams belong to the name.
struct Node {
    bool symlink = false;
    int inode = 0;
    std::string text;
    std::map<std::string, std::string> streams;
};
struct Model {
    std::set<std::string> folders;      // "C:\p"
    std::map<std::string, Node> names;  // "C:\p\f1.dat"
    std::map<int, Inode> inodes;
    int next = 1;
    uint32_t newMode = 0;  // what a new file gets
    std::string saved;     // what a save writes

    int NewInode(std::string bytes, uint32_t mode) {
        inodes[next] = Inode{std::move(bytes), mode};
        return next++;
    }
};

std::string FolderOf(const std::string& path) { return path.substr(0, path.rfind('\\')); }
std::string LeafOf(const std::string& path) { return path.substr(path.rfind('\\') + 1); }
char DriveOf(const std::string& path) { return path[0]; }
std::string Octal(uint32_t mode) {
    std::ostringstream o;
    o << std::oct << mode;
    return o.str();
}

// The file name a name stands for (through links), or "" when none.
std::string Resolve(const Model& m, const std::string& path) {
    std::string at = path;
    for (int hops = 0; hops < 4; ++hops) {
        const auto it = m.names.find(at);
        if (it == m.names.end()) return "";
        if (!it->second.symlink) return at;
        at = FolderOf(at) + "\\" + it->second.text;
    }
    return "";
}
bool Dangling(const Model& m, const std::string& path) {
    return m.names.count(path) && Resolve(m, path).empty();
}
const Inode* InodeOf(const Model& m, const std::string& path) {
    const std::string file = Resolve(m, path);
    return file.empty() ? nullptr : &m.inodes.at(m.names.at(file).inode);
}
bool ReadOnly(const Model& m, const std::string& path) {
    const Inode* i = InodeOf(m, path);
    return i && (i->mode & 0222) == 0;
}
bool SameFile(const Model& m, const std::string& a, const std::string& b) {
    const std::string ra = Resolve(m, a), rb = Resolve(m, b);
    return !ra.empty() && !rb.empty() && m.names.at(ra).inode == m.names.at(rb).inode;
}
bool HasStreams(const Model& m, const std::string& path) {
    const auto it = m.names.find(path);
    return it != m.names.end() && !it->second.streams.empty();
}
bool Linked(const Model& m, const std::string& path) {
    const auto it = m.names.find(path);
    if (it == m.names.end()) return false;
    for (const auto& [name, node] : m.names)
        if (name != path &&
            (node.symlink ? Resolve(m, name) == path : !it->second.symlink && node.inode == it->second.inode))
            return true;
    return it->second.symlink;
}

using View = std::map<std::string, std::string>;

// The model as the disk is read back.
View ViewOf(const Model& m) {
    View v;
    for (const std::string& f : m.folders) v[f] = "(folder)";
    std::map<int, std::vector<std::string>> holders;
    for (const auto& [name, node] : m.names)
        if (!node.symlink) holders[node.inode].push_back(name);
    for (const auto& [name, node] : m.names) {
        if (node.symlink) {
            v[name] = "-> " + node.text;
        } else {
            const Inode& i = m.inodes.at(node.inode);
            v[name] = "file";
            v[name + " bytes"] = i.bytes;
            v[name + " mode"] = Octal(i.mode);
            std::string others;
            for (const std::string& h : holders[node.inode])
                if (h != name) others += h + ";";
            v[name + " links"] = others;
        }
        for (const auto& [s, bytes] : node.streams) v[name + ":" + s] = bytes;
    }
    return v;
}

// ---- the disk -----------------------------------------------------------------

struct Disk {
    View view;
    std::map<std::string, std::vector<std::string>> hidden;  // folder -> what it hides
    std::set<std::string> orphans;                           // streams of a name that holds no file
};

std::string HostBytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The neighbours' names (their files gN.dat and nN.dat, their folders u
// and n<uid>), and what their changes hide on the way ("-<pid>-" in it):
// the neighbours check these themselves.
std::vector<std::string>& NeighbourMarks() {
    static std::vector<std::string> marks;  // this thread's only
    return marks;
}
bool Neighbours(const std::string& name) {
    if (name.starts_with("g") || name.starts_with("n") || name == "u") return true;
    return std::any_of(NeighbourMarks().begin(), NeighbourMarks().end(),
                       [&](const std::string& mark) { return name.find(mark) != std::string::npos; });
}

// Lists a folder's streams; a name beginning with a colon there is the
// change machinery's own (set aside) and counts as hidden.
void ScanStreams(const fs::path& dir, const std::string& win, Disk* d) {
    // A neighbour's change may remove the folder meanwhile, when it held
    // only the neighbour's streams.
    std::error_code gone;
    for (const auto& e : fs::directory_iterator(dir, gone)) {
        const std::string name = e.path().filename().string();
        if (Neighbours(name) || name == ":lock") continue;  // the lock of the folder's streams stays
        if (name.starts_with(":") || !e.is_directory()) {
            std::string held = ":streams/" + name;
            if (e.is_directory()) {
                // A neighbour's clean-up may take it meanwhile: nothing
                // here looks at the disk again for a name found in it.
                std::error_code left;
                for (auto in = fs::recursive_directory_iterator(e.path(), left);
                     !left && in != fs::recursive_directory_iterator(); in.increment(left))
                    held += " " + in->path().lexically_relative(e.path()).string();
            }
            d->hidden[win].push_back(held + (e.is_directory() ? "/" : ""));
            continue;
        }
        for (const auto& s : fs::directory_iterator(e.path())) {
            const std::string stream = s.path().filename().string();
            if (Neighbours(stream) && stream.starts_with(":")) continue;
            if (s.is_regular_file())
                d->view[win + "\\" + name + ":" + stream] = HostBytes(s.path());
            else
                d->hidden[win].push_back(":streams/" + name + "/" + stream);
        }
    }
}

struct Identity {
    uint64_t device, inode;
    auto operator<=>(const Identity&) const = default;
};

void ScanFolder(const fs::path& dir, const std::string& win, bool top, Disk* d,
                std::map<Identity, std::vector<std::string>>* files) {
    const std::string prefix = win + "\\";
    for (const auto& e : fs::directory_iterator(dir)) {
        const std::string name = e.path().filename().string();
        const std::string path = prefix + name;
        if (Neighbours(name)) continue;
        if (name == ":streams") {
            ScanStreams(e.path(), top ? win + "\\" : win, d);
        } else if (name.starts_with(".")) {
            d->hidden[top ? win + "\\" : win].push_back(name);
        } else if (e.is_symlink()) {
            d->view[path] = "-> " + fs::read_symlink(e.path()).string();
        } else if (e.is_directory()) {
            d->view[path] = "(folder)";
            if (top) ScanFolder(e.path(), path, false, d, files);
        } else {
            struct stat st {};
            ASSERT_EQ(::lstat(e.path().c_str(), &st), 0) << e.path();
            d->view[path] = "file";
            d->view[path + " bytes"] = HostBytes(e.path());
            d->view[path + " mode"] = Octal(st.st_mode & 07777);
            (*files)[Identity{st.st_dev, st.st_ino}].push_back(path);
        }
    }
}

Disk ReadDisk(const std::string& root) {
    Disk d;
    std::map<Identity, std::vector<std::string>> files;
    ScanFolder(root + "/c", "C:", true, &d, &files);
    ScanFolder(root + "/d", "D:", true, &d, &files);
    // Streams whose file is gone: no file of the library's shows them.
    for (auto it = d.view.begin(); it != d.view.end();) {
        const size_t colon = it->first.find(':', 2);
        if (colon != std::string::npos && !d.view.count(it->first.substr(0, colon))) {
            d.orphans.insert(it->first);
            it = d.view.erase(it);
        } else {
            ++it;
        }
    }
    for (auto& [id, paths] : files) {
        std::sort(paths.begin(), paths.end());
        for (const std::string& p : paths) {
            std::string others;
            for (const std::string& o : paths)
                if (o != p) others += o + ";";
            d.view[p + " links"] = others;
        }
    }
    return d;
}

std::string Shown(const std::string& bytes) {
    return bytes.size() > 40 ? bytes.substr(0, 40) + "..." : bytes;
}

// The keys where two views differ, leaving out `wild`.
std::string Differences(const View& want, const View& got, const std::set<std::string>& wild) {
    std::string out;
    std::set<std::string> keys;
    for (const auto& [k, v] : want) keys.insert(k);
    for (const auto& [k, v] : got) keys.insert(k);
    for (const std::string& k : keys) {
        if (wild.count(k)) continue;
        const auto w = want.find(k), g = got.find(k);
        if ((w == want.end()) == (g == got.end()) && (w == want.end() || w->second == g->second)) continue;
        const std::string ws = w == want.end() ? "(none)" : "'" + Shown(w->second) + "'";
        const std::string gs = g == got.end() ? "(none)" : "'" + Shown(g->second) + "'";
        out += "  " + k + ": model " + ws + ", disk " + gs + "\n";
    }
    return out;
}

// ---- the changes ----------------------------------------------------------------

enum class Kind {
    kWrite,
    kCreate,
    kWriteStream,
    kDelete,
    kRename,
    kMove,
    kCopy,
    kMakeFolder,
    kRemoveFolder,
    kSave
};

struct Op {
    Kind kind = Kind::kWrite;
    std::string path;    // the file or folder changed
    std::string to;      // rename, copy: the new path; move: the folder
    std::string stream;  // kWriteStream
    bool replace = false;
    std::string first, second;  // a write's two pieces, a flush after each
    int32_t buffer = 0;
};

std::string Describe(const Op& op) {
    const char* kNames[] = {"write", "create", "write stream", "delete",        "rename",
                            "move",  "copy",   "make folder",  "remove folder", "save"};
    std::string s = std::string(kNames[static_cast<int>(op.kind)]) + " " + op.path;
    if (!op.stream.empty()) s += ":" + op.stream;
    if (!op.to.empty()) s += " -> " + op.to + (op.replace ? " (replace)" : "");
    if (op.kind == Kind::kWrite || op.kind == Kind::kWriteStream)
        s += " '" + Shown(op.first) + "' + '" + Shown(op.second) + "' buffer " + std::to_string(op.buffer);
    return s;
}

// What a change does to the model: refused with nothing changed, or `after`;
// `wild` are the keys a write in place may leave anything in; `halfway` a
// state a move across drives killed, or whose undo failed as every call of
// its kind did, may leave (the copy whole, the source not yet deleted).
struct Outcome {
    bool refused = false;
    Model after;
    std::set<std::string> wild;
    std::optional<Model> halfway;
};

void FileKeys(const std::string& path, std::set<std::string>* wild) {
    for (const char* k : {"", " bytes", " mode", " links"}) wild->insert(path + k);
}

Outcome Refused(const Model& m) { return Outcome{true, m, {}, {}}; }

Outcome Predict(const Model& m, const Op& op) {
    Outcome o{false, m, {}, {}};
    Model& a = o.after;
    const bool exists = m.names.count(op.path) > 0;
    switch (op.kind) {
        case Kind::kWrite:
        case Kind::kCreate:
        case Kind::kSave:
        case Kind::kWriteStream: {
            if (!m.folders.count(FolderOf(op.path))) return Refused(m);
            const bool stream = op.kind == Kind::kWriteStream;
            const std::string bytes = op.kind == Kind::kSave ? m.saved : op.first + op.second;
            if (!exists) {
                a.names[op.path] = Node{false, a.NewInode(stream ? "" : bytes, m.newMode), "", {}};
                FileKeys(op.path, &o.wild);
            } else if (!stream) {
                if (ReadOnly(m, op.path)) return Refused(m);
                const int inode = m.names.at(Resolve(m, op.path)).inode;
                a.inodes[inode].bytes = bytes;
                for (const auto& [name, node] : m.names)
                    if (!node.symlink && node.inode == inode) o.wild.insert(name + " bytes");
            }
            if (stream) {
                a.names[op.path].streams[op.stream] = bytes;
                o.wild.insert(op.path + ":" + op.stream);
            }
            return o;
        }
        case Kind::kDelete:
            if (!exists || ReadOnly(m, op.path)) return Refused(m);
            a.names.erase(op.path);
            return o;
        case Kind::kRename:
        case Kind::kMove: {
            const std::string to = op.kind == Kind::kMove ? op.to + "\\" + LeafOf(op.path) : op.to;
            if (!exists || !m.folders.count(FolderOf(to)) || ReadOnly(m, op.path)) return Refused(m);
            if (m.names.count(to) && (!op.replace || ReadOnly(m, to))) return Refused(m);
            Node moved = m.names.at(op.path);
            a.names.erase(op.path);
            if (DriveOf(to) != DriveOf(op.path)) {
                const Inode& i = m.inodes.at(moved.inode);
                moved.inode = a.NewInode(i.bytes, i.mode);
                a.names[to] = moved;
                o.halfway = a;
                o.halfway->names[op.path] = m.names.at(op.path);
            }
            a.names[to] = moved;
            return o;
        }
        case Kind::kCopy: {
            const Inode* source = InodeOf(m, op.path);
            if (!source || !m.folders.count(FolderOf(op.to))) return Refused(m);
            if (m.names.count(op.to) && Resolve(m, op.to).empty()) {
                // A link whose file is gone: replaced by the copy, as a name.
                if (!op.replace) return Refused(m);
                a.names[op.to] = Node{false, a.NewInode(source->bytes, m.newMode), "", {}};
            } else if (m.names.count(op.to)) {
                if (!op.replace || ReadOnly(m, op.to) || SameFile(m, op.path, op.to)) return Refused(m);
                const int inode = m.names.at(Resolve(m, op.to)).inode;
                a.inodes[inode].bytes = source->bytes;
                for (const auto& [name, node] : m.names)
                    if (!node.symlink && node.inode == inode) o.wild.insert(name + " bytes");
            } else {
                a.names[op.to] = Node{false, a.NewInode(source->bytes, m.newMode), "", {}};
            }
            return o;
        }
        case Kind::kMakeFolder: a.folders.insert(op.path); return o;
        case Kind::kRemoveFolder:
            if (!m.folders.count(op.path)) return Refused(m);
            for (const auto& [name, node] : m.names)
                if (FolderOf(name) == op.path) return Refused(m);
            a.folders.erase(op.path);
            return o;
    }
    return o;
}

// How many names the file `path` stands for has.
int NamesOfFile(const Model& m, const std::string& path) {
    const std::string file = Resolve(m, path);
    if (file.empty()) return 0;
    int names = 0;
    for (const auto& [name, node] : m.names) names += !node.symlink && node.inode == m.names.at(file).inode;
    return names;
}

// A move across drives onto a file of several names whose folder refused
// the new file writes that file in place, as the host's own move across
// copies onto it: every name of it takes the moved bytes and mode. With the
// folder's leave the name alone is replaced (Predict).
std::optional<Model> MovedInPlace(const Model& m, const Op& op) {
    const std::string to = op.to + "\\" + LeafOf(op.path);
    if (op.kind != Kind::kMove || DriveOf(op.to) == DriveOf(op.path) || NamesOfFile(m, to) < 2 ||
        Predict(m, op).refused)
        return std::nullopt;
    Model a = m;
    Node moved = m.names.at(op.path);
    const int inode = m.names.at(Resolve(m, to)).inode;
    a.inodes[inode] = m.inodes.at(moved.inode);
    moved.inode = inode;
    a.names.erase(op.path);
    a.names[to] = moved;
    return a;
}

// A change that writes a file in place: writes, and a copy onto a file of
// several names (which stay one file).
bool InPlace(const Model& m, const Op& op) {
    return op.kind == Kind::kWrite || op.kind == Kind::kCreate || op.kind == Kind::kWriteStream ||
           op.kind == Kind::kSave || (op.kind == Kind::kCopy && NamesOfFile(m, op.to) > 1);
}

// The folders whose leftovers a change clears once it ran whole: a save
// over a file (on D:, any save), a change of a name with streams.
std::set<std::string> FoldersCleared(const Model& m, const Op& op) {
    std::set<std::string> f;
    const std::string target = op.kind == Kind::kMove ? op.to + "\\" + LeafOf(op.path) : op.to;
    const bool crosses = op.kind == Kind::kMove && DriveOf(op.to) != DriveOf(op.path);
    if ((op.kind == Kind::kCopy || crosses) && !InPlace(m, op) &&
        (m.names.count(target) || DriveOf(target) == 'D'))
        f.insert(FolderOf(op.kind == Kind::kCopy ? Resolve(m, target).empty() ? target : Resolve(m, target)
                                                 : target));
    if ((op.kind == Kind::kDelete || op.kind == Kind::kRename || op.kind == Kind::kMove) &&
        (HasStreams(m, op.path) || (!target.empty() && HasStreams(m, target)))) {
        f.insert(FolderOf(op.path));
        if (!target.empty()) f.insert(FolderOf(target));
    }
    return f;
}

// Whether a change puts another file at `name` (a copy, rename, move or
// save to it), not the file that was there.
bool PutsAFileAt(const Op& op, const std::string& name) {
    switch (op.kind) {
        case Kind::kCopy:
        case Kind::kRename: return op.to == name;
        case Kind::kMove: return op.to + "\\" + LeafOf(op.path) == name;
        case Kind::kSave: return op.path == name;
        default: return false;
    }
}

// Whether changes `earlier`, run before a move across drives `move`, may
// have it refused with nothing changed: one put another file at its source
// name while it copied, which the move keeps, refusing it as the host
// refuses a change of a file in use.
bool MoveRefusedForItsSource(const Op& move, const std::string& code, const std::vector<const Op*>& earlier) {
    return move.kind == Kind::kMove && DriveOf(move.to) != DriveOf(move.path) &&
           code == "DISK_SHARING_VIOLATION" && std::any_of(earlier.begin(), earlier.end(), [&](const Op* op) {
               return PutsAFileAt(*op, move.path);
           });
}

// The folders a change runs in.
std::set<std::string> FoldersOf(const Op& op) {
    std::set<std::string> f = {op.kind == Kind::kMakeFolder || op.kind == Kind::kRemoveFolder
                                   ? op.path.substr(0, 2) + "\\"
                                   : FolderOf(op.path)};
    if (op.kind == Kind::kMove) f.insert(op.to);
    if (op.kind == Kind::kCopy || op.kind == Kind::kRename) f.insert(FolderOf(op.to));
    return f;
}

// Takes what a write in place left on the disk into the model.
void Adopt(Model* m, const Op& op, const View& disk) {
    const std::string& made = op.kind == Kind::kCopy ? op.to : op.path;
    if (!disk.count(made)) return;  // nothing made
    if (!m->names.count(made)) {
        const auto mode = disk.find(made + " mode");
        if (mode == disk.end()) return;  // a link another change made meanwhile
        m->names[made] =
            Node{false, m->NewInode("", static_cast<uint32_t>(std::stoul(mode->second, nullptr, 8))), "", {}};
    }
    const std::string file = Resolve(*m, made);
    if (!file.empty() && disk.count(file + " bytes"))
        m->inodes[m->names[file].inode].bytes = disk.at(file + " bytes");
    if (op.kind == Kind::kWriteStream) {
        const auto s = disk.find(op.path + ":" + op.stream);
        if (s == disk.end())
            m->names[op.path].streams.erase(op.stream);
        else
            m->names[op.path].streams[op.stream] = s->second;
    }
}

// ---- running a change -------------------------------------------------------------

using FilePtr = std::unique_ptr<CoreWinFileLocator, FileLocatorDisposer>;

FilePtr FileAt(const std::string& path) {
    return FilePtr(CoreWinFileLocator::New((FolderOf(path) + "\\").c_str(), LeafOf(path).c_str()));
}
DirLocatorPtr DirAt(const std::string& path) {
    if (path.size() == 2) return DirLocatorPtr(CoreWinDirLocator::New((path + "\\").c_str(), ""));
    return DirLocatorPtr(CoreWinDirLocator::New((FolderOf(path) + "\\").c_str(), LeafOf(path).c_str()));
}

// Writes the two pieces through a buffered file stream, flushing after
// each. A failed first flush keeps its bytes for the second, so the write
// answers success only when the file holds both pieces.
XError WriteThrough(const Op& op) {
    AStream* s = nullptr;
    XError e = ovtest::Caught([&] {
        FilePtr f = FileAt(op.path);
        const uint16_t permission = kDiskPermWrite | kDiskPermCreate;
        s = op.stream.empty() ? f->OpenStream(permission, 0)
                              : f->OpenStream(op.stream.c_str(), permission, 0);
    });
    if (e.GetCode()) return e;
    const auto then = [&](const std::function<void()>& step) {
        if (!e.GetCode()) e = ovtest::Caught(step);
    };
    then([&] {
        s->SetSeqBuf(op.buffer, 0);
        s->WriteBytes("a", op.first.data(), static_cast<int32_t>(op.first.size()));
    });
    if (!e.GetCode()) (void)ovtest::Caught([&] { s->Flush(); });
    then([&] { s->WriteBytes("b", op.second.data(), static_cast<int32_t>(op.second.size())); });
    then([&] { s->Flush(); });
    const XError disposed = ovtest::Caught([&] { s->Dispose(); });
    return e.GetCode() ? e : disposed;
}

// What a change raised: an XError, or std::bad_alloc let through as a
// host's guard would take it.
struct Raised {
    XError error;
    bool badAlloc = false;
    std::string Code() const { return badAlloc ? "std::bad_alloc" : error.GetCode() ? error.GetCode() : ""; }
};

XError RunChange(const Op& op);

// A host's own file locator class: its name "hN.dat" stands for the file
// fN.dat beside it, so a writer that goes around the locator's opens
// writes a file the model does not hold.
class HostFileLocator : public CoreWinFileLocator {
public:
    OV_DECLARE_CLASS(HostFileLocator, CoreWinFileLocator)
    fileRec_t** Open(uint16_t permission, uint32_t flags) override {
        char path[600] = {};
        GetFullPath(path, sizeof path);
        std::string mapped(path);
        const size_t leaf = mapped.rfind('\\') + 1;
        if (mapped.compare(leaf, 1, "h") == 0) mapped[leaf] = 'f';
        return OpenFile(mapped.c_str(), permission, flags);
    }

protected:
    ~HostFileLocator() noexcept(false) override = default;
};
struct HostFiles final : AFileLocatorManufacturer {
    AFileLocator* New() override { return new HostFileLocator; }
};
HostFiles& TheHostFiles() {
    static HostFiles* files = new HostFiles;  // installed for the whole walk; holds no data
    return *files;
}

// Saves a table of one entry through a locator of the host's class (its
// name "h" for the file's "f"), or of the library's own.
// The host readies its table and locator where no allocation fails (an
// armed fault waits meanwhile): the step checks the save, not their making.
void SaveThroughHost(const std::string& path, bool host = true) {
    std::optional<ovtest::ScopedNewFault> readying(std::in_place, INT64_MAX);
    OvTranslationTable table;
    OvTextTranslation entry("Ouvrir", "Open");
    table.StoreString(&entry);
    std::unique_ptr<AFileLocator, FileLocatorDisposer> file(host ? AFileLocator::New()
                                                                 : CoreWinFileLocator::New("C:\\", "x"));
    file->Set((FolderOf(path) + "\\").c_str(),
              ((host ? "h" : "") + LeafOf(path).substr(host ? 1 : 0)).c_str());
    readying.reset();
    table.SaveFile(file.get());
}

Raised Run(const Op& op) {
    Raised r;
    try {
        r.error = RunChange(op);
    } catch (const std::bad_alloc&) {
        r.badAlloc = true;
    }
    return r;
}

XError RunChange(const Op& op) {
    if (op.kind == Kind::kWrite || op.kind == Kind::kWriteStream) return WriteThrough(op);
    return ovtest::Caught([&] {
        switch (op.kind) {
            case Kind::kCreate: FileAt(op.path)->Create(0); break;
            case Kind::kDelete: FileAt(op.path)->Delete(); break;
            case Kind::kRename: FileAt(op.path)->Rename(LeafOf(op.to).c_str(), op.replace); break;
            case Kind::kMove: FileAt(op.path)->Move(DirAt(op.to).get(), op.replace); break;
            case Kind::kCopy:
                FileAt(op.path)->CopyAFile(DirAt(FolderOf(op.to)).get(), LeafOf(op.to).c_str(), op.replace,
                                           nullptr);
                break;
            case Kind::kMakeFolder: DirAt(op.path)->Create(0); break;
            case Kind::kSave: SaveThroughHost(op.path); break;
            case Kind::kRemoveFolder: DirAt(op.path)->Delete(); break;
            default: break;
        }
    });
}

// The two drives: disks of their own, D: without unnamed files.
const pf::FileSyscalls& Drives(const std::string& root) { return ovtest::ModelDrives(root); }

// A child's host calls: the n-th kills it before it is made.
struct Dying {
    int32_t at = 0, calls = 0;
    const pf::FileSyscalls* under = nullptr;
};
Dying& TheDying() {
    static Dying dying;  // set in the child only
    return dying;
}
template <auto Member>
struct DyingCall;
template <class R, class... A, R (*pf::FileSyscalls::*Member)(A...)>
struct DyingCall<Member> {
    static R Call(A... args) {
        Dying& d = TheDying();
        if (++d.calls >= d.at) ::raise(SIGKILL);
        return (d.under->*Member)(args...);
    }
};
constexpr pf::FileSyscalls kDyingCalls = {
    .stat = DyingCall<&pf::FileSyscalls::stat>::Call,
    .rename = DyingCall<&pf::FileSyscalls::rename>::Call,
    .link = DyingCall<&pf::FileSyscalls::link>::Call,
    .unlink = DyingCall<&pf::FileSyscalls::unlink>::Call,
    .mkdir = DyingCall<&pf::FileSyscalls::mkdir>::Call,
    .rmdir = DyingCall<&pf::FileSyscalls::rmdir>::Call,
    .chmod = DyingCall<&pf::FileSyscalls::chmod>::Call,
    .open = DyingCall<&pf::FileSyscalls::open>::Call,
    .read = DyingCall<&pf::FileSyscalls::read>::Call,
    .write = DyingCall<&pf::FileSyscalls::write>::Call,
    .close = DyingCall<&pf::FileSyscalls::close>::Call,
    .pread = DyingCall<&pf::FileSyscalls::pread>::Call,
    .pwrite = DyingCall<&pf::FileSyscalls::pwrite>::Call,
    .lseek = DyingCall<&pf::FileSyscalls::lseek>::Call,
    .fstat = DyingCall<&pf::FileSyscalls::fstat>::Call,
    .ftruncate = DyingCall<&pf::FileSyscalls::ftruncate>::Call,
    .fsync = DyingCall<&pf::FileSyscalls::fsync>::Call,
    .flock = DyingCall<&pf::FileSyscalls::flock>::Call,
    .listNames = DyingCall<&pf::FileSyscalls::listNames>::Call,
    .setWriteTime = DyingCall<&pf::FileSyscalls::setWriteTime>::Call,
    .allocate = DyingCall<&pf::FileSyscalls::allocate>::Call,
    .linkFd = DyingCall<&pf::FileSyscalls::linkFd>::Call,
    .fchmod = DyingCall<&pf::FileSyscalls::fchmod>::Call,
    .fchown = DyingCall<&pf::FileSyscalls::fchown>::Call,
    .realPath = DyingCall<&pf::FileSyscalls::realPath>::Call,
    .lockFile = DyingCall<&pf::FileSyscalls::lockFile>::Call,
    .linkStat = DyingCall<&pf::FileSyscalls::linkStat>::Call,
};

// A change on a line of the environment, and back.
std::string OnALine(const Op& op) {
    return std::to_string(static_cast<int>(op.kind)) + "|" + op.path + "|" + op.to + "|" + op.stream + "|" +
           (op.replace ? "1" : "0") + "|" + op.first + "|" + op.second + "|" + std::to_string(op.buffer);
}
Op FromALine(const std::string& line) {
    std::vector<std::string> f;
    std::istringstream in(line);
    for (std::string field; std::getline(in, field, '|');) f.push_back(field);
    f.resize(8);
    return Op{static_cast<Kind>(std::stoi(f[0])), f[1], f[2], f[3], f[4] == "1", f[5], f[6], std::stoi(f[7])};
}

// Runs a change in a child process of its own, killed at its `dieAt`-th
// host call: this program again (a fork with its exec, as the library
// asks of a child), running FileChangeModel.OneChangeInAChild. Answers
// false when it could not be started.
bool RunInAChild(const Op& op, int32_t dieAt, const std::string& root, int* status) {
    std::string given = "OVTEST_MODEL_CHILD=" + std::to_string(dieAt) + "|" + root + "|" + OnALine(op);
    std::vector<char*> env;
    for (char** e = environ; *e; ++e) env.push_back(*e);
    env.push_back(given.data());
    env.push_back(nullptr);
    std::string self = "/proc/self/exe", filter = "--gtest_filter=FileChangeModel.OneChangeInAChild";
    char* argv[] = {self.data(), filter.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t child = -1;
    const int spawned = ::posix_spawn(&child, argv[0], &actions, nullptr, argv, env.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0 || ovtest::WaitForChild(child, status) != child) return false;
    // A killed test program leaves its own temporary folder.
    std::error_code ec;
    fs::remove_all(fs::temp_directory_path() / ("ovcore-" + std::to_string(child)), ec);
    return true;
}

// ---- the random walk ------------------------------------------------------------------

enum class Trouble { kNone, kHostCall, kFullDisk, kNew, kKilled };

struct Result {
    std::string code;      // the error raised, "" for none
    std::string where;     // where it was raised
    bool faulted = false;  // something failed under the change
    bool killed = false;
    bool lasting = false;      // every later call of the failed kind failed too: no undo could run
    bool openRefused = false;  // an open failed as in a folder this user may not write
    int32_t calls = -1;        // calls by path that change or list, when counted
};

constexpr uint32_t kPlainCalls = ovtest::kFileOpRename | ovtest::kFileOpUnlink | ovtest::kFileOpLink |
                                 ovtest::kFileOpMkdir | ovtest::kFileOpRmdir | ovtest::kFileOpReadDir;
constexpr uint32_t kFaultKinds[] = {
    ovtest::kFileOpWrite,  ovtest::kFileOpOpen,     ovtest::kFileOpRename,   ovtest::kFileOpMkdir,
    ovtest::kFileOpUnlink, ovtest::kFileOpReadDir,  ovtest::kFileOpRead,     ovtest::kFileOpClose,
    ovtest::kFileOpLink,   ovtest::kFileOpRmdir,    ovtest::kFileOpPathStat, ovtest::kFileOpStat,
    ovtest::kFileOpSeek,   ovtest::kFileOpTruncate, ovtest::kFileOpAll,      ovtest::kFileOpPath,
};
constexpr int kErrnos[] = {ENOSPC, EIO, EMFILE, EFBIG, EAGAIN, EACCES};

// Cases the model cannot call one way: a link that leads nowhere, a link
// moved or given streams, a read-only file behind a link that is deleted,
// two names of one file renamed onto each other.
bool Ambiguous(const Model& m, const Op& op) {
    const auto symlink = [&](const std::string& p) { return m.names.count(p) && m.names.at(p).symlink; };
    const std::string target = op.kind == Kind::kMove ? op.to + "\\" + LeafOf(op.path) : op.to;
    if (Dangling(m, op.path) || (!op.to.empty() && Dangling(m, target))) return true;
    switch (op.kind) {
        case Kind::kWriteStream: return symlink(op.path) || ReadOnly(m, op.path);
        case Kind::kDelete: return symlink(op.path) && ReadOnly(m, op.path);
        case Kind::kRename:
        case Kind::kMove:
            return symlink(op.path) || SameFile(m, op.path, target) ||
                   (DriveOf(target) != DriveOf(op.path) && symlink(target));
        default: return false;
    }
}

// The names a change touches, and the files they stand for.
std::set<std::string> Touched(const Model& m, const Op& op) {
    std::set<std::string> keys;
    const std::string target = op.kind == Kind::kMove ? op.to + "\\" + LeafOf(op.path) : op.to;
    for (const std::string& p : {op.path, target}) {
        if (p.empty()) continue;
        keys.insert(p);
        const std::string file = Resolve(m, p);
        if (!file.empty()) keys.insert("#" + std::to_string(m.names.at(file).inode));
    }
    return keys;
}

// Whether two changes may not run at once. Sharing names, each must be one
// step on what they share: a write of two pieces meets only a stream's
// write (a missing name opened for both at once), a stream's write only the
// file's write or make, or another stream's; a make empties what a copy
// reads or writes, and so does a copy written in place (onto a file of
// several names), as the host's own would; a move across drives reads as
// a copy does. Nor does a change run beside one
// that, done first, leaves it a case the model cannot call (a copy onto a
// link whose file the other deletes or renames away).
bool Clash(const Model& m, const Op& a, const Op& b, bool share) {
    const std::set<std::string> ka = Touched(m, a), kb = Touched(m, b);
    if (std::none_of(ka.begin(), ka.end(), [&](const std::string& k) { return kb.count(k) > 0; }))
        return false;
    if (!share) return true;
    const auto spoils = [&](const Op& first, const Op& then) {
        const Outcome o = Predict(m, first);
        return !o.refused && Ambiguous(o.after, then);
    };
    if (spoils(a, b) || spoils(b, a)) return true;
    const auto pair = [&](Kind x, Kind y) {
        return (a.kind == x && b.kind == y) || (a.kind == y && b.kind == x);
    };
    if (a.kind == Kind::kWriteStream && b.kind == Kind::kWriteStream) return a.stream == b.stream;
    if (a.kind == Kind::kWrite || b.kind == Kind::kWrite) return !pair(Kind::kWrite, Kind::kWriteStream);
    if (a.kind == Kind::kWriteStream || b.kind == Kind::kWriteStream)
        return !pair(Kind::kWriteStream, Kind::kCreate);
    // A move across drives copies its file too.
    const auto copies = [](const Op& o) {
        return o.kind == Kind::kCopy || (o.kind == Kind::kMove && DriveOf(o.to) != DriveOf(o.path));
    };
    if (copies(a) && copies(b) && (InPlace(m, a) || InPlace(m, b))) return true;
    if ((a.kind == Kind::kCreate && copies(b)) || (b.kind == Kind::kCreate && copies(a))) return true;
    return pair(Kind::kSave, Kind::kCopy) || a.kind == Kind::kSave || b.kind == Kind::kSave;
}

class Walk {
public:
    Walk(uint32_t seed, std::string root)
        : rng_(seed), room_(seed ^ 0x726f6f6du), seed_(seed), root_(std::move(root)) {}

    // Runs the steps; answers the first fault found ("" for none).
    std::string Go(int steps);

private:
    uint32_t Pick(uint32_t n) { return static_cast<uint32_t>(rng_() % n); }
    bool Chance(uint32_t percent) { return Pick(100) < percent; }
    std::string Bytes() {
        std::string s(Pick(Chance(20) ? 300 : 60), ' ');
        for (char& c : s) c = static_cast<char>('a' + Pick(26));
        return s;
    }
    std::string AnyFolder() {
        std::vector<std::string> f(model_.folders.begin(), model_.folders.end());
        return f[Pick(static_cast<uint32_t>(f.size()))];
    }
    std::string AnyName(const std::string& folder) {
        return folder + "\\f" + std::to_string(Pick(5)) + ".dat";
    }
    std::string Existing(bool filesOnly) {
        std::vector<std::string> n;
        for (const auto& [name, node] : model_.names)
            if (!filesOnly || !node.symlink) n.push_back(name);
        return n.empty() ? "" : n[Pick(static_cast<uint32_t>(n.size()))];
    }
    std::optional<Op> MakeOp(bool folders);
    bool Conflict(const Op& a, const Op& b, bool share) const { return Clash(model_, a, b, share); }
    void HostChange();
    bool NeedsNoRoom(const Op& op, bool nearlyFull) const;
    std::string Step();
    std::string Check(const std::vector<Op>& ops, const std::vector<Result>& results);

    std::mt19937 rng_;
    std::mt19937 room_;  // how full a full disk is: drawn apart, so rng_ draws as before
    uint32_t seed_;
    std::string root_;
    Model model_;
    std::set<std::string> dirty_;    // folders where leftovers may stay
    std::set<std::string> orphans_;  // streams of a gone file that a failed change left
    std::string log_;
    // Named temporary files of a process unknown here (another machine's,
    // on a shared file system), each held as its maker holds it.
    struct Held {
        std::string folder, name;
        int fd = -1;
    };
    std::vector<Held> held_;
    int madeHeld_ = 0;
    std::string saveFault_;  // a save through the host's class went around it
    void HoldOrRelease();
    std::string HeldStay(Disk* disk) const;

public:
    ~Walk() {
        for (const Held& h : held_) ::close(h.fd);
    }
};

std::optional<Op> Walk::MakeOp(bool folders) {
    Op op;
    const uint32_t k = Pick(folders ? 102 : 90);
    if (k < 14) {
        op.kind = Chance(15) ? Kind::kCreate : Kind::kWrite;
        op.path = Chance(70) && !Existing(false).empty() ? Existing(false) : AnyName(AnyFolder());
    } else if (k < 26) {
        op.kind = Kind::kWriteStream;
        op.path = Chance(70) && !Existing(true).empty() ? Existing(true) : AnyName(AnyFolder());
        op.stream = Chance(50) ? "s1" : "s2";
    } else if (k < 36) {
        op.kind = Kind::kDelete;
        op.path = Chance(90) ? Existing(false) : AnyName(AnyFolder());
    } else if (k < 50) {
        op.kind = Kind::kRename;
        op.path = Existing(true);
        op.to = AnyName(FolderOf(op.path));
    } else if (k < 68) {
        op.kind = Kind::kMove;
        op.path = Existing(true);
        op.to = AnyFolder();
    } else if (k < 90) {
        op.kind = Kind::kCopy;
        op.path = Existing(false);
        op.to = AnyName(AnyFolder());
    } else if (k < 96 || !folders) {
        op.kind = Chance(50) ? Kind::kMakeFolder : Kind::kRemoveFolder;
        op.path = Chance(50) ? "C:\\t" : "D:\\t";
    } else {
        if (!saveFault_.empty()) return std::nullopt;
        op.kind = Kind::kSave;
        op.path = Chance(70) && !Existing(true).empty() ? Existing(true) : AnyName(AnyFolder());
    }
    if (op.path.empty() || (op.kind == Kind::kRename && op.to == op.path) ||
        (op.kind == Kind::kMove && op.to == FolderOf(op.path)))
        return std::nullopt;
    op.replace = Chance(60);
    if (op.kind == Kind::kWrite || op.kind == Kind::kWriteStream) {
        op.first = Bytes();
        op.second = Bytes();
        op.buffer = static_cast<int32_t>(16 + Pick(64));
    }
    if (Ambiguous(model_, op)) return std::nullopt;
    return op;
}

// A change made by the host itself, never failing: a mode (in C:\s with
// an owner), a hard link or a symbolic link.
void Walk::HostChange() {
    const std::string file = Existing(true);
    if (file.empty()) return;
    const auto host = [&](const std::string& win) { return pf::NativePath(win); };
    const uint32_t what = Pick(3);
    if (what == 0) {
        const uint32_t kModes[] = {0644, 0600, 0444, 0640};
        uint32_t mode = kModes[Pick(4)];
        // In the shared sticky folder, as root, a 0644 gives the file to
        // another user, who lets others write it (the owners of the
        // neighbours there; the model holds modes, not owners).
        if (mode == 0644 && FolderOf(file) == "C:\\s" && ::geteuid() == 0) {
            const uid_t user = model_.names[file].inode % 2 ? 65534 : 65533;
            if (::chown(host(file).c_str(), user, user) == 0) {
                mode = 0666;
                log_ += "  host: chown " + std::to_string(user) + " " + file + "\n";
            }
        }
        fs::permissions(host(file), static_cast<fs::perms>(mode));
        model_.inodes[model_.names[file].inode].mode = mode;
        log_ += "  host: chmod " + Octal(mode) + " " + file + "\n";
        return;
    }
    std::string folder = FolderOf(file);
    if (what == 1) {  // another folder of the drive
        std::vector<std::string> same;
        for (const std::string& f : model_.folders)
            if (DriveOf(f) == DriveOf(file)) same.push_back(f);
        folder = same[Pick(static_cast<uint32_t>(same.size()))];
    }
    const std::string name = AnyName(folder);
    if (model_.names.count(name)) return;
    // The host's own name would take the streams a killed change left for
    // it, which only the library's changes keep apart.
    for (const std::string& o : orphans_)
        if (o.starts_with(name + ":")) return;
    if (what == 1) {
        fs::create_hard_link(host(file), host(name));
        model_.names[name] = Node{false, model_.names[file].inode, "", {}};
        log_ += "  host: hard link " + name + " to " + file + "\n";
    } else {
        if (ReadOnly(model_, file)) return;
        fs::create_symlink(LeafOf(file), host(name));
        model_.names[name] = Node{true, 0, LeafOf(file), {}};
        log_ += "  host: symbolic link " + name + " -> " + LeafOf(file) + "\n";
    }
}

// Makes a named temporary file of a process unknown here, held by a lock
// as its maker holds it, or lets one go (a leftover then, for the next
// change that clears its folder).
void Walk::HoldOrRelease() {
    if (!held_.empty() && (held_.size() > 1 || Chance(50))) {
        const size_t i = Pick(static_cast<uint32_t>(held_.size()));
        ::close(held_[i].fd);
        dirty_.insert(held_[i].folder);
        log_ += "  host: another machine lets go of " + held_[i].folder + "\\" + held_[i].name + "\n";
        held_.erase(held_.begin() + static_cast<std::ptrdiff_t>(i));
        return;
    }
    const char* kFolders[] = {"C:\\p", "C:\\q", "D:\\p"};
    Held h;
    h.folder = kFolders[Pick(3)];
    // Above the largest process id a Linux host gives (2^22).
    h.name = ".ovcore-tmp-" + std::to_string(4194400 + Pick(1000)) + "-" + std::to_string(++madeHeld_);
    const std::string path = pf::NativePath(h.folder) + "/" + h.name;
    // Held before it takes its name, so no neighbour's save clears it first.
    const std::string making = path + "-making";
    h.fd = ::open(making.c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0644);
    if (h.fd < 0) return;
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    if (::write(h.fd, "half a copy", 11) != 11 || ::fcntl(h.fd, F_OFD_SETLK, &lock) != 0 ||
        ::rename(making.c_str(), path.c_str()) != 0) {
        ::close(h.fd);
        ::unlink(making.c_str());
        return;
    }
    log_ += "  host: another machine holds " + h.folder + "\\" + h.name + "\n";
    held_.push_back(h);
}

// Every held temporary file is there; takes them out of what the disk hides.
std::string Walk::HeldStay(Disk* disk) const {
    for (const Held& h : held_) {
        auto& names = disk->hidden[h.folder];
        const auto it = std::find(names.begin(), names.end(), h.name);
        if (it == names.end())
            return "a temporary file that another process still holds is gone: " + h.folder + "\\" + h.name;
        names.erase(it);
        if (names.empty()) disk->hidden.erase(h.folder);
    }
    return "";
}

// Whether a change needs no more room than the host's own call would: a
// delete, a folder's removal, a rename; a move on one drive of a file
// without streams, or into a folder whose ":streams" holds a file's
// streams (the neighbour's streams beside the file's may keep its folder's
// ":streams" from moving whole); with a few bytes free, a copy over a file
// of one name at least as long.
bool Walk::NeedsNoRoom(const Op& op, bool nearlyFull) const {
    const Model& m = model_;
    switch (op.kind) {
        case Kind::kDelete:
        case Kind::kRemoveFolder: return true;
        case Kind::kRename: return !Linked(m, op.path);
        case Kind::kMove: {
            if (DriveOf(op.to) != DriveOf(op.path) || Linked(m, op.path)) return false;
            if (!HasStreams(m, op.path)) return true;
            return std::any_of(m.names.begin(), m.names.end(), [&](const auto& n) {
                return FolderOf(n.first) == op.to && !n.second.streams.empty();
            });
        }
        case Kind::kCopy: {
            const Inode* from = InodeOf(m, op.path);
            const auto to = m.names.find(op.to);
            return nearlyFull && from && to != m.names.end() && !to->second.symlink &&
                   NamesOfFile(m, op.to) == 1 &&
                   from->bytes.size() <= m.inodes.at(to->second.inode).bytes.size();
        }
        default: return false;
    }
}

std::string Walk::Step() {
    if (Chance(8)) {
        HostChange();
        return "";
    }
    if (Chance(3)) {
        HoldOrRelease();
        return "";
    }
    const bool threads = Chance(15);
    const Trouble trouble = [&] {
        const uint32_t t = Pick(100);
        if (t < 40) return Trouble::kNone;
        if (t < 68) return Trouble::kHostCall;
        if (t < 78) return Trouble::kFullDisk;
        if (t < 92 || threads) return Trouble::kNew;
        return Trouble::kKilled;
    }();
    // Changes on threads touch names no other of them touches, or (on
    // some steps) share names where each is one step of its own on them.
    const bool share = threads && Chance(50);
    std::vector<Op> ops;
    const size_t count = threads ? 2 + Pick(2) : 1;
    for (int tries = 0; ops.size() < count && tries < 40; ++tries) {
        std::optional<Op> op = MakeOp(true);
        if (!op) continue;
        if (std::any_of(ops.begin(), ops.end(), [&](const Op& other) { return Conflict(*op, other, share); }))
            continue;
        ops.push_back(*op);
    }
    if (ops.empty()) return "";

    // On half the full-disk steps a few bytes stay free (and a file's own
    // bytes are written over without room, as on a host's disk) rather
    // than every new block refused.
    const bool nearlyFull = trouble == Trouble::kFullDisk && room_() % 2 == 0;
    const auto freeBytes = static_cast<int64_t>(room_() % 200);
    const uint32_t fault = kFaultKinds[Pick(std::size(kFaultKinds))];
    const ovtest::FileFault plan = [&] {
        if (trouble == Trouble::kHostCall)
            return ovtest::FileFault{.mask = fault,
                                     .n = static_cast<int32_t>(1 + Pick(12)),
                                     .error = kErrnos[Pick(std::size(kErrnos))],
                                     .shortWrite = fault == ovtest::kFileOpWrite && Chance(30),
                                     .lasting = Chance(20),
                                     .under = &Drives(root_)};
        if (trouble == Trouble::kFullDisk && !nearlyFull)
            return ovtest::FileFault{
                .mask = ovtest::kFileOpWrite | ovtest::kFileOpMkdir | ovtest::kFileOpAllocate,
                .n = static_cast<int32_t>(1 + Pick(4)),
                .error = ENOSPC,
                .lasting = true,
                .under = &Drives(root_)};
        return ovtest::FileFault{.mask = kPlainCalls,
                                 .under = nearlyFull ? &ovtest::ScopedFreeRoom::Calls() : &Drives(root_)};
    }();
    std::vector<int64_t> newAt(ops.size());
    for (int64_t& n : newAt) n = 1 + Pick(Chance(50) ? 20 : 200);
    const int32_t dieAt = static_cast<int32_t>(1 + Pick(40));

    std::ostringstream line;
    line << "  step:";
    for (const Op& op : ops)
        line << (ops.size() > 1 ? " [" : " ") << Describe(op) << (ops.size() > 1 ? "]" : "");
    if (nearlyFull)
        line << " | disk nearly full: " << freeBytes << " bytes free";
    else if (trouble == Trouble::kHostCall || trouble == Trouble::kFullDisk)
        line << " | host calls " << plan.mask << " fail from #" << plan.n << " errno " << plan.error
             << (plan.lasting ? " lasting" : "") << (plan.shortWrite ? " short" : "");
    if (trouble == Trouble::kNew) {
        line << " | operator new fails at #";
        for (int64_t n : newAt) line << n << " ";
    }
    if (trouble == Trouble::kKilled) line << " | child killed at host call #" << dieAt;

    // Whether the first change's names have a streams folder (a killed
    // change may leave one empty, or streams of a gone file).
    const auto streamFolder = [&](const std::string& name) {
        return !name.empty() && fs::exists(pf::NativePath(FolderOf(name)) + "/:streams/" + LeafOf(name));
    };
    const bool streamFolders[2] = {
        streamFolder(ops[0].path),
        streamFolder(ops[0].kind == Kind::kMove ? ops[0].to + "\\" + LeafOf(ops[0].path) : ops[0].to)};
    // The lock files of the first change's folders' streams (0: ":streams"
    // without one, 1: no ":streams"): one missing there (a killed change's,
    // a full disk's, or one another is removing) is made whole under the
    // change, a naming of its own. A lock file is its inode and change time:
    // one removed and made again may take its inode number.
    const auto lockFiles = [&] {
        std::vector<uint64_t> found;
        for (const std::string& name :
             {ops[0].path, ops[0].kind == Kind::kMove ? ops[0].to + "\\" + LeafOf(ops[0].path) : ops[0].to}) {
            struct stat st {};
            const std::string root = name.empty() ? "" : pf::NativePath(FolderOf(name)) + "/:streams";
            const bool there = !root.empty() && ::stat(root.c_str(), &st) == 0;
            const bool locked = there && ::stat((root + "/:lock").c_str(), &st) == 0;
            found.push_back(!there ? 1 : locked ? st.st_ino : 0);
            found.push_back(locked ? static_cast<uint64_t>(st.st_ctim.tv_sec) * 1000000000u +
                                         static_cast<uint64_t>(st.st_ctim.tv_nsec)
                                   : 2);
        }
        return found;
    };
    const std::vector<uint64_t> locksBefore = lockFiles();

    std::vector<Result> results(ops.size());
    if (trouble == Trouble::kKilled) {
        int status = 0;
        if (!RunInAChild(ops[0], dieAt, root_, &status)) return "the child could not be started";
        results[0].killed = results[0].faulted = WIFSIGNALED(status);
        if (!WIFSIGNALED(status) && WEXITSTATUS(status) != 0) results[0].code = "(the child's change failed)";
    } else {
        std::optional<ovtest::ScopedFreeRoom> room;
        if (nearlyFull) room.emplace(freeBytes, &Drives(root_));
        ovtest::ScopedFileFault installed(plan);
        const auto run = [&](size_t i) {
            Raised raised;
            (void)pf::FileErrorSitesForTesting();  // this change's own only, read once no allocation fails
            if (trouble != Trouble::kNew) {
                raised = Run(ops[i]);
            } else {  // only the change's own allocations fail
                ovtest::ScopedNewFault failing(newAt[i]);
                raised = Run(ops[i]);
                results[i].faulted = failing.Fired();
            }
            results[i].code = raised.Code();
            if (raised.error.GetFile())
                results[i].where =
                    std::string("@") + raised.error.GetFile() + ":" + std::to_string(raised.error.GetLine());
            // The raise names the layer above; the file call that failed under it names the step.
            const std::string sites = pf::FileErrorSitesForTesting();
            if (!results[i].code.empty() && !sites.empty()) results[i].where += " {" + sites + "}";
        };
        if (ops.size() == 1) {
            run(0);
        } else {
            std::vector<std::thread> workers;
            for (size_t i = 0; i < ops.size(); ++i)
                workers.emplace_back([&run, i] {
                    ThreadContext::Register();
                    run(i);
                    ThreadContext::Unregister();
                });
            for (std::thread& w : workers) w.join();
        }
        if (trouble == Trouble::kHostCall || trouble == Trouble::kFullDisk)
            for (Result& r : results) {
                r.faulted = nearlyFull ? ovtest::ScopedFreeRoom::Refused() : installed.Fired();
                r.lasting = r.faulted && plan.lasting;
                r.openRefused = r.faulted && (plan.mask & ovtest::kFileOpOpen) && plan.error == EACCES;
            }
        if (trouble == Trouble::kNone && ops.size() == 1) results[0].calls = installed.Count();
    }
    line << " =>";
    for (const Result& r : results)
        line << " " << (r.killed ? "killed" : r.code.empty() ? "ok" : r.code + r.where);
    log_ += line.str() + "\n";

    // A full disk refuses no change that needs no room.
    if (trouble == Trouble::kFullDisk && ops.size() == 1 && !results[0].code.empty() &&
        !Predict(model_, ops[0]).refused && NeedsNoRoom(ops[0], nearlyFull))
        return "a full disk refused a change that needs no room: " + results[0].code;
    // A plain file is one host call to delete, rename or move on one drive.
    const Op& op = ops[0];
    if (results[0].calls >= 0 && results[0].code.empty() &&
        (op.kind == Kind::kDelete || op.kind == Kind::kRename ||
         (op.kind == Kind::kMove && DriveOf(op.to) == DriveOf(op.path)))) {
        const std::string target = op.kind == Kind::kMove ? op.to + "\\" + LeafOf(op.path) : op.to;
        if (!HasStreams(model_, op.path) && (target.empty() || !HasStreams(model_, target)) &&
            !streamFolders[0] && !streamFolders[1] && results[0].calls != 1 && lockFiles() == locksBefore &&
            !std::count(locksBefore.begin(), locksBefore.end(), 0))
            return "a plain file took " + std::to_string(results[0].calls) +
                   " host calls that change or list (renames, unlinks, links, folders made, removed or "
                   "listed), "
                   "not one";
    }
    return Check(ops, results);
}

std::string Walk::Check(const std::vector<Op>& ops, const std::vector<Result>& results) {
    Disk disk = ReadDisk(root_);
    if (std::string gone = HeldStay(&disk); !gone.empty()) return gone;
    const Model before = model_;
    std::vector<bool> inPlace;
    for (const Op& op : ops) inPlace.push_back(InPlace(before, op));
    // A change of a name with streams that was killed, or whose undo failed
    // as every call of its kind did, may leave the file and its streams
    // apart: the file changed or not, the streams of both names anything.
    // On threads a name may have streams only as the change runs, given by
    // a change that ran before it, so each order asks again.
    const auto addApart = [&](size_t i, const Model& m, std::set<std::string>* apart) {
        const Op& op = ops[i];
        const std::string target = op.kind == Kind::kMove ? op.to + "\\" + LeafOf(op.path) : op.to;
        if ((results[i].killed || (!results[i].code.empty() && results[i].lasting)) &&
            (op.kind == Kind::kDelete || op.kind == Kind::kRename || op.kind == Kind::kMove) &&
            (HasStreams(m, op.path) || (!target.empty() && HasStreams(m, target))))
            for (const std::string& name : {op.path, target})
                if (!name.empty())
                    for (const char* stream : {"s1", "s2"}) apart->insert(name + ":" + stream);
    };
    std::set<std::string> streamsApart;
    for (size_t i = 0; i < ops.size(); ++i) addApart(i, before, &streamsApart);
    std::string report;
    for (size_t i = 0; i < ops.size(); ++i) {
        if (results[i].code == "std::bad_alloc" && (!InPlace(before, ops[i]) || ops[i].kind == Kind::kSave))
            return "a change raised std::bad_alloc, not \"MEM_OUT_OF_MEMORY\": " + Describe(ops[i]);
        if (ops.size() > 1) continue;  // on threads, judged in each order they may have run in
        const Outcome o = Predict(model_, ops[i]);
        if (results[i].code.empty() && !results[i].killed && o.refused)
            return "answered success for a change the model refuses: " + Describe(ops[i]);
        if (!results[i].code.empty() && !results[i].faulted && !o.refused) {
            std::string left;
            for (const auto& [folder, names] : disk.hidden)
                for (const std::string& n : names) left += " " + folder + " " + n;
            for (const std::string& o : disk.orphans) left += " " + o;
            return "failed with nothing failing under it: " + results[i].code + " " + Describe(ops[i]) +
                   "\n  hidden or orphaned:" + left + "\n";
        }
    }
    if (OVOpenFileEntryCountForTesting() != 0) return "a file stays open";
    // Each change done or not done (a successful one done), in some order
    // they may have run in (on threads, a change that nothing failed under
    // fails only where that order refuses it).
    std::vector<size_t> order(ops.size());
    std::iota(order.begin(), order.end(), size_t{0});
    std::string refusals;
    using Names = std::set<std::string>;
    std::function<bool(size_t, Model, Names, Names)> match = [&](size_t at, Model m, Names wild,
                                                                 Names apart) {
        if (at == ops.size()) {
            wild.insert(apart.begin(), apart.end());
            const std::string diff = Differences(ViewOf(m), disk.view, wild);
            if (diff.empty()) {
                for (size_t j = 0; j < ops.size(); ++j)
                    if (inPlace[j] && (!results[j].code.empty() || results[j].killed))
                        Adopt(&m, ops[j], disk.view);
                for (const std::string& key : apart) {
                    const std::string name = key.substr(0, key.find(':', 2));
                    const auto it = m.names.find(name);
                    if (it == m.names.end()) continue;
                    const auto s = disk.view.find(key);
                    if (s == disk.view.end())
                        it->second.streams.erase(key.substr(name.size() + 1));
                    else
                        it->second.streams[key.substr(name.size() + 1)] = s->second;
                }
                model_ = m;
                return true;
            }
            if (report.empty()) report = diff;
            return false;
        }
        const size_t i = order[at];
        const Outcome o = Predict(m, ops[i]);
        const bool failed = !results[i].code.empty() || results[i].killed;
        addApart(i, m, &apart);
        std::vector<const Op*> earlier;
        for (size_t k = 0; k < at; ++k) earlier.push_back(&ops[order[k]]);
        if (failed && !results[i].faulted && MoveRefusedForItsSource(ops[i], results[i].code, earlier))
            return match(at + 1, m, wild, apart);
        if (ops.size() > 1 && (failed ? !results[i].faulted && !o.refused : o.refused)) {
            if (refusals.empty())
                refusals = "  " + Describe(ops[i]) +
                           (failed ? " failed " + results[i].code : " answered success") +
                           " where the model " + (o.refused ? "refuses it" : "does not refuse it") + "\n";
            return false;
        }
        if (failed && inPlace[i]) {
            wild.insert(o.wild.begin(), o.wild.end());
            return match(at + 1, m, wild, apart);
        }
        // A folder's making makes its path, then the path with its
        // separator (the same folder): a removal of it run between the two
        // on another thread leaves it made again by the second.
        const bool madeAgain =
            !failed && ops[i].kind == Kind::kRemoveFolder &&
            std::any_of(order.begin(), order.begin() + static_cast<long>(at), [&](size_t j) {
                return ops[j].kind == Kind::kMakeFolder && ops[j].path == ops[i].path &&
                       results[j].code.empty() && !results[j].killed;
            });
        if (madeAgain) {
            Model again = o.after;
            again.folders.insert(ops[i].path);
            if (match(at + 1, again, wild, apart)) return true;
        }
        if (match(at + 1, o.after, wild, apart)) return true;
        if (!failed && results[i].openRefused)
            if (const std::optional<Model> inPlace = MovedInPlace(m, ops[i]);
                inPlace && match(at + 1, *inPlace, wild, apart))
                return true;
        if (!failed) return false;
        // Killed, or its undo failed as every call of its kind did.
        if ((results[i].killed || results[i].lasting) && o.halfway && match(at + 1, *o.halfway, wild, apart))
            return true;
        return match(at + 1, m, wild, apart);
    };
    bool matched = false;
    do {
        matched = match(0, model_, {}, streamsApart);
    } while (!matched && std::next_permutation(order.begin(), order.end()));
    if (!matched)
        return "the disk is no state the changes may leave:\n" + report +
               (refusals.empty() ? "" : "  (and in some order:)\n" + refusals);
    if (ViewOf(model_) != disk.view)
        return "what a write left cannot be read into the model:\n" +
               Differences(ViewOf(model_), disk.view, {});
    // Where a change failed, was killed or had a call fail under it, what
    // it left hidden may stay until a change there clears it.
    for (size_t i = 0; i < ops.size(); ++i) {
        const bool whole = results[i].code.empty() && !results[i].killed && !results[i].faulted;
        if (!whole) {
            for (const std::string& f : FoldersOf(ops[i])) dirty_.insert(f);
            continue;
        }
        if (ops.size() > 1) continue;  // another change of the process may use its names meanwhile
        for (const std::string& f : FoldersCleared(before, ops[i])) dirty_.erase(f);
        if (ops[i].kind == Kind::kRemoveFolder && !Predict(before, ops[i]).refused) dirty_.erase(ops[i].path);
    }
    for (const std::string& o : disk.orphans) {
        if (orphans_.count(o)) continue;
        bool left = false;
        for (size_t i = 0; i < ops.size(); ++i)
            left |= (!results[i].code.empty() || results[i].killed || results[i].faulted) &&
                    FoldersOf(ops[i]).count(FolderOf(o.substr(0, o.find(':', 2))));
        if (!left) return "streams stay of a file that is gone: " + o;
    }
    orphans_ = disk.orphans;
    for (const auto& [folder, names] : disk.hidden) {
        if (dirty_.count(folder)) continue;
        std::string all;
        for (const std::string& n : names) all += " " + n;
        return "hidden names stay in " + folder +
               " though every change there since one that clears ran whole:" + all;
    }
    return "";
}

// The neighbour processes (tests/filesys/neighbour): one changing files in
// the walk's folders meanwhile, and as root two of other users in the
// shared sticky folder C:\s. Started with the host's spawn (a fork with
// its exec), each with a seed of its own; stopped through a file.
class NeighbourProcs {
public:
    NeighbourProcs(const std::string& root, uint32_t seed) : root_(root) {
        ::unlink((root_ + "/stop").c_str());
        const std::string turn = root_ + "/turn";
        ovtest::WriteFile(turn, "");
        ::chmod(turn.c_str(), 0666);
        Start({"process"}, seed);
        if (::geteuid() != 0) {
            static bool said = false;
            if (!std::exchange(said, true))
                std::printf("[ note     ] not root: no neighbours of other users in the shared folder\n");
            return;
        }
        // Other users reach the drives.
        for (const std::string& dir : {fs::path(root_).parent_path().string(), root_, root_ + "/c"})
            ::chmod(dir.c_str(), 0755);
        Start({"user", "65534", turn}, seed + 1);
        Start({"user", "65533", turn}, seed + 2);
    }
    NeighbourProcs(const NeighbourProcs&) = delete;
    NeighbourProcs& operator=(const NeighbourProcs&) = delete;
    ~NeighbourProcs() { (void)Stop(); }

    // Stops them; answers what they found ("" for nothing), and with
    // `walkFailed` what each logged, its last steps: what the neighbours did
    // meanwhile may be the walk's fault's cause.
    std::string Stop(bool walkFailed = false) {
        if (!kids_.empty()) ovtest::WriteFile(root_ + "/stop", "");
        std::string found;
        for (const auto& [pid, log] : kids_) {
            int status = 0;
            if (ovtest::WaitForChild(pid, &status) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
                found += "a neighbour found a fault (status " + std::to_string(status) + "):\n" +
                         ovtest::ReadFile(log);
            else if (walkFailed)
                found += "neighbour " + std::to_string(pid) + " logged:\n" + ovtest::ReadFile(log);
        }
        kids_.clear();
        NeighbourMarks().clear();
        return found;
    }

private:
    void Start(const std::vector<std::string>& args, uint32_t seed) {
        const std::string log = root_ + "/neighbour-" + std::to_string(kids_.size()) + ".log";
        std::string given = "OVTEST_NEIGHBOUR=" + root_ + " " + std::to_string(seed) + " " + root_ +
                            "/stop " + std::to_string(::getpid());
        for (const std::string& a : args) given += " " + a;
        std::vector<char*> env;
        for (char** e = environ; *e; ++e) env.push_back(*e);
        env.push_back(given.data());
        env.push_back(nullptr);
        std::string program = OVTEST_FILE_NEIGHBOUR;
        char* argv[] = {program.data(), nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        pid_t pid = -1;
        const int spawned = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv, env.data());
        posix_spawn_file_actions_destroy(&actions);
        if (spawned != 0) return;
        kids_.emplace_back(pid, log);
        NeighbourMarks().push_back("-" + std::to_string(pid) + "-");
    }

    std::string root_;
    std::vector<std::pair<pid_t, std::string>> kids_;
};

std::string Walk::Go(int steps) {
    for (const char* drive : {"/c", "/d"}) {
        fs::remove_all(root_ + drive);
        fs::create_directories(root_ + drive);
    }
    pf::MapDrive('C', root_ + "/c");
    pf::MapDrive('D', root_ + "/d");
    // What mode the library gives a new file.
    fs::create_directories(root_ + "/c/p");
    FileAt("C:\\p\\probe.dat")->Create(0);
    model_.newMode =
        static_cast<uint32_t>(fs::status(root_ + "/c/p/probe.dat").permissions() & fs::perms::all);
    fs::remove(root_ + "/c/p/probe.dat");
    // What a save writes (through the library's own class), and whether
    // a save through the host's class (which the walk keeps installed)
    // writes the file its locator stands for; where it does not, the walk
    // goes on without saves and fails at its end.
    SaveThroughHost("C:\\p\\hprobe.dat", false);
    model_.saved = HostBytes(root_ + "/c/p/hprobe.dat");
    fs::remove(root_ + "/c/p/hprobe.dat");
    AFileLocator::SetManufacturer(&TheHostFiles());
    SaveThroughHost("C:\\p\\fprobe.dat", true);
    if (HostBytes(root_ + "/c/p/fprobe.dat") != model_.saved || model_.saved.empty()) {
        saveFault_ =
            "a save through the host's locator class did not write the file it stands for; C:\\p holds";
        for (const auto& e : fs::directory_iterator(root_ + "/c/p"))
            saveFault_ += " " + e.path().filename().string();
    }
    fs::remove(root_ + "/c/p/fprobe.dat");
    fs::remove(root_ + "/c/p/hprobe.dat");
    for (const char* folder : {"C:\\p", "C:\\q", "D:\\p", "C:\\s"}) {
        fs::create_directories(pf::NativePath(folder));
        if (folder[3] == 's') fs::permissions(pf::NativePath(folder), static_cast<fs::perms>(01777));
        model_.folders.insert(folder);
        for (int i = 0; i < 3; ++i) {
            const std::string name = AnyName(folder);
            const std::string bytes = Bytes();
            if (model_.names.count(name)) continue;
            EXPECT_TRUE(ovtest::WriteStored(name, bytes));
            model_.names[name] = Node{false, model_.NewInode(bytes, model_.newMode), "", {}};
            if (Chance(50)) {
                const std::string s = Bytes();
                EXPECT_TRUE(ovtest::WriteStored(name + ":s1", s));
                model_.names[name].streams["s1"] = s;
            }
        }
    }
    if (ViewOf(model_) != ReadDisk(root_).view)
        return "the first files are not as written:\n" +
               Differences(ViewOf(model_), ReadDisk(root_).view, {});
    NeighbourProcs neighbours(root_, seed_);
    for (int i = 0; i < steps; ++i) {
        // What the walk's own code throws (a lookup or a listing gone wrong)
        // is a fault of the test: shown with its seed and steps like any.
        std::string fault;
        try {
            fault = Step();
        } catch (const std::exception& e) {
            fault = std::string("the walk's own code threw: ") + e.what();
        }
        if (!fault.empty())
            return "seed " + std::to_string(seed_) + " step " + std::to_string(i) + ": " + fault +
                   "\nsteps:\n" + log_ + neighbours.Stop(true);
    }
    if (std::string found = neighbours.Stop(); !found.empty())
        return "seed " + std::to_string(seed_) + ": " + found;
    return saveFault_.empty() ? "" : "seed " + std::to_string(seed_) + ": " + saveFault_;
}

class FileChangeModel : public ::testing::Test {
protected:
    void SetUp() override {
        ovtest::BringUpMemory();
        pf::ResetDriveMapForTesting();
    }
    void TearDown() override {
        AFileLocator::SetManufacturer(nullptr);
        OVCloseAllFiles();
        pf::ResetDriveMapForTesting();
    }
};

// The child of a step whose change is killed part-way (RunInAChild).
TEST_F(FileChangeModel, OneChangeInAChild) {
    const char* given = std::getenv("OVTEST_MODEL_CHILD");
    if (!given) GTEST_SKIP() << "run by EveryStepLeavesTheChangeDoneOrNotDone";
    const std::string line = given;
    const size_t dieEnd = line.find('|'), rootEnd = line.find('|', dieEnd + 1);
    const std::string root = line.substr(dieEnd + 1, rootEnd - dieEnd - 1);
    const Op op = FromALine(line.substr(rootEnd + 1));
    pf::MapDrive('C', root + "/c");
    pf::MapDrive('D', root + "/d");
    AFileLocator::SetManufacturer(&TheHostFiles());
    TheDying() = Dying{std::stoi(line.substr(0, dieEnd)), 0, &Drives(root)};
    pf::ScopedProvider<pf::FileSyscalls> dying(pf::FileSyscallsProvider(), kDyingCalls);
    ::_exit(OVTEST_FILE::Run(op).Code().empty() ? 0 : 1);
}

// Two changes on threads whose one, run first, leaves the other a link that
// leads nowhere never run at once: the walk cannot judge that order (its
// lookups of the link's file threw). Those that stay apart of it still may.
TEST_F(FileChangeModel, ChangesThatLeaveEachOtherALinkToNothingDoNotRunAtOnce) {
    Model m;
    m.folders = {"C:\\p", "C:\\q"};
    m.names["C:\\p\\f1.dat"] = Node{false, m.NewInode("one", 0644), "", {}};
    m.names["C:\\p\\f2.dat"] = Node{true, 0, "f1.dat", {}};
    m.names["C:\\q\\f3.dat"] = Node{false, m.NewInode("three", 0644), "", {}};
    const Op copyToLink{Kind::kCopy, "C:\\q\\f3.dat", "C:\\p\\f2.dat", "", true, "", "", 0};
    const Op copyToFile{Kind::kCopy, "C:\\q\\f3.dat", "C:\\p\\f1.dat", "", true, "", "", 0};
    const struct {
        Op first, then;
        bool apart;
    } kRows[] = {
        {{Kind::kDelete, "C:\\p\\f1.dat", "", "", false, "", "", 0}, copyToLink, true},
        {{Kind::kRename, "C:\\p\\f1.dat", "C:\\p\\f4.dat", "", false, "", "", 0}, copyToLink, true},
        {{Kind::kMove, "C:\\p\\f1.dat", "C:\\q", "", false, "", "", 0}, copyToLink, true},
        {{Kind::kDelete, "C:\\p\\f1.dat", "", "", false, "", "", 0}, copyToFile, false},
    };
    for (const auto& row : kRows) {
        SCOPED_TRACE(Describe(row.first) + " beside " + Describe(row.then));
        EXPECT_EQ(Clash(m, row.first, row.then, true), row.apart);
        EXPECT_EQ(Clash(m, row.then, row.first, true), row.apart);
        if (row.apart) continue;
        EXPECT_NO_THROW((void)Predict(Predict(m, row.first).after, row.then));
        EXPECT_NO_THROW((void)Predict(Predict(m, row.then).after, row.first));
    }
}

TEST_F(FileChangeModel, EveryStepLeavesTheChangeDoneOrNotDone) {
    // Unasked, the walk runs the seeds that once showed a fault, short, and
    // no fresh ones (a fresh seed may meet a fault still being mended, which
    // an asked run shows): 30086 a replacing rename that answered success
    // with the old target's streams left on the new file, 63091 a new file
    // that took streams a killed move left when setting them aside failed,
    // 67724 a move across written in place over a folder that refused the
    // new file, 51724 a rename killed mid-way leaving streams no file held
    // on the renamed file, 20598 a killed move's second name of its target
    // making later saves write in place. Ask for a run of seeds with
    // OVCORE_TEST_SEED(S).
    const char* many = std::getenv("OVCORE_TEST_SEEDS");
    std::vector<uint32_t> seeds = {20001, 20002, 20003, 20004, 20005, 20598, 30086, 51724, 63091, 67724};
    if (many || std::getenv("OVCORE_TEST_SEED")) seeds.clear();
    const uint32_t first = ovtest::TestSeed();
    // Unasked, each walk is shorter under the sanitizers: its neighbours and
    // killed children, each a process of its own, make a step dearer there.
#ifdef NDEBUG
    constexpr int kUnaskedSteps = 150;
#else
    constexpr int kUnaskedSteps = 40;
#endif
    const int steps = seeds.empty() ? 150 : kUnaskedSteps;
    const unsigned long fresh = many ? std::strtoul(many, nullptr, 10) : seeds.empty() ? 1 : 0;
    for (uint32_t i = 0; i < fresh; ++i) seeds.push_back(first + i);
    int failed = 0;
    for (size_t s = 0; s < seeds.size() && failed < 20; ++s) {
        Walk walk(seeds[s], ovtest::TestDir());
        const std::string fault = walk.Go(steps);
        if (!fault.empty()) {
            ++failed;
            ADD_FAILURE() << fault << "(replay: OVCORE_TEST_SEED=" << seeds[s]
                          << " --gtest_filter=FileChangeModel.*)";
        }
    }
}

}  // namespace OVTEST_FILE
}  // namespace
