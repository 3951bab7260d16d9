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
// The timers (bound/) are given both as a fraction of a second alone.
static_assert(boundedWriteMs < 1000 && lateSignalMs < 1000, "less than a second each");

// Writes `data` to `fd` in one blocking write that ends within
// boundedWriteMs, and returns whether all of it went. A write cut short
// once bytes have gone is not resumed: a second write would let other
// writers in. Where nothing can bound the wait, nothing is written.
bool writeWithin(int fd, const char *data, size_t size) noexcept;

// The timer's signal only has to interrupt the write; what matters is that
// it has come.
inline volatile std::sig_atomic_t timeIsUp = 0;

// A timer's signal, while this lives: a handler that lets it interrupt a
// write, and the signal unblocked. The handler and mask the process had are
// put back as they were. A signal a parent left blocked and pending across
// exec would be taken by the handler and lost: then nothing is installed.
class TimerSignal {
  public:
    explicit TimerSignal(int signal, bool wanted = true) noexcept : signal_(signal)
    {
        sigset_t pending;
        if (!wanted || sigpending(&pending) != 0 || sigismember(&pending, signal) != 0)
            return;
        struct sigaction action {};
        action.sa_handler = [](int) { timeIsUp = 1; }; // no SA_RESTART: the write must end
        sigemptyset(&action.sa_mask);
        if (sigaction(signal, &action, &savedAction_) != 0)
            return;
        sigset_t timerSignal;
        sigemptyset(&timerSignal);
        sigaddset(&timerSignal, signal);
        sigprocmask(SIG_UNBLOCK, &timerSignal, &savedMask_);
        timeIsUp = 0;
        installed_ = true;
    }
    // The timer is gone by now, and with it any signal of its still
    // pending, so none reaches the mask or the handler put back.
    ~TimerSignal()
    {
        if (!installed_)
            return;
        sigprocmask(SIG_SETMASK, &savedMask_, nullptr);
        sigaction(signal_, &savedAction_, nullptr);
    }
    TimerSignal(const TimerSignal &) = delete;
    TimerSignal &operator=(const TimerSignal &) = delete;

    bool installed() const noexcept { return installed_; }

  private:
    const int signal_;
    struct sigaction savedAction_ {};
    sigset_t savedMask_{};
    bool installed_ = false;
};

// The write itself, once a timer that sets timeIsUp is armed: retried
// after another signal, never started once the time is up.
inline bool writeUntil(int fd, const char *data, size_t size) noexcept
{
    ssize_t written = -1;
    while (!timeIsUp) {
        written = write(fd, data, size);
        if (written >= 0 || errno != EINTR)
            break;
    }
    return written == static_cast<ssize_t>(size);
}

// writeWithin, once for each timer: a `Timer` arms itself as it is made,
// says whether it is armed, and is gone, its signal with it, as it goes.
template <typename Timer> bool writeWithinTimer(int fd, const char *data, size_t size) noexcept
{
    const Timer timer;
    return timer.armed() && writeUntil(fd, data, size);
}
