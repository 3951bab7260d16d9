// SPDX-FileCopyrightText: 2026 The errnote developers
// SPDX-License-Identifier: MIT
// Before main, standard error is made ready for the line, which must arrive
// whole and leave the exit status 0 on every run.
//
// On Windows a write that cannot be done is a failed write; here two such
// writes raise a signal that kills the process instead: SIGPIPE on a pipe
// whose reader has gone, SIGXFSZ on a file at the size limit (`ulimit -f`).
// Ignored, or blocked where a sandbox refuses to change a signal's action,
// both are the same failed write. A third, EAGAIN on a standard error left
// in non-blocking mode, would lose the line where a blocking one waits for
// room: the line is made to wait for room there too.
//
// The build links this file into the POSIX program beside the console layer.
#include <csignal>
// Included here so that std::clog, which makeTheLineWait may take over, is
// ready before this file's object below is made.
#include <iostream>

#include "standard_error.h"

namespace {

void failWritesInsteadOfDying(int signal) noexcept
{
    if (std::signal(signal, SIG_IGN) != SIG_ERR)
        return;
    sigset_t blocked;
    sigemptyset(&blocked);
    sigaddset(&blocked, signal);
    sigprocmask(SIG_BLOCK, &blocked, nullptr);
}

const struct StandardErrorPrepared {
    StandardErrorPrepared() noexcept
    {
        failWritesInsteadOfDying(SIGPIPE);
        failWritesInsteadOfDying(SIGXFSZ);
        makeTheLineWait();
    }
} standardErrorPrepared;

} // namespace
