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

// Whether the line, written next, will wait for the terminal opened as
// `terminal` anyway: standard error is this process's controlling terminal,
// open for writing, and blocking.
bool lineWaitsForTerminal(int terminal) noexcept
{
    const int flags = fcntl(STDERR_FILENO, F_GETFL);
    if (flags < 0 || (flags & O_NONBLOCK) != 0 || (flags & O_ACCMODE) == O_RDONLY)
        return false;
    return onControllingTerminal(STDERR_FILENO, terminal);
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

    if (!outputAllowed(terminal))
        return false;
    // Blocking from here on: only a blocking write keeps the terminal for
    // itself until the whole sequence is in.
    const int flags = fcntl(terminal, F_GETFL);
    if (flags < 0 || fcntl(terminal, F_SETFL, flags & ~O_NONBLOCK) != 0)
        return false;
    // Where the line waits for this terminal anyway, so does the title, for
    // room included: a busy terminal gets both. Anywhere else the title may
    // not hold the run up past the bound, and a terminal with no room now
    // gets none.
    if (lineWaitsForTerminal(terminal))
        return writeWhole(terminal, sequence, size);
    return hasRoom(terminal) && writeWithin(terminal, sequence, size);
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
