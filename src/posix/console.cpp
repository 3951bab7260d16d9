#include "console.h"

#include <cerrno>
#include <csignal>
#include <cstring>

#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

namespace {

// A write to a pipe whose reader has gone is a failed write on a Windows
// console; here it would kill the process with SIGPIPE instead. Ignoring the
// signal makes it the same failed write, so the exit status stays the
// program's own.
const struct BrokenPipeIsAWriteError {
    BrokenPipeIsAWriteError() noexcept { std::signal(SIGPIPE, SIG_IGN); }
} brokenPipeIsAWriteError;

} // namespace

bool SetConsoleTitleA(const char *title) noexcept
{
    // The terminal itself rather than a standard stream, so the title never
    // lands in a redirected file. Non-blocking, so a terminal whose output is
    // suspended cannot hold the program up.
    const int terminal = open("/dev/tty", O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (terminal < 0)
        return false;

    // A background job writing to a terminal set to `tostop` gets SIGTTOU,
    // which stops it; while the signal is blocked the write simply goes through.
    sigset_t terminalOutput;
    sigset_t savedMask;
    sigemptyset(&terminalOutput);
    sigaddset(&terminalOutput, SIGTTOU);
    sigprocmask(SIG_BLOCK, &terminalOutput, &savedMask);

    // One write for the whole xterm sequence, so that no other output can
    // land inside it.
    char begin[] = "\033]0;";
    char end[] = "\a";
    iovec sequence[] = {
        {begin, sizeof begin - 1},
        {const_cast<char *>(title), std::strlen(title)},
        {end, sizeof end - 1},
    };
    const auto length =
        static_cast<ssize_t>(sequence[0].iov_len + sequence[1].iov_len + sequence[2].iov_len);
    ssize_t written;
    do
        written = writev(terminal, sequence, 3);
    while (written < 0 && errno == EINTR);

    sigprocmask(SIG_SETMASK, &savedMask, nullptr);
    close(terminal);
    return written == length;
}
