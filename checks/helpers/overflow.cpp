// SPDX-FileCopyrightText: 2026 The errnote developers
// SPDX-License-Identifier: MIT
// overflow memcpy|stack|canary [no-fast-fail]: a test fixture built with
// the Windows program's flags and runtime. `memcpy` overruns a buffer
// through a fortified memcpy, `stack` overruns a protected stack buffer;
// either must end the process with STATUS_STACK_BUFFER_OVERRUN (0xC0000409)
// before it returns. `canary` prints the stack protector's canary as main
// sees it. `no-fast-fail` makes the processor seem to lack the fast-fail
// interrupt, as before Windows 8, so that the runtime must terminate the
// process itself.
#include <cstdint>
#include <cstdio>
#include <cstring>

#include <windows.h>

extern "C" std::uintptr_t __stack_chk_guard;
// The program's import of IsProcessorFeaturePresent, through which every
// call to it goes.
extern "C" BOOL(WINAPI *importedFeatureCheck)(DWORD) __asm__("__imp__IsProcessorFeaturePresent@4");

namespace {

BOOL(WINAPI *realFeatureCheck)(DWORD) = nullptr;

BOOL WINAPI withoutFastFail(DWORD feature)
{
    return feature == PF_FASTFAIL_AVAILABLE ? FALSE : realFeatureCheck(feature);
}

bool hideFastFail()
{
    DWORD was = 0;
    if (!VirtualProtect(&importedFeatureCheck, sizeof importedFeatureCheck, PAGE_READWRITE, &was))
        return false;
    realFeatureCheck = importedFeatureCheck;
    importedFeatureCheck = withoutFastFail;
    return realFeatureCheck != nullptr && !IsProcessorFeaturePresent(PF_FASTFAIL_AVAILABLE);
}

// Sizes the compiler cannot see through, so the checks happen at run time.
volatile std::size_t tooMany = 64;

[[gnu::noinline]] void overrunThroughMemcpy()
{
    char source[64] = {};
    char target[8];
    std::memcpy(target, source, tooMany);
    std::puts(target);
}

[[gnu::noinline]] void overrunTheStack()
{
    char target[8];
    for (std::size_t i = 0; i < tooMany; ++i)
        reinterpret_cast<volatile char *>(target)[i] = 'x';
    std::puts(target);
}

} // namespace

int main(int argc, char **argv)
{
    if (argc == 3 && (std::strcmp(argv[2], "no-fast-fail") != 0 || !hideFastFail()))
        return 3;
    if (argc != 2 && argc != 3)
        return 2;
    if (std::strcmp(argv[1], "memcpy") == 0)
        overrunThroughMemcpy();
    else if (std::strcmp(argv[1], "stack") == 0)
        overrunTheStack();
    else if (std::strcmp(argv[1], "canary") == 0)
        std::printf("%08lx\n", static_cast<unsigned long>(__stack_chk_guard));
    else
        return 2;
    return 0; // an overrun that got this far went unnoticed
}
