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

    std::string lineEnd() const { return wine ? "\r\n" : "\n"; }
};

const Target &target();

} // namespace errnote_test
