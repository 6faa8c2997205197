// A neighbour of the file model test: another process changing files in
// the same folders at the same time, on names of its own, with a seed of
// its own. It keeps a model of its names and after each change checks that
// the change is done (answered success) or not done (raised), and that no
// stream of a file of its own is lost or taken from another file; on some
// steps the disk fills up under the change, which may then be refused.
//
//   <root> <seed> <stop file> <test pid> process:
//     two threads: one changes files named gN.dat in C:\p, C:\q, D:\p and
//     the folders C:\u, D:\u, which the other makes and removes meanwhile;
//   <root> <seed> <stop file> <test pid> user <uid> <turn file>:
//     as user <uid>: files named nN.dat (shared with another such user,
//     taking turns through a lock on <turn file>) and a folder n<uid> of
//     its own in the shared sticky folder C:\s. It lets the other user
//     write some of its files, and writes and copies onto the other's
//     files it may write.
//
// A test program of its own (GoogleTest's), given its arguments in the
// environment; it runs until the stop file exists and fails with the first
// fault and its steps. A refused step names where the library raised and
// which host calls the host refused for want of rights; at its end the
// neighbour prints its last steps, which the model test shows when its own
// walk fails.
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <grp.h>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <thread>
#include <type_traits>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "ovcore/filesys/CoreWinDirLocator.h"
#include "ovcore/filesys/CoreWinFileLocator.h"
#include "ovcore/filesys/DiskRtns.h"
#include "ovcore/platform/Files.h"
#include "ovcore/runtime/ThreadContext.h"
#include "ovcore/runtime/XError.h"
#include "ovcore/stream/AStream.h"

#include "FileFaults.h"
#include "ModelDrives.h"
#include "TestSupport.h"

namespace fs = std::filesystem;
namespace pf = ovcore::platform;

namespace {

// The host calls the host refused for want of rights (EACCES, EPERM) since
// the step began, with what they named: a refusal says its cause.
std::mutex refusedLock;
std::string& Refused() {
    static std::string* refused = new std::string;  // written from any thread, to the end
    return *refused;
}
const pf::FileSyscalls* refusedUnder = nullptr;

std::string Named(const char* path) { return std::string(" ") + path; }
std::string Named(int fd) {
    char target[512] = {};
    const long n = ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), target, sizeof target - 1);
    return " fd " + std::to_string(fd) + (n > 0 ? std::string(" (") + target + ")" : "");
}
template <typename T>
std::string Named(T) {
    return "";
}
// A call's argument `at`: an int is a descriptor only first (after it, it
// is flags, a lock command or an operation).
template <typename T>
std::string NamedArg(size_t at, T value) {
    if constexpr (std::is_same_v<T, int>)
        return at == 0 ? Named(value) : "";
    else
        return Named(value);
}

template <const char* Name, auto Field>
struct Noted;
template <const char* Name, typename R, typename... A, R (*pf::FileSyscalls::*Field)(A...)>
struct Noted<Name, Field> {
    static R Call(A... a) {
        const R r = (refusedUnder->*Field)(a...);
        const int err = errno;
        if (r < 0 && (err == EACCES || err == EPERM)) {
            std::string what = Name;
            size_t at = 0;
            ((what += NamedArg(at++, a)), ...);
            std::lock_guard g(refusedLock);
            Refused() += std::string("      host ") + what + ": " + std::strerror(err) + "\n";
        }
        errno = err;
        return r;
    }
};

constexpr char kStat[] = "stat", kLinkStat[] = "lstat", kRename[] = "rename", kLink[] = "link",
               kUnlink[] = "unlink", kMkdir[] = "mkdir", kRmdir[] = "rmdir", kChmod[] = "chmod",
               kOpen[] = "open", kList[] = "list", kFchmod[] = "fchmod", kFchown[] = "fchown",
               kLinkFd[] = "link", kLock[] = "lock", kFlock[] = "flock", kSetTime[] = "set time";

