// SPDX-FileCopyrightText: 2026 The errnote developers
// SPDX-License-Identifier: MIT
// The program under test, as given on the suite's command line, and where
// a case says it cannot run.
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace errnote_test {

// Where a case cannot run, as its own row says: for each, why, or null.
struct NotUnder {
    const char *wine = nullptr;       // a Windows program under Wine
    const char *valgrind = nullptr;   // under valgrind's memcheck
    const char *sanitizers = nullptr; // a program built with the sanitizers
    const char *emulator = nullptr;   // a program for another architecture under qemu-user
};

// The same reason for every way of running the program but its own,
// natively built and started directly: what a case arranges would fall on
// the launcher or the sanitizers' runtime too.
inline NotUnder onlyAlone(const char *why)
{
    return {why, why, why, why};
}

struct Target {
    std::vector<std::string> command; // a launcher, if any, then the program
    // How the program runs (--under=...): on its own; a Windows program
    // under Wine, whose newline reaches stderr as CR LF, and a terminal it
    // writes to is a Wine console; under valgrind; built with the
    // sanitizers; or under an emulator.
    enum class Under { Nothing, Wine, Valgrind, Sanitizers, Emulator } under = Under::Nothing;
    bool wine = false;
    std::chrono::milliseconds deadline{10000};
    // How a POSIX program cuts a title write short where standard error is
    // elsewhere (--write-bound): its own timer; the interval timer, unless
    // a parent left it running; or not at all, so that no title goes there.
    enum class Bound { ProcessTimer, IntervalTimer, None } bound = Bound::ProcessTimer;

    std::string lineEnd() const { return wine ? "\r\n" : "\n"; }

    // Why a case that says `notUnder` cannot run here, or null.
    const char *cannotRun(const NotUnder &notUnder) const
    {
        switch (under) {
        case Under::Nothing:
            return nullptr;
        case Under::Wine:
            return notUnder.wine;
        case Under::Valgrind:
            return notUnder.valgrind;
        case Under::Sanitizers:
            return notUnder.sanitizers;
        case Under::Emulator:
            return notUnder.emulator;
        }
        return nullptr;
    }
};

const Target &target();

} // namespace errnote_test
