# The sites of ovcore/ that may depend on the host's locale
# (cmake/CheckLocale.cmake), each with its reason: "file|name|reason" (no
# semicolon), name being the call or "float format". Text that is read again
# goes through ovcore/base/internal/NumberText.h; what stays here is for
# people and never read back, or no number at all.
set(ALLOWED_LOCALE
    "ovcore/base/NumberText.cpp|vsscanf|the one place: it reads with the C locale object made the thread's for the call"
    "ovcore/base/OsLog.cpp|float format|the time stamp of a debugger line, for people"
    "ovcore/lists/AHashTable.cpp|float format|the load figures of a table dump, for people"
    "ovcore/media/EdgeCodeText.cpp|float format|the edge-code text format of its own (G, F, O are its fields), not printf's"
    "ovcore/mem/OrunHandleMgr.cpp|float format|handle statistics through the host's printf, for people, whole numbers"
    "ovcore/platform/RegistryStore_posix.cpp|float format|%2E is an escaped dot in a folder name, no conversion"
    "ovcore/runtime/MBTable.cpp|float format|the float and double scan formats, which ScanInto reads through CScan"
    "ovcore/stream/AStream.cpp|float format|the stream trace of values written and read, for people"
    "ovcore/utils/Stats.cpp|float format|statistics through the host's print routine, for people, whole numbers")
