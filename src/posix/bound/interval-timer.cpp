// SPDX-FileCopyrightText: 2026 The errnote developers
// SPDX-License-Identifier: MIT
// The bound kept by the process's one real-time interval timer
// (ITIMER_REAL) and SIGALRM, where there is no timer of its own to make.
// That timer is also alarm()'s: one a parent left running is not touched,
// and the write is then not bounded at all.
#include "bounded_write.h"

#include <sys/time.h>

namespace {

volatile std::sig_atomic_t timeIsUp = 0;

void onTimer(int) noexcept
{
    timeIsUp = 1;
}

class WriteTimer {
  public:
    WriteTimer() noexcept
    {
        itimerval inherited{};
        if (getitimer(ITIMER_REAL, &inherited) != 0 || timerisset(&inherited.it_value) ||
            isPending(SIGALRM))
            return;
        struct sigaction action {};
        action.sa_handler = onTimer; // no SA_RESTART: the write must end
        sigemptyset(&action.sa_mask);
        if (sigaction(SIGALRM, &action, &savedAction_) != 0)
            return;
        sigset_t timerSignal;
        sigemptyset(&timerSignal);
        sigaddset(&timerSignal, SIGALRM);
        sigprocmask(SIG_UNBLOCK, &timerSignal, &savedMask_);
        itimerval deadline{};
        deadline.it_value.tv_usec = boundedWriteMs * 1000;
        deadline.it_interval.tv_usec = lateSignalMs * 1000;
        timeIsUp = 0;
        armed_ = setitimer(ITIMER_REAL, &deadline, nullptr) == 0;
        if (!armed_)
            release();
    }
    ~WriteTimer()
    {
        if (armed_)
            release();
    }
    WriteTimer(const WriteTimer &) = delete;
    WriteTimer &operator=(const WriteTimer &) = delete;

    bool armed() const noexcept { return armed_; }

  private:
    // The timer stops first: a signal of its own still pending is taken
    // by this handler as the call returns, before the mask and the
    // handler the process had are put back. The timer is left as it was
    // found, not running.
    void release() noexcept
    {
        const itimerval stopped{};
        setitimer(ITIMER_REAL, &stopped, nullptr);
        sigprocmask(SIG_SETMASK, &savedMask_, nullptr);
        sigaction(SIGALRM, &savedAction_, nullptr);
    }

    struct sigaction savedAction_ {};
    sigset_t savedMask_{};
    bool armed_ = false;
};

static_assert(boundedWriteMs < 1000 && lateSignalMs < 1000, "given in microseconds alone");

} // namespace

bool writeWithin(int fd, const char *data, size_t size) noexcept
{
    const WriteTimer timer;
    return timer.armed() && writeUntil(timeIsUp, fd, data, size);
}
