# The catches of ovcore/ that may keep a thread's kill (cmake/CheckKillPasses.cmake),
# each file with how many it has and why: "file|blocks|reason" (no semicolon).
# Keep it short: a kill passes every catch that can see one.
set(KILL_FREE_CATCHES
    "ovcore/diag/ExceptionReport.cpp|1|a fault's report raises nothing (it may be the process's last act): the dump's kill raises again at the thread's next yield"
    "ovcore/filesys/AFileStream.cpp|2|Dispose keeps the flush's and the close's errors and raises them once the stream is closed"
    "ovcore/filesys/DiskRtns.cpp|3|the transfer guard raises what it kept after DoneBlocking, the release a last use owed is noexcept, closing every file finishes each close"
    "ovcore/filesys/WinFileError.cpp|1|raises the caught level again with a level on top"
    "ovcore/lists/DLCheck.cpp|1|walks the list's own nodes: nothing in it yields"
    "ovcore/lists/OvQueue.cpp|1|noexcept: the unlock of a wait's scope guard"
    "ovcore/math/Rational.cpp|1|raises it again below unless it is the overflow a kill is not"
    "ovcore/membuf/GuardedBuffer.cpp|1|a destructor: raises it through RaiseFromDestructor"
    "ovcore/objsys/AObjDoc.cpp|1|raises it again below unless memory ran out"
    "ovcore/quelt/QueltBuiltins.cpp|1|the call log's close of a record already closed answers its bad handle at once: nothing yields"
    "ovcore/runtime/ErrorStackObj.cpp|2|the host's allocator of error stacks, called while an error is made: that error is made without a stack, and the kill raises again at the next yield"
    "ovcore/runtime/XError.cpp|2|converts the error being handled for the catch that asked"
    "ovcore/runtime/XError.h|1|RunGuarded hands the error to its caller"
    "ovcore/threads/OvCoreThread.cpp|1|Guarded hands the step's error to its caller"
    "ovcore/threads/PreemptiveThread.cpp|4|the worker's outermost frame and its state loop end the worker on any error, the two others catch the library's own log-only raise"
    "ovcore/undo/AUndoMgrMemReplay.cpp|1|undoing a failed replay: a table entry the level left room for, nothing yields"
    "ovcore/utils/CUtils.cpp|1|the sort comparison keeps what the host raised, a kill too, and raises it again once qsort has returned: the comparisons left answer at once")
