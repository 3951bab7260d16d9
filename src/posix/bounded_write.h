// SPDX-FileCopyrightText: 2026 The errnote developers
// SPDX-License-Identifier: MIT
// A blocking write with a time limit. How the limit is kept depends on what
// the system has; the build links one of the files in bound/.
#pragma once

#include <cerrno>
#include <csignal>
#include <cstddef>

#include <unistd.h>

// A terminal driver holds its write lock for the whole of one blocking
// write, waiting for room included, so no other writer's bytes can land
// inside it. A bounded write is given at most boundedWriteMs before a
// signal cuts it short. The signal comes again every lateSignalMs after
// that, so a write entered late, by a process held between arming the
// timer and writing, is cut short too.
constexpr long boundedWriteMs = 200;
constexpr long lateSignalMs = 5;

// Writes `data` to `fd` in one blocking write that ends within
// boundedWriteMs, and returns whether all of it went. A write cut short
// once bytes have gone is not resumed: a second write would let other
// writers in. Where nothing can bound the wait, nothing is written.
bool writeWithin(int fd, const char *data, size_t size) noexcept;

// The write itself, once a timer that sets `timeIsUp` is armed: retried
// after another signal, never started once the time is up.
inline bool writeUntil(const volatile std::sig_atomic_t &timeIsUp, int fd, const char *data,
                       size_t size) noexcept
{
    ssize_t written = -1;
    while (!timeIsUp) {
        written = write(fd, data, size);
        if (written >= 0 || errno != EINTR)
            break;
    }
    return written == static_cast<ssize_t>(size);
}

// Whether `signal` is already pending, as a parent may leave it blocked
// and pending across exec: a handler for the timer would take it, and the
// parent's signal would be lost.
inline bool isPending(int signal) noexcept
{
    sigset_t pending;
    return sigpending(&pending) != 0 || sigismember(&pending, signal) == 1;
}
