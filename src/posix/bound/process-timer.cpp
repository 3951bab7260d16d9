// SPDX-FileCopyrightText: 2026 The errnote developers
// SPDX-License-Identifier: MIT
// The bound kept by a timer of the process's own (timer_create), on a
// real-time signal of its own: nothing a parent left, an alarm or a SIGALRM
// handler, is touched.
#include "bounded_write.h"

#include <ctime>

namespace {

// The timer's signal only has to interrupt the write; what matters is that
// it has come.
volatile std::sig_atomic_t timeIsUp = 0;

void onTimer(int) noexcept
{
    timeIsUp = 1;
}

// The timer, with a handler that lets its signal interrupt a write, and the
// signal unblocked while it lives. Whatever it replaces is put back as it
// was.
class WriteTimer {
  public:
    WriteTimer() noexcept
    {
        if (isPending(signal_))
            return;
        struct sigaction action {};
        action.sa_handler = onTimer; // no SA_RESTART: the write must end
        sigemptyset(&action.sa_mask);
        if (sigaction(signal_, &action, &savedAction_) != 0)
            return;
        sigevent event{};
        event.sigev_notify = SIGEV_SIGNAL;
        event.sigev_signo = signal_;
        if (timer_create(CLOCK_MONOTONIC, &event, &timer_) != 0) {
            sigaction(signal_, &savedAction_, nullptr);
            return;
        }
        sigset_t timerSignal;
        sigemptyset(&timerSignal);
        sigaddset(&timerSignal, signal_);
        sigprocmask(SIG_UNBLOCK, &timerSignal, &savedMask_);
        itimerspec deadline{};
        deadline.it_value.tv_nsec = boundedWriteMs * 1000000;
        deadline.it_interval.tv_nsec = lateSignalMs * 1000000;
        timeIsUp = 0;
        armed_ = timer_settime(timer_, 0, &deadline, nullptr) == 0;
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
    // The timer goes first, and with it any signal of its still pending, so
    // none reaches the mask or the handler put back after it.
    void release() noexcept
    {
        timer_delete(timer_);
        sigprocmask(SIG_SETMASK, &savedMask_, nullptr);
        sigaction(signal_, &savedAction_, nullptr);
    }

    const int signal_ = SIGRTMIN;
    struct sigaction savedAction_ {};
    sigset_t savedMask_{};
    timer_t timer_{};
    bool armed_ = false;
};

static_assert(boundedWriteMs < 1000 && lateSignalMs < 1000, "given in nanoseconds alone");

} // namespace

bool writeWithin(int fd, const char *data, size_t size) noexcept
{
    const WriteTimer timer;
    return timer.armed() && writeUntil(timeIsUp, fd, data, size);
}
