// SPDX-FileCopyrightText: 2026 The errnote developers
// SPDX-License-Identifier: MIT
// The bound kept by the process's one real-time interval timer
// (ITIMER_REAL) and SIGALRM, where there is no timer of its own to make.
// That timer is also alarm()'s: one a parent left running is not touched,
// and the write is then not bounded at all.
#include "bounded_write.h"

#include <sys/time.h>

namespace {

bool intervalTimerIsFree() noexcept
{
    itimerval inherited{};
    return getitimer(ITIMER_REAL, &inherited) == 0 && !timerisset(&inherited.it_value);
}

class WriteTimer {
  public:
    WriteTimer() noexcept
    {
        if (!signal_.installed())
            return;
        itimerval deadline{};
        deadline.it_value.tv_usec = boundedWriteMs * 1000;
        deadline.it_interval.tv_usec = lateSignalMs * 1000;
        armed_ = setitimer(ITIMER_REAL, &deadline, nullptr) == 0;
    }
    // The timer stops first, while the signal's handler is still this one:
    // a signal of its own still pending is taken by it as the call returns.
    // The timer is left as it was found, not running.
    ~WriteTimer()
    {
        const itimerval stopped{};
        if (armed_)
            setitimer(ITIMER_REAL, &stopped, nullptr);
    }
    WriteTimer(const WriteTimer &) = delete;
    WriteTimer &operator=(const WriteTimer &) = delete;

    bool armed() const noexcept { return armed_; }

  private:
    const TimerSignal signal_{SIGALRM, intervalTimerIsFree()};
    bool armed_ = false;
};

} // namespace

bool writeWithin(int fd, const char *data, size_t size) noexcept
{
    return writeWithinTimer<WriteTimer>(fd, data, size);
}