// `under` with its refusals noted.
pf::FileSyscalls NotingRefusals(const pf::FileSyscalls& under) {
    refusedUnder = &under;
    pf::FileSyscalls c = under;
    using S = pf::FileSyscalls;
    c.stat = Noted<kStat, &S::stat>::Call;
    c.linkStat = Noted<kLinkStat, &S::linkStat>::Call;
    c.rename = Noted<kRename, &S::rename>::Call;
    c.link = Noted<kLink, &S::link>::Call;
    c.unlink = Noted<kUnlink, &S::unlink>::Call;
    c.mkdir = Noted<kMkdir, &S::mkdir>::Call;
    c.rmdir = Noted<kRmdir, &S::rmdir>::Call;
    c.chmod = Noted<kChmod, &S::chmod>::Call;
    c.open = Noted<kOpen, &S::open>::Call;
    c.listNames = Noted<kList, &S::listNames>::Call;
    c.fchmod = Noted<kFchmod, &S::fchmod>::Call;
    c.fchown = Noted<kFchown, &S::fchown>::Call;
    c.linkFd = Noted<kLinkFd, &S::linkFd>::Call;
    c.lockFile = Noted<kLock, &S::lockFile>::Call;
    c.flock = Noted<kFlock, &S::flock>::Call;
    c.setWriteTime = Noted<kSetTime, &S::setWriteTime>::Call;
    return c;
}

std::string FolderOf(const std::string& path) { return path.substr(0, path.rfind('\\')); }
std::string LeafOf(const std::string& path) { return path.substr(path.rfind('\\') + 1); }

// A file of the neighbour's own: its bytes and its streams.
struct Own {
    std::string bytes;
    std::map<std::string, std::string> streams;
    bool operator==(const Own&) const = default;
};
using Files = std::map<std::string, Own>;  // "C:\p\g1.dat"

std::string HostBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// What the disk holds of `names`: each existing one's bytes and streams.
// With `mine`, a name another user owns is left out.
Files OnDisk(const std::vector<std::string>& names, bool mine) {
    Files files;
    for (const std::string& name : names) {
        const std::string host = pf::NativePath(name);
        struct stat st {};
        if (::lstat(host.c_str(), &st) != 0 || (mine && st.st_uid != ::getuid())) continue;
        Own& own = files[name];
        own.bytes = HostBytes(host);
        const fs::path streams = fs::path(pf::NativePath(FolderOf(name))) / ":streams" / LeafOf(name);
        std::error_code ec;
        for (const auto& s : fs::directory_iterator(streams, ec))
            own.streams[s.path().filename().string()] = HostBytes(s.path().string());
    }
    return files;
}

std::string Show(const Files& files) {
    std::string out;
    for (const auto& [name, own] : files) {
        out += "    " + name + " '" + own.bytes + "'";
        for (const auto& [s, bytes] : own.streams) out += " :" + s + " '" + bytes + "'";
        out += "\n";
    }
    return out;
}

struct Change {
    enum Kind { kWrite, kStream, kDelete, kRename, kMove, kCopy, kShare } kind = kWrite;
    std::string path, to;  // to: the new name (a move's in another folder)
    bool replace = false;
    std::string bytes;
};

std::string Describe(const Change& c) {
    const char* kNames[] = {"write", "write stream s1 of", "delete", "rename", "move",
                            "copy",  "let others write"};
    return std::string(kNames[c.kind]) + " " + c.path + (c.to.empty() ? "" : " -> " + c.to) +
           (c.replace ? " (replace)" : "") + (c.bytes.empty() ? "" : " '" + c.bytes + "'");
}

XError Write(const std::string& path, const char* stream, const std::string& bytes) {
    AStream* s = nullptr;
    XError e = ovtest::Caught([&] {
        std::unique_ptr<CoreWinFileLocator, FileLocatorDisposer> f(
            CoreWinFileLocator::New((FolderOf(path) + "\\").c_str(), LeafOf(path).c_str()));
        const uint16_t permission = kDiskPermWrite | kDiskPermCreate;
        s = stream ? f->OpenStream(stream, permission, 0) : f->OpenStream(permission, 0);
    });
    if (e.GetCode()) return e;
    e = ovtest::Caught([&] { s->WriteBytes("a", bytes.data(), static_cast<int32_t>(bytes.size())); });
    const XError disposed = ovtest::Caught([&] { s->Dispose(); });
    return e.GetCode() ? e : disposed;
}

