// SPDX-FileCopyrightText: 2026 The errnote developers
// SPDX-License-Identifier: MIT
// The stack protector's runtime for the Windows program: its canary, and
// what a smashed frame or a failed fortify check does (libssp's checking
// functions, linked from it, call __chk_fail). GCC's own (libssp) seeds the canary through
// ADVAPI32.dll; this one seeds it as Microsoft's C runtime seeds its /GS
// cookie, from KERNEL32 alone. Being defined here, they keep libssp's
// start-up out of the link.
#include <cstdint>

#include <windows.h>

extern "C" {

// A fixed value until it is seeded, so that a frame checked before then
// still matches.
std::uintptr_t __stack_chk_guard = 0x2f3b7a95;

// A smashed stack, or a fortified call that would overrun its buffer: end
// at once, with the status Windows gives a failed /GS check. As Microsoft's
// runtime does, through the fast-fail interrupt where the processor has it,
// which no handler in the process can catch; else by terminating. Should
// even that return, the trap ends it rather than run on into whatever code
// follows.
[[noreturn]] void __stack_chk_fail()
{
    if (IsProcessorFeaturePresent(PF_FASTFAIL_AVAILABLE))
        __asm__ __volatile__("int $0x29" : : "c"(FAST_FAIL_STACK_COOKIE_CHECK_FAILURE) : "memory");
    TerminateProcess(GetCurrentProcess(), STATUS_STACK_BUFFER_OVERRUN);
    __builtin_trap();
}

[[noreturn]] void __chk_fail()
{
    __stack_chk_fail();
}
}

namespace {

// No protected frame may be live while the canary changes, and on this
// target main runs the C++ constructors from inside its own frame. So the
// seed is sown by a C initialiser, which the runtime's start-up calls
// before main. Its own frame goes unprotected, as it changes the canary.
[[gnu::no_stack_protector]] void __cdecl seedStackGuard()
{
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    LARGE_INTEGER counter;
    QueryPerformanceCounter(&counter);
    std::uintptr_t seed = now.dwLowDateTime ^ now.dwHighDateTime;
    seed ^= GetCurrentProcessId() ^ GetCurrentThreadId();
    seed ^= counter.LowPart ^ static_cast<std::uintptr_t>(counter.HighPart);
    seed ^= reinterpret_cast<std::uintptr_t>(&seed); // where ASLR put the stack
    if (seed != 0)
        __stack_chk_guard = seed;
}

[[gnu::section(".CRT$XIB"), gnu::used]] void(__cdecl *const sowSeed)() = seedStackGuard;

} // namespace
