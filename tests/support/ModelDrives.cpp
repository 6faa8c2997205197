#include "ModelDrives.h"

#include <cerrno>
#include <fcntl.h>
#include <string_view>

#include "FileFaults.h"

namespace pf = ovcore::platform;

namespace {
std::string& DrivesRoot() {
    static std::string* root = new std::string;  // read by a plain function, from any thread
    return *root;
}
int OpenWithoutUnnamedOnD(const char* path, int flags, uint32_t mode) {
    if ((flags & O_TMPFILE) == O_TMPFILE && std::string_view(path).starts_with(DrivesRoot() + "/d")) {
        errno = EOPNOTSUPP;
        return -1;
    }
    // The host's own open (that of SeparateDisks), never SeparateDisks
    // again: it sets its root, which another thread's rename reads.
    return pf::FileSyscallsProvider().Host().open(path, flags, mode);
}
}  // namespace

namespace ovtest {

const pf::FileSyscalls& ModelDrives(const std::string& root) {
    DrivesRoot() = root;
    static const pf::FileSyscalls calls = [] {
        pf::FileSyscalls c = SeparateDisks(DrivesRoot());
        c.open = OpenWithoutUnnamedOnD;
        return c;
    }();
    (void)SeparateDisks(root);
    return calls;
}

}  // namespace ovtest
