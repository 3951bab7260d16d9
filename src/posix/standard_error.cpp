// SPDX-FileCopyrightText: 2026 The errnote developers
// SPDX-License-Identifier: MIT
#include "standard_error.h"

#include "reopen.h"
#include "terminal.h"

#include <cerrno>
#include <cstdio>
#include <iostream>
#include <streambuf>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

namespace {

bool sameFile(const struct stat &a, const struct stat &b) noexcept
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_rdev == b.st_rdev;
}

// Opens `path` as a new description of what standard error is on, and puts
// it on descriptor 2, blocking. Opened non-blocking, so that a terminal line
// waiting for its carrier cannot hold the open up; blocking once it is ours.
// It takes those of the shared description's status flags that shape how
// its writes land: a packet-mode pipe (O_DIRECT) keeps each write a record
// of its own, and O_APPEND stays as it was. Where they cannot be taken, it
// is not used. Signal-driven I/O (O_ASYNC) is never taken: set on a
// description with no owner, a terminal makes its foreground group the
// owner, and each line typed then sends that group SIGIO, which kills.
// `isStandardErrors` says whether what was opened is standard error's file.
template <typename Check>
bool reopenStandardError(const char *path, Check isStandardErrors) noexcept
{
    constexpr int writeFlags = O_APPEND | O_DIRECT;
    const int sharedFlags = fcntl(STDERR_FILENO, F_GETFL);
    if (sharedFlags < 0)
        return false;
    const int own = open(path, O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (own < 0)
        return false;
    const bool done = isStandardErrors(own) && fcntl(own, F_SETFL, sharedFlags & writeFlags) == 0 &&
                      dup2(own, STDERR_FILENO) == STDERR_FILENO;
    close(own);
    return done;
}

bool reopenedByName(const struct stat &shared) noexcept
{
    char path[256];
    return nameToOpenAgain(STDERR_FILENO, path, sizeof path) &&
           reopenStandardError(path, [&shared](int own) {
               struct stat reopened {};
               return fstat(own, &reopened) == 0 && sameFile(shared, reopened);
           });
}

// The controlling terminal opens as /dev/tty for anyone, also where its own
// name is another user's, and without /proc.
bool reopenedAsControllingTerminal() noexcept
{
    return reopenStandardError("/dev/tty",
                               [](int own) { return onControllingTerminal(STDERR_FILENO, own); });
}

// Waits until `fd` may have room for a write. Where poll is refused, as it
// is under an open-files limit below the one descriptor it is asked about
// (`ulimit -n 0`), the write is tried again a few milliseconds later
// instead: the line still waits, as it would on a blocking description.
void waitForRoom(int fd) noexcept
{
    pollfd room{fd, POLLOUT, 0};
    if (poll(&room, 1, -1) >= 0 || errno == EINTR)
        return;
    const timespec pause{0, 5 * 1000 * 1000};
    nanosleep(&pause, nullptr);
}

// Writes all of `data` to `fd`, waiting for room each time a write finds
// none.
bool writeWaitingForRoom(int fd, const char *data, size_t size) noexcept
{
    while (size > 0) {
        const ssize_t written = write(fd, data, size);
        if (written > 0) {
            data += written;
            size -= static_cast<size_t>(written);
        } else if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            waitForRoom(fd);
        } else if (written == 0 || errno != EINTR) {
            return false;
        }
    }
    return true;
}

// std::clog's buffer while it lives: what is inserted is held until a flush
// or a full buffer, then written to descriptor 2 waiting for room. At exit
// it goes before the standard streams' last flush, so it hands std::clog
// back first.
class WaitingForRoom final : public std::streambuf {
  public:
    WaitingForRoom() noexcept : replaced_(std::clog.rdbuf(this))
    {
        setp(buffer_, buffer_ + sizeof buffer_);
    }
    ~WaitingForRoom() override
    {
        sync();
        std::clog.rdbuf(replaced_);
    }
    WaitingForRoom(const WaitingForRoom &) = delete;
    WaitingForRoom &operator=(const WaitingForRoom &) = delete;

  protected:
    int_type overflow(int_type c) override
    {
        if (sync() != 0)
            return traits_type::eof();
        if (!traits_type::eq_int_type(c, traits_type::eof())) {
            *pptr() = traits_type::to_char_type(c);
            pbump(1);
        }
        return traits_type::not_eof(c);
    }
    int sync() override
    {
        const bool written =
            writeWaitingForRoom(STDERR_FILENO, pbase(), static_cast<size_t>(pptr() - pbase()));
        setp(buffer_, buffer_ + sizeof buffer_);
        return written ? 0 : -1;
    }

  private:
    char buffer_[BUFSIZ];
    std::streambuf *const replaced_;
};

} // namespace

LineWaits makeTheLineWait() noexcept
{
    const int flags = fcntl(STDERR_FILENO, F_GETFL);
    if (flags < 0 || (flags & O_NONBLOCK) == 0 || (flags & O_ACCMODE) == O_RDONLY)
        return LineWaits::AsItIs;
    struct stat shared {};
    if (fstat(STDERR_FILENO, &shared) != 0 ||
        !(S_ISFIFO(shared.st_mode) || isatty(STDERR_FILENO)) || isMasterSide(STDERR_FILENO))
        return LineWaits::AsItIs;
    if (reopenedByName(shared) || (isatty(STDERR_FILENO) && reopenedAsControllingTerminal()))
        return LineWaits::OwnDescription;
    static WaitingForRoom waitingForRoom;
    return LineWaits::ForRoom;
}
