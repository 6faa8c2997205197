#include "ovcore/text/internal/TextFiles.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <strings.h>
#include <system_error>

#include "ovcore/filesys/ADirLocator.h"
#include "ovcore/filesys/AFileLocator.h"
#include "ovcore/filesys/WinFileError.h"
#include "ovcore/platform/LastError.h"
#include "ovcore/platform/PathMap.h"
#include "ovcore/runtime/XError.h"

namespace ovcore::detail {
namespace {

namespace pf = ovcore::platform;

std::atomic<TextFileFaultHook> gFaultHook{nullptr};
std::atomic<int> gOperation{0};

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

// The code a failing operation reports: the injected one, else 0 (go on).
uint32_t Injected() {
    TextFileFaultHook hook = gFaultHook.load(std::memory_order_acquire);
    return hook ? hook(gOperation.fetch_add(1, std::memory_order_relaxed) + 1) : 0;
}

uint32_t ErrnoCode() {
    const uint32_t code = pf::SetLastErrorFromErrno();
    return code ? code : pf::kErrorIoDevice;
}

template <class Locator>
std::string FullPathOf(const Locator& locator) {
    char buffer[4096];
    locator.GetFullPath(buffer, static_cast<int32_t>(sizeof buffer));
    return buffer;
}

[[noreturn]] void Fail(uint32_t code, const std::string& path) {
    xraiseWinFileError(static_cast<int>(code), path.c_str());
}

uint32_t TypeOfName(const std::string& name) {
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos) return 0;
    const char* ext = name.c_str() + dot;
    for (const char* text : {".txt", ".edl", ".htm"})
        if (strcasecmp(ext, text) == 0) return static_cast<uint32_t>(OvFourCC("TEXT"));
    return 0;
}

}  // namespace

std::vector<unsigned char> ReadWholeFile(const AFileLocator& file) {
    const std::string path = FullPathOf(file);
    if (uint32_t code = Injected()) Fail(code, path);
    FilePtr in(pf::OpenFile(path, "rb"));
    if (!in) Fail(pf::GetLastError() ? pf::GetLastError() : pf::kErrorFileNotFound, path);
    std::vector<unsigned char> bytes;
    unsigned char chunk[65536];
    for (;;) {
        const size_t n = std::fread(chunk, 1, sizeof chunk, in.get());
        bytes.insert(bytes.end(), chunk, chunk + n);
        if (bytes.size() > static_cast<size_t>(INT32_MAX)) +XError("MEM_OUT_OF_MEMORY", 0);
        if (n < sizeof chunk) break;
    }
    if (std::ferror(in.get())) Fail(ErrnoCode(), path);
    return bytes;
}

void ReplaceFileContents(const AFileLocator& file, const void* bytes, size_t size) {
    const std::string path = FullPathOf(file);
    const std::string tempPath = path + ".tmp";
    if (uint32_t code = Injected()) Fail(code, tempPath);
    FilePtr out(pf::OpenFile(tempPath, "wb"));
    if (!out) Fail(pf::GetLastError() ? pf::GetLastError() : pf::kErrorAccessDenied, tempPath);
    // From here on a failure removes the half-made file; the target is untouched.
    auto failAndRemove = [&](uint32_t code) {
        out.reset();
        (void)pf::RemoveFile(tempPath);
        Fail(code, tempPath);
    };
    if (uint32_t code = Injected()) failAndRemove(code);
    if (size && std::fwrite(bytes, 1, size, out.get()) != size) failAndRemove(ErrnoCode());
    if (uint32_t code = Injected()) failAndRemove(code);
    if (std::fflush(out.get()) != 0 || ::fsync(::fileno(out.get())) != 0) failAndRemove(ErrnoCode());
    if (uint32_t code = Injected()) failAndRemove(code);
    if (std::fclose(out.release()) != 0) failAndRemove(ErrnoCode());
    uint32_t code = Injected();
    if (!code) code = pf::RenameFile(tempPath, path, true);
    if (code) {
        (void)pf::RemoveFile(tempPath);
        Fail(code, path);
    }
}

std::vector<FolderEntry> ListFolder(const ADirLocator& folder) {
    const std::string path = FullPathOf(folder);
    if (uint32_t code = Injected()) Fail(code, path);
    std::vector<FolderEntry> entries;
    std::error_code error;
    std::filesystem::directory_iterator it(pf::NativePath(path), error), end;
    if (error) Fail(pf::ErrorFromErrno(error.value()), path);
    for (; it != end; it.increment(error)) {
        if (error) Fail(pf::ErrorFromErrno(error.value()), path);
        std::error_code kindError;
        const bool isFile = it->is_regular_file(kindError);
        const bool isDir = !isFile && it->is_directory(kindError);
        if (!isFile && !isDir) continue;
        const std::string name = it->path().filename().string();
        entries.push_back(FolderEntry{name, isFile ? 1 : 2, isFile ? TypeOfName(name) : 0u});
    }
    if (error) Fail(pf::ErrorFromErrno(error.value()), path);
    return entries;
}

void SetTextFileFaultForTesting(TextFileFaultHook hook) {
    gOperation.store(0, std::memory_order_relaxed);
    gFaultHook.store(hook, std::memory_order_release);
}

}  // namespace ovcore::detail
