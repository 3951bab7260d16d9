// SPDX-FileCopyrightText: 2026 The errnote developers
// SPDX-License-Identifier: MIT
// errnote: marks its console window, reports its one fixed error on standard
// error and exits with success. Arguments and input are ignored.
#include <cstdio>
#include <iostream>

#include "console.h"

// The program's own stream initialiser: std::clog is ready before main, and
// flushed once more at exit.
static std::ios_base::Init streamInitialiser;

int main()
{
    // std::clog writes through to C's stderr, which is unbuffered: each
    // insertion would be a write of its own. Buffered, stderr holds the line
    // until std::endl flushes it, so it reaches standard error in one write,
    // never cut by another process's output on the same stream nor sent to
    // a console one character at a time.
    static char lineBuffer[BUFSIZ];
    std::setvbuf(stderr, lineBuffer, _IOFBF, sizeof lineBuffer);

    SetConsoleTitleA("report.example");

    const char errorMessage[] = "Unable to read....";
    std::clog << "Error message : " << errorMessage << std::endl;
    return 0;
}
