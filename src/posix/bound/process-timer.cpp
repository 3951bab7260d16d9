// SPDX-FileCopyrightText: 2026 The errnote developers
// SPDX-License-Identifier: MIT
// The bound kept by a timer of the process's own (timer_create), on a
// real-time signal of its own: nothing a parent left, an alarm or a SIGALRM
// handler, is touched.
#include "bounded_write.h"

#include <ctime>

namespace {

class WriteTimer {
  public:
    WriteTimer() noexcept
    {
        if (!signal_.installed())
            return;
        sigevent event{};
        event.sigev_notify = SIGEV_SIGNAL;
        event.sigev_signo = SIGRTMIN;
        if (timer_create(CLOCK_MONOTONIC, &event, &timer_) != 0)
            return;
        created_ = true;
        itimerspec deadline{};
        deadline.it_value.tv_nsec = boundedWriteMs * 1000000;
        deadline.it_interval.tv_nsec = lateSignalMs * 1000000;
        armed_ = timer_settime(timer_, 0, &deadline, nullptr) == 0;
    }
    // The timer goes first, while the signal's handler is still this one.
    ~WriteTimer()
    {
        if (created_)
            timer_delete(timer_);
    }
    WriteTimer(const WriteTimer &) = delete;
    WriteTimer &operator=(const WriteTimer &) = delete;

    bool armed() const noexcept { return armed_; }

  private:
    const TimerSignal signal_{SIGRTMIN};
    timer_t timer_{};
    bool created_ = false;
    bool armed_ = false;
};

} // namespace

bool writeWithin(int fd, const char *data, size_t size) noexcept
{
    return writeWithinTimer<WriteTimer>(fd, data, size);
}
