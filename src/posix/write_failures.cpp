// SPDX-FileCopyrightText: 2026 The errnote developers
// SPDX-License-Identifier: MIT
// errnote's exit status is its own, 0, on every run. On Windows a write that
// cannot be done is a failed write; here two such writes raise a signal that
// kills the process instead: SIGPIPE on a pipe whose reader has gone, SIGXFSZ
// on a file at the size limit (`ulimit -f`). Ignoring both, before main,
// makes them the same failed write. A third, EAGAIN on a standard error left
// in non-blocking mode, would lose the line where a blocking one waits for
// room: standard error is given a blocking description of its own first.
// The build links this file into the POSIX program beside the console layer.
#include <csignal>

#include "standard_error.h"

namespace {

const struct FailedWritesAreErrors {
    FailedWritesAreErrors() noexcept
    {
        std::signal(SIGPIPE, SIG_IGN);
        std::signal(SIGXFSZ, SIG_IGN);
        giveStandardErrorABlockingDescription();
    }
} failedWritesAreErrors;

} // namespace
