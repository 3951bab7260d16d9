#include "console.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>

#include <fcntl.h>
#include <poll.h>
#include <sys/uio.h>
#include <unistd.h>

namespace {

// A write that cannot be done is a failed write on Windows. Here two such
// writes raise a signal that kills the process instead: SIGPIPE on a pipe
// whose reader has gone, SIGXFSZ on a file at the size limit (`ulimit -f`).
// Ignoring both makes them the same failed write, so the exit status stays
// the program's own.
const struct FailedWritesAreErrors {
    FailedWritesAreErrors() noexcept
    {
        std::signal(SIGPIPE, SIG_IGN);
        std::signal(SIGXFSZ, SIG_IGN);
    }
} failedWritesAreErrors;

// Once part of the title has gone out, the terminal is inside an unfinished
// escape sequence that would swallow whatever comes next, so the rest is
// worth a short wait: at most this long, for a terminal still working
// through earlier output. Before that nothing waits.
constexpr int restOfTitleWaitMs = 200;

long long nowMs() noexcept
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// Writes what the terminal takes now. Returns the bytes written, 0 if it
// takes none, or -1 on an error.
ssize_t writeNow(int terminal, const iovec *parts, int count) noexcept
{
    ssize_t written;
    do
        written = writev(terminal, parts, count);
    while (written < 0 && errno == EINTR);
    if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
        return 0;
    return written;
}

// Drops the first `written` bytes from `parts`; returns the first part that
// still has bytes to send.
iovec *advance(iovec *parts, iovec *end, size_t written) noexcept
{
    for (; parts != end && written >= parts->iov_len; ++parts)
        written -= parts->iov_len;
    if (parts != end) {
        parts->iov_base = static_cast<char *>(parts->iov_base) + written;
        parts->iov_len -= written;
    }
    return parts;
}

// Sends the whole xterm title sequence or none of it.
bool sendTitle(int terminal, const char *title) noexcept
{
    char begin[] = "\033]0;";
    char end[] = "\a";
    iovec sequence[] = {
        {begin, sizeof begin - 1},
        {const_cast<char *>(title), std::strlen(title)},
        {end, sizeof end - 1},
    };
    iovec *const last = sequence + 3;

    // One write, so that no other output can land inside the sequence.
    ssize_t written = writeNow(terminal, sequence, 3);
    if (written <= 0)
        return false; // nothing went out: the terminal is as it was
    iovec *rest = advance(sequence, last, static_cast<size_t>(written));

    const long long giveUp = nowMs() + restOfTitleWaitMs;
    while (rest != last) {
        const long long left = giveUp - nowMs();
        if (left <= 0)
            return false;
        pollfd room{terminal, POLLOUT, 0};
        const int ready = poll(&room, 1, static_cast<int>(left));
        if (ready < 0 && errno != EINTR)
            return false;
        if (ready <= 0)
            continue;
        if ((written = writeNow(terminal, rest, static_cast<int>(last - rest))) < 0)
            return false;
        rest = advance(rest, last, static_cast<size_t>(written));
    }
    return true;
}

} // namespace

bool SetConsoleTitleA(const char *title) noexcept
{
    // The terminal itself rather than a standard stream, so the title never
    // lands in a redirected file. Non-blocking, so a terminal whose output is
    // suspended cannot hold the program up.
    const int terminal = open("/dev/tty", O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (terminal < 0)
        return false;
    // Only a terminal reads an escape sequence; a file bound over /dev/tty,
    // as some sandboxes do, keeps its bytes.
    if (!isatty(terminal)) {
        close(terminal);
        return false;
    }

    // A background job writing to a terminal set to `tostop` gets SIGTTOU,
    // which stops it; while the signal is blocked the write simply goes through.
    sigset_t terminalOutput;
    sigset_t savedMask;
    sigemptyset(&terminalOutput);
    sigaddset(&terminalOutput, SIGTTOU);
    sigprocmask(SIG_BLOCK, &terminalOutput, &savedMask);

    const bool sent = sendTitle(terminal, title);

    sigprocmask(SIG_SETMASK, &savedMask, nullptr);
    close(terminal);
    return sent;
}