// Whether host path `host` is another user's file that this one may write.
bool OthersWritable(const std::string& host) {
    struct stat st {};
    return ::lstat(host.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid != ::getuid() &&
           (st.st_mode & 0002) != 0;
}

XError Run(const Change& c) {
    if (c.kind == Change::kWrite) return Write(c.path, nullptr, c.bytes);
    if (c.kind == Change::kShare) {
        // The host's own chmod: lets the other user write the file, or no more.
        const std::string host = pf::NativePath(c.path);
        struct stat st {};
        if (::stat(host.c_str(), &st) == 0) ::chmod(host.c_str(), (st.st_mode & 0002) ? 0644 : 0666);
        return XError();
    }
    if (c.kind == Change::kStream) return Write(c.path, "s1", c.bytes);
    return ovtest::Caught([&] {
        std::unique_ptr<CoreWinFileLocator, FileLocatorDisposer> f(
            CoreWinFileLocator::New((FolderOf(c.path) + "\\").c_str(), LeafOf(c.path).c_str()));
        const DirLocatorPtr dir(CoreWinDirLocator::New((FolderOf(FolderOf(c.to)) + "\\").c_str(),
                                                       LeafOf(FolderOf(c.to)).c_str()));
        switch (c.kind) {
            case Change::kDelete: f->Delete(); break;
            case Change::kRename: f->Rename(LeafOf(c.to).c_str(), c.replace); break;
            case Change::kMove: f->Move(dir.get(), c.replace); break;
            case Change::kCopy: f->CopyAFile(dir.get(), LeafOf(c.to).c_str(), c.replace, nullptr); break;
            default: break;
        }
    });
}

// What a change does to the neighbour's files; nullopt when it is refused.
// `free` says whether a name not its own is free (else another's), and
// `theirs` whether it is another user's file this one may write (whose
// write or copy onto it leaves the neighbour's own files as they were).
std::optional<Files> Predict(const Files& before, const Change& c, bool targetFree, bool theirs) {
    Files after = before;
    const bool mine = before.count(c.path) > 0;
    const bool targetMine = !c.to.empty() && before.count(c.to) > 0;
    switch (c.kind) {
        case Change::kWrite:
        case Change::kStream:
            if (!mine && !targetFree && !(theirs && c.kind == Change::kWrite)) return std::nullopt;
            if (theirs) return after;
            if (c.kind == Change::kWrite)
                after[c.path].bytes = c.bytes;
            else
                after[c.path].streams["s1"] = c.bytes;
            return after;
        case Change::kDelete:
            if (!mine) return std::nullopt;
            after.erase(c.path);
            return after;
        case Change::kRename:
        case Change::kMove:
            if (!mine || (!targetMine && !targetFree) || (targetMine && !c.replace)) return std::nullopt;
            after[c.to] = before.at(c.path);
            after.erase(c.path);
            return after;
        case Change::kShare: return mine ? std::optional<Files>(after) : std::nullopt;
        case Change::kCopy: {
            if (!mine || (!targetMine && !targetFree && !theirs) || ((targetMine || theirs) && !c.replace))
                return std::nullopt;
            if (theirs) return after;
            after[c.to].bytes = before.at(c.path).bytes;
            return after;
        }
    }
    return std::nullopt;
}

class Neighbour {
public:
    Neighbour(uint32_t seed, std::vector<std::string> folders, std::string prefix, bool shared)
        : rng_(seed), folders_(std::move(folders)), prefix_(std::move(prefix)), shared_(shared) {
        for (const std::string& f : folders_)
            for (int i = 0; i < 4; ++i) names_.push_back(f + "\\" + prefix_ + std::to_string(i) + ".dat");
    }

    // One change and its check; answers the fault ("" for none).
    std::string Step() {
        if (shared_) TakeTheirWrites();
        const Change c = Make();
        const std::string target = c.kind == Change::kWrite || c.kind == Change::kStream ? c.path : c.to;
        const bool targetFree = Free(target);
        // Another user's file is theirs to change (only a write of it, and
        // where they let this user write it a copy onto it, is this one's).
        if (c.kind != Change::kWrite && !files_.count(c.path) && !Free(c.path)) return "";
        if (c.kind == Change::kShare && !files_.count(c.path)) return "";
        const bool theirs = !targetFree && !files_.count(target) && OthersWritable(pf::NativePath(target));
        if (theirs && c.kind == Change::kStream) return "";  // its streams are its owner's to make
        ++steps_;
        const std::optional<Files> want = Predict(files_, c, targetFree, theirs);
        const std::string theirBytes = theirs ? HostBytes(pf::NativePath(target)) : "";
        // Now and then the disk fills up under a change (not a write, which
        // goes in place): done or not done, whole either way.
        const bool full = c.kind != Change::kWrite && c.kind != Change::kStream && Pick(100) < 15;
        const auto fullFrom = static_cast<int32_t>(1 + Pick(3));
        bool filled = false;
        XError e;
        {
            std::lock_guard g(refusedLock);
            Refused().clear();
        }
        {
            std::optional<ovtest::ScopedFileFault> disk;
            if (full)
                disk.emplace(ovtest::FileFault{
                    .mask = ovtest::kFileOpWrite | ovtest::kFileOpMkdir | ovtest::kFileOpAllocate,
                    .n = fullFrom,
                    .error = ENOSPC,
                    .lasting = true,
                    .under = &pf::FileSyscallsProvider().Get()});
            (void)pf::FileErrorSitesForTesting();  // this change's own only
            e = Run(c);
            filled = disk && disk->Fired();
        }
        const std::string code = e.GetCode() ? e.GetCode() : "";
        // The raise names the layer above; the file call that failed under it names the step.
        const std::string sites = pf::FileErrorSitesForTesting();
        log_ += "  " + Describe(c) + (full ? " | disk full from call #" + std::to_string(fullFrom) : "") +
                " => " + (code.empty() ? "ok" : code) +
                (code.empty() || sites.empty() ? "" : " {" + sites + "}") + Where(e) + "\n";
        // Folders come and go under a change of the folder another thread
        // makes and removes: it may be refused there.
        const bool unsure =
            c.to.find("\\u\\") != std::string::npos || c.path.find("\\u\\") != std::string::npos;
        const Files disk = OnDisk(names_, shared_);
        if (!code.empty() && want && !unsure && !filled)
            return "refused a change that should be done: " + Describe(c) + " raised " + code;
        if (code.empty() && !want)
            return "answered success for a change that should be refused: " + Describe(c);
        const Files& expected = code.empty() ? *want : files_;
        if (theirs) {
            theirs_ += code.empty();
            const std::string now = HostBytes(pf::NativePath(target));
            const auto source = files_.find(c.path);
            const std::string written = c.kind == Change::kWrite ? c.bytes
                                        : source == files_.end() ? theirBytes
                                                                 : source->second.bytes;
            // Written in place, as the host's own copy: a disk that fills
            // part-way cuts it (the host's would too).
            const bool cut = filled && !code.empty();
            if ((!cut && now != (code.empty() ? written : theirBytes)) ||
                !OthersWritable(pf::NativePath(target)))
                return "another user's file this one may write is not as " + Describe(c) + " => " +
                       (code.empty() ? "ok" : code) + " leaves it: '" + now + "'";
        }
        if (disk != expected)
            return std::string(code.empty() ? "a change that answered success" : "a refused change") +
                   " left the disk unlike the model: " + Describe(c) + "\n  model:\n" + Show(expected) +
                   "  disk:\n" + Show(disk);
        files_ = expected;
        return "";
    }
    const std::string& Log() const { return log_; }
    // The last `n` steps' lines.
    std::string Last(size_t n) const {
        size_t from = log_.size();
        for (size_t lines = 0; from > 0 && lines <= n;) lines += log_[--from] == '\n';
        return log_.substr(from == 0 ? 0 : from + 1);
    }
    int Steps() const { return steps_; }
    int Theirs() const { return theirs_; }

private:
    // Where a refused change was raised, and the host's refusals under it.
    static std::string Where(const XError& e) {
        if (!e.GetCode()) return "";
        std::string where =
            e.GetFile() ? std::string(" at ") + e.GetFile() + ":" + std::to_string(e.GetLine()) : "";
        std::lock_guard g(refusedLock);
        return where + (Refused().empty() ? "" : "\n" + Refused().substr(0, Refused().size() - 1));
    }
    uint32_t Pick(uint32_t n) { return static_cast<uint32_t>(rng_() % n); }
    std::string AnyName() { return names_[Pick(static_cast<uint32_t>(names_.size()))]; }
    // Free of any file: no file of this name, nor another user's.
    bool Free(const std::string& name) const {
        struct stat st {};
        return files_.count(name) == 0 && ::lstat(pf::NativePath(name).c_str(), &st) != 0;
    }
    // What the other user wrote meanwhile into files of this one's that it
    // lets them write.
    void TakeTheirWrites() {
        for (auto& [name, own] : files_) {
            struct stat st {};
            const std::string host = pf::NativePath(name);
            if (::lstat(host.c_str(), &st) == 0 && (st.st_mode & 0002)) own.bytes = HostBytes(host);
        }
    }
    Change Make() {
        Change c;
        c.kind = static_cast<Change::Kind>(Pick(shared_ ? 7 : 6));
        c.path = !files_.empty() && Pick(100) < 80
                     ? std::next(files_.begin(), Pick(static_cast<uint32_t>(files_.size())))->first
                     : AnyName();
        c.replace = Pick(2) == 0;
        if (c.kind == Change::kWrite || c.kind == Change::kStream) {
            c.bytes = prefix_ + std::to_string(rng_() % 100000);
        } else if (c.kind == Change::kRename) {
            c.to = FolderOf(c.path) + "\\" + prefix_ + std::to_string(Pick(4)) + ".dat";
            if (c.to == c.path) c.kind = Change::kDelete, c.to.clear();
        } else if (c.kind == Change::kMove) {
            c.to = folders_[Pick(static_cast<uint32_t>(folders_.size()))] + "\\" + LeafOf(c.path);
            if (c.to == c.path) c.kind = Change::kDelete, c.to.clear();
        } else if (c.kind == Change::kCopy) {
            c.to = AnyName();
            if (c.to == c.path) c.kind = Change::kDelete, c.to.clear();
        }
        return c;
    }

    std::mt19937 rng_;
    std::vector<std::string> folders_;
    std::string prefix_;
    bool shared_;  // names another user may hold
    std::vector<std::string> names_;
    Files files_;
    std::string log_;
    int steps_ = 0;
    int theirs_ = 0;  // writes and copies done onto another user's files
};

bool Stopped(const std::string& stop) { return ::access(stop.c_str(), F_OK) == 0; }

std::string Fault(const std::string& what, const Neighbour& n) {
    return "neighbour " + std::to_string(::getpid()) + ": " + what + "\nsteps:\n" + n.Log();
}

std::string RunProcess(uint32_t seed, const std::string& stop) {
    std::atomic<bool> done{false};
    std::thread folders([&] {
        ThreadContext::Register();
        std::mt19937 rng(seed ^ 0x5a5a5a5au);
        while (!done.load()) {
            const char* drive = rng() % 2 ? "C:\\" : "D:\\";
            const DirLocatorPtr dir(CoreWinDirLocator::New(drive, "u"));
            (void)ovtest::Caught([&] { rng() % 2 ? dir->Create(0) : dir->Delete(); });
        }
        ThreadContext::Unregister();
    });
    Neighbour n(seed, {"C:\\p", "C:\\q", "D:\\p", "C:\\u", "D:\\u"}, "g", false);
    std::string fault;
    while (fault.empty() && !Stopped(stop)) fault = n.Step();
    done = true;
    folders.join();
    std::printf("%d changes; the last:\n%s", n.Steps(), n.Last(40).c_str());
    return fault.empty() ? "" : Fault(fault, n);
}

std::string RunUser(uint32_t seed, const std::string& stop, const std::string& turn) {
    const std::string own = "n" + std::to_string(::getuid());
    Neighbour n(seed, {"C:\\s", "C:\\s\\" + own}, "n", true);
    const int lock = ::open(turn.c_str(), O_RDWR | O_CLOEXEC);
    if (lock < 0) return Fault("cannot open the turn file " + turn, n);
    const XError made =
        ovtest::Caught([&] { DirLocatorPtr(CoreWinDirLocator::New("C:\\s\\", own.c_str()))->Create(0); });
    std::string fault;
    if (made.GetCode()) fault = std::string("cannot make a folder in the shared folder: ") + made.GetCode();
    while (fault.empty() && !Stopped(stop)) {
        // A step is the model's only while the other user waits its turn:
        // a signal that cuts the wait short must not start it unheld.
        int took = 0;
        do {
            took = ::flock(lock, LOCK_EX);
        } while (took != 0 && errno == EINTR);
        if (took != 0) {
            fault = std::string("cannot take the turn: ") + std::strerror(errno);
            break;
        }
        fault = n.Step();
        ::flock(lock, LOCK_UN);
    }
    ::close(lock);
    std::printf("%d changes, %d onto another user's files; the last:\n%s", n.Steps(), n.Theirs(),
                n.Last(40).c_str());
    return fault.empty() ? "" : Fault(fault, n);
}

// Becomes user `uid`, handing it the test's own folder first (so the
// test's end can remove it).
bool BecomeUser(uid_t uid) {
    const fs::path dir = ovtest::TestDir();
    for (const fs::path& p : {dir.parent_path(), dir})
        if (::chown(p.c_str(), uid, uid) != 0) return false;
    return ::setgroups(0, nullptr) == 0 && ::setgid(uid) == 0 && ::setuid(uid) == 0;
}

}  // namespace

