// SPDX-FileCopyrightText: 2026 The errnote developers
// SPDX-License-Identifier: MIT
#include "console.h"

#include "bounded_write.h"
#include "terminal.h"

#include <cerrno>
#include <csignal>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace {

// Whether writing to `terminal` is allowed without a stop: from the
// foreground group, or from the background on a terminal without `tostop`.
bool outputAllowed(int terminal) noexcept
{
    if (tcgetpgrp(terminal) == getpgrp())
        return true;
    termios mode{};
    return tcgetattr(terminal, &mode) == 0 && (mode.c_lflag & TOSTOP) == 0;
}

// Whether the terminal has room for output now. A terminal that is full or
// suspended (Ctrl-S) has none. Where poll cannot tell about a terminal
// (POLLNVAL), the bounded write decides.
bool hasRoom(int terminal) noexcept
{
    pollfd room{terminal, POLLOUT, 0};
    if (poll(&room, 1, 0) != 1)
        return false;
    if (room.revents & POLLNVAL)
        return true;
    return (room.revents & (POLLERR | POLLHUP)) == 0 && (room.revents & POLLOUT) != 0;
}

// The terminal device a descriptor is on. One opened through /dev/tty is on
// /dev/tty itself as far as fstat can tell, whichever terminal that is;
// Linux says which (TIOCGDEV). Elsewhere it stays /dev/tty, which matches
// only another descriptor opened the same way.
dev_t terminalDevice(int fd, const struct stat &file, const struct stat &controlling) noexcept
{
#ifdef TIOCGDEV
    unsigned int device = 0;
    if (file.st_rdev == controlling.st_rdev && ioctl(fd, TIOCGDEV, &device) == 0)
        return static_cast<dev_t>(device);
#else
    (void)fd;
    (void)controlling;
#endif
    return file.st_rdev;
}

// Whether the line, written next, will wait for the terminal opened as
// `terminal` anyway: standard error is this process's controlling terminal,
// and blocking. The terminal itself says whose controlling terminal it is
// (TIOCGSID): a terminal of another session, or of another devpts instance
// that happens to have the same number, answers for none. A master side
// answers for its terminal, so it never counts. Where the question is
// refused, as some sandboxes refuse it, or unknown, the devices decide.
bool lineWaitsForTerminal(int terminal) noexcept
{
    struct stat standardError {};
    struct stat opened {};
    if (fstat(STDERR_FILENO, &standardError) != 0 || !S_ISCHR(standardError.st_mode) ||
        fstat(terminal, &opened) != 0 || isMasterSide(STDERR_FILENO))
        return false;
    const int flags = fcntl(STDERR_FILENO, F_GETFL);
    if (flags < 0 || (flags & O_NONBLOCK) != 0)
        return false;
#ifdef TIOCGSID
    pid_t session = 0;
    if (ioctl(STDERR_FILENO, TIOCGSID, &session) == 0)
        return session == getsid(0);
    if (errno == ENOTTY)
        return false; // a terminal, but no one's controlling terminal here
#endif
    return terminalDevice(STDERR_FILENO, standardError, opened) ==
           terminalDevice(terminal, opened, opened);
}

// Writes all of `sequence` while the line waits for the same terminal. Only
// a signal cuts a blocking write short; the rest then goes too, rather than
// leave the sequence open in front of the line.
bool writeWhole(int terminal, const char *sequence, size_t size) noexcept
{
    while (size > 0) {
        const ssize_t written = write(terminal, sequence, size);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        sequence += written;
        size -= static_cast<size_t>(written);
    }
    return true;
}

// Sends the xterm title sequence in one write, or nothing at all. The
// sequence is put together first: a terminal may take the pieces of one
// writev as writes of their own (Linux did before 5.11), and another
// writer's bytes could then land between them. A title too long for the
// buffer is not sent.
bool sendTitle(int terminal, const char *title) noexcept
{
    static const char begin[] = "\033]0;";
    static const char end[] = "\a";
    char sequence[512];
    const size_t titleSize = std::strlen(title);
    if (titleSize > sizeof sequence - (sizeof begin - 1) - (sizeof end - 1))
        return false;
    std::memcpy(sequence, begin, sizeof begin - 1);
    std::memcpy(sequence + sizeof begin - 1, title, titleSize);
    std::memcpy(sequence + sizeof begin - 1 + titleSize, end, sizeof end - 1);
    const size_t size = sizeof begin - 1 + titleSize + sizeof end - 1;

    if (!outputAllowed(terminal) || !hasRoom(terminal))
        return false;
    // Blocking from here on: only a blocking write keeps the terminal for
    // itself until the whole sequence is in.
    const int flags = fcntl(terminal, F_GETFL);
    if (flags < 0 || fcntl(terminal, F_SETFL, flags & ~O_NONBLOCK) != 0)
        return false;
    // Where the line waits for this terminal anyway, so may the title;
    // anywhere else the title may not hold the run up past the bound.
    if (lineWaitsForTerminal(terminal))
        return writeWhole(terminal, sequence, size);
    return writeWithin(terminal, sequence, size);
}

} // namespace

bool SetConsoleTitleA(const char *title) noexcept
{
    // The terminal itself rather than a standard stream, so the title never
    // lands in a redirected file. Opened non-blocking, so that a terminal
    // line waiting for its carrier cannot hold the open up.
    int terminal = open("/dev/tty", O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (terminal < 0)
        return false;
    // With a standard stream closed, the terminal would take its number, and
    // be taken for that stream. Above them, it never is.
    if (terminal <= STDERR_FILENO) {
        const int moved = fcntl(terminal, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
        close(terminal);
        if (moved < 0)
            return false;
        terminal = moved;
    }
    // Only a terminal reads an escape sequence; a file bound over /dev/tty,
    // as some sandboxes do, keeps its bytes.
    if (!isatty(terminal)) {
        close(terminal);
        return false;
    }

    // A background job may write here only where the terminal allows it,
    // which sendTitle checks first. Blocked, SIGTTOU cannot stop the job
    // should the terminal's mode change between that check and the write.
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
