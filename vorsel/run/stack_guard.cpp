// The stack protector's guard and failure handler, in place of libssp's. libssp seeds its
// guard through CryptAcquireContextA and CryptGenRandom, which load a cryptographic provider
// on every start: that was most of this program's start-up cost. RtlGenRandom reads the same
// system random source without one.
#include <windows.h>

#include <ntsecapi.h>

#include <x86intrin.h>

extern "C" {

// Compared by every protected function on return; set before any of them runs.
void* __stack_chk_guard;

int mainCRTStartup();
int VorselEntry();

// The stack is already corrupt: run nothing more of this process, not even exit handlers.
[[noreturn]] void __stack_chk_fail()
{
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(STATUS_STACK_BUFFER_OVERRUN));
    __builtin_trap();
}

// The image's entry point (see the link options): the guard is set before the C runtime
// starts, so no protected frame can outlive a change of it. Itself unprotected: its own
// frame does outlive the change.
[[gnu::no_stack_protector]] int VorselEntry()
{
    if (RtlGenRandom(&__stack_chk_guard, sizeof __stack_chk_guard) == FALSE || __stack_chk_guard == nullptr) {
        // Never a fixed guard: the time stamp counter, the thread and where ASLR put us.
        __stack_chk_guard = reinterpret_cast<void*>(static_cast<UINT_PTR>(__rdtsc()) ^ GetCurrentThreadId() ^
                                                    reinterpret_cast<UINT_PTR>(&__stack_chk_guard));
    }
    return mainCRTStartup();
}

} // extern "C"