// The arguments come in OVTEST_NEIGHBOUR, set by the file model test:
//   <root> <seed> <stop file> <the test's process id> process
//   <root> <seed> <stop file> <the test's process id> user <uid> <turn file>
TEST(FileNeighbour, EveryChangeIsDoneOrNotDone) {
    const char* given = std::getenv("OVTEST_NEIGHBOUR");
    if (!given) GTEST_SKIP() << "started by FileChangeModel.EveryStepLeavesTheChangeDoneOrNotDone";
    std::istringstream in(given);
    std::vector<std::string> args;
    for (std::string a; in >> a;) args.push_back(a);
    ASSERT_GE(args.size(), 5u);
    const bool user = args[4] == "user";
    if (user) {
        ASSERT_EQ(args.size(), 7u);
        ASSERT_TRUE(BecomeUser(static_cast<uid_t>(std::stoul(args[5])))) << std::strerror(errno);
    }
    // It ends with the test that started it, however that ends.
    ASSERT_EQ(::prctl(PR_SET_PDEATHSIG, SIGKILL), 0);
    if (std::to_string(::getppid()) != args[3]) return;
    ::umask(022);
    ovtest::BringUpMemory();
    pf::MapDrive('C', args[0] + "/c");
    pf::MapDrive('D', args[0] + "/d");
    static const pf::FileSyscalls noting = NotingRefusals(ovtest::ModelDrives(args[0]));
    const pf::ScopedProvider<pf::FileSyscalls> drives(pf::FileSyscallsProvider(), noting);
    const auto seed = static_cast<uint32_t>(std::stoul(args[1]));
    const std::string fault = user ? RunUser(seed, args[2], args[6]) : RunProcess(seed, args[2]);
    EXPECT_EQ(fault, "");
}
