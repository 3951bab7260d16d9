// SPDX-FileCopyrightText: 2026 The errnote developers
// SPDX-License-Identifier: MIT
// The program under test, as given on the suite's command line.
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace errnote_test {

struct Target {
    std::vector<std::string> command; // a launcher, if any, then the program
    // A Windows program run under Wine: its newline reaches stderr as CR LF,
    // and a terminal it writes to is a Wine console.
    bool wine = false;
    std::chrono::milliseconds deadline{10000};
    // How a POSIX program cuts a title write short where standard error is
    // elsewhere (--write-bound): its own timer; the interval timer, unless
    // a parent left it running; or not at all, so that no title goes there.
    enum class Bound { ProcessTimer, IntervalTimer, None } bound = Bound::ProcessTimer;

    std::string lineEnd() const { return wine ? "\r\n" : "\n"; }
};

const Target &target();

} // namespace errnote_test
