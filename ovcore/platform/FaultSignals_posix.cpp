#include "ovcore/platform/FaultSignals.h"

#include <atomic>
#include <mutex>
#include <pthread.h>
#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>

namespace ovcore::platform {
namespace {

constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP};
// An invalid access this close below (or inside the low end of) the stack is an overflow.
constexpr uintptr_t kOverflowMargin = uintptr_t{256} * 1024;

std::atomic<FaultRoutine> gRoutine{nullptr};
// The handlers that were there before ours; written once, before ours can run.
struct sigaction gPrevious[NSIG];
// Whether the calling thread's faults are the library's. Static TLS: read in
// the handler on any thread, also one that never touched this library.
[[gnu::tls_model("initial-exec")]] thread_local bool tClaimed = false;

// The calling thread's alternate stack and stack bounds; the previous
// alternate stack comes back when the thread ends.
struct ThreadFaultState {
    void* altStack = nullptr;
    stack_t previous{};
    uintptr_t stackLow = 0;
    uintptr_t stackHigh = 0;
    bool handling = false;
    ~ThreadFaultState() {
        if (!altStack) return;
        stack_t current{};
        if (sigaltstack(nullptr, &current) == 0 && current.ss_sp == altStack &&
            !(current.ss_flags & SS_ONSTACK)) {
            sigaltstack(previous.ss_size ? &previous : nullptr, nullptr);
            if (!previous.ss_size) {
                stack_t off{};
                off.ss_flags = SS_DISABLE;
                sigaltstack(&off, nullptr);
            }
            munmap(altStack, kFaultStackSize);
        }
    }
};
thread_local ThreadFaultState tFault;

bool IsStackOverflow(uintptr_t dataAddress, uintptr_t sp) {
    if (tFault.stackLow) {
        const uintptr_t low = tFault.stackLow;
        return dataAddress + kOverflowMargin >= low && dataAddress < low + kOverflowMargin;
    }
    // Without recorded bounds: an access just below the stack pointer.
    return dataAddress <= sp + 4096 && dataAddress + 65536 >= sp;
}

// A fault of a thread the library does not know goes where it went before
// our handler came: the host's handler, or the default action.
void PassOn(int signal, siginfo_t* info, void* context) {
    const struct sigaction& previous = gPrevious[signal];
    if (previous.sa_flags & SA_SIGINFO) {
        if (previous.sa_sigaction) previous.sa_sigaction(signal, info, context);
        return;
    }
    if (previous.sa_handler == SIG_IGN) return;
    if (previous.sa_handler == SIG_DFL) {
        std::signal(signal, SIG_DFL);
        raise(signal);
        return;
    }
    previous.sa_handler(signal);
}

void OnFault(int signal, siginfo_t* info, void* context) {
    if (!tClaimed) {
        PassOn(signal, info, context);
        return;
    }
    const auto* uc = static_cast<const ucontext_t*>(context);
    FaultRoutine routine = gRoutine.load(std::memory_order_acquire);
    if (tFault.handling || !routine) {
        // A fault inside the routine, or no routine: the default action.
        std::signal(signal, SIG_DFL);
        raise(signal);
        return;
    }
    tFault.handling = true;
    FaultRecord record;
    record.signal = signal;
    record.signalCode = info->si_code;
    record.address = static_cast<uintptr_t>(uc->uc_mcontext.gregs[REG_RIP]);
    record.stackPointer = static_cast<uintptr_t>(uc->uc_mcontext.gregs[REG_RSP]);
    record.dataAddress = reinterpret_cast<uintptr_t>(info->si_addr);
    const bool overflow = signal == SIGSEGV && IsStackOverflow(record.dataAddress, record.stackPointer);
    record.code = FaultCodeOfSignal(signal, info->si_code, overflow);
    record.frameCount =
        WalkStackFromSignal(record.address, record.stackPointer, record.frames, kMaxFaultFrames);
    struct Leave {  // also when the routine leaves by an exception
        ~Leave() { tFault.handling = false; }
    } leave;
    routine(record);
    // The routine returned: end the process by the signal. It is blocked
    // here, so it arrives as the handler returns.
    std::signal(signal, SIG_DFL);
    raise(signal);
}

void InstallHandlers() {
    struct sigaction action {};
    action.sa_sigaction = OnFault;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (int s : kSignals) sigaction(s, &action, &gPrevious[s]);
}

}  // namespace

uint32_t FaultCodeOfSignal(int signal, int signalCode, bool stackOverflow) {
    switch (signal) {
        case SIGSEGV: return stackOverflow ? kExceptionStackOverflow : kExceptionAccessViolation;
        case SIGBUS: return signalCode == BUS_ADRALN ? 0x80000002 : kExceptionInPageError;
        case SIGILL:
            return signalCode == ILL_PRVOPC || signalCode == ILL_PRVREG ? 0xC0000096
                                                                        : kExceptionIllegalInstruction;
        case SIGTRAP: return signalCode == TRAP_TRACE ? 0x80000004 : kExceptionBreakpoint;
        case SIGFPE:
            switch (signalCode) {
                case FPE_INTDIV: return kExceptionIntDivideByZero;
                case FPE_INTOVF: return 0xC0000095;
                case FPE_FLTDIV: return 0xC000008E;
                case FPE_FLTOVF: return 0xC0000091;
                case FPE_FLTUND: return 0xC0000093;
                case FPE_FLTRES: return 0xC000008F;
                case FPE_FLTSUB: return 0xC000008C;
                default: return 0xC0000090;  // FPE_FLTINV and the rest
            }
        default: return kExceptionAccessViolation;
    }
}

bool PrepareThreadForFaults() {
    if (!tFault.stackLow) {
        pthread_attr_t attr;
        if (pthread_getattr_np(pthread_self(), &attr) == 0) {
            void* low = nullptr;
            size_t size = 0;
            if (pthread_attr_getstack(&attr, &low, &size) == 0) {
                tFault.stackLow = reinterpret_cast<uintptr_t>(low);
                tFault.stackHigh = tFault.stackLow + size;
            }
            pthread_attr_destroy(&attr);
        }
    }
    if (tFault.altStack) return true;
    void* stack = mmap(nullptr, kFaultStackSize, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (stack == MAP_FAILED) return false;
    stack_t mine{};
    mine.ss_sp = stack;
    mine.ss_size = kFaultStackSize;
    if (sigaltstack(&mine, &tFault.previous) != 0) {
        munmap(stack, kFaultStackSize);
        return false;
    }
    if (tFault.previous.ss_flags & SS_DISABLE) tFault.previous = stack_t{};
    tFault.altStack = stack;
    return true;
}

void InstallFaultRoutine(FaultRoutine routine) {
    PrepareStackServices();
    PrepareThreadForFaults();
    gRoutine.store(routine, std::memory_order_release);
    static std::once_flag once;
    std::call_once(once, InstallHandlers);
}

void ClaimThreadFaults(bool claimed) { tClaimed = claimed; }

void UnblockFaultSignal(int signal) {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signal);
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

}  // namespace ovcore::platform
