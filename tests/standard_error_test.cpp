// SPDX-FileCopyrightText: 2026 The errnote developers
// SPDX-License-Identifier: MIT
// Standard error left non-blocking by another program, on a pipe or terminal
// that has no room: the line waits for room and arrives whole, and the
// description the other program shares keeps its flags. A read end, a
// socket and a master side are left as they are. Each case runs the
// writer in a child, with its descriptor 2 on the shared description.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <iostream>
#include <string>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include "standard_error.h"

namespace {

const std::string line = ERRNOTE_LINE "\n";

enum class Kind { FullPipe, SuspendedTerminal, TerminalMaster, Socket, PipeReadEnd };

struct Case {
    const char *name;
    Kind kind;
    LineWaits expected;
};

void PrintTo(const Case &c, std::ostream *os)
{
    *os << c.name;
}

// The shared description the child's standard error is on, the end the
// test reads the line from, and how to let the writer go on.
struct Arranged {
    int shared = -1;
    int reader = -1;
    int master = -1; // a terminal's master side
    int writer = -1; // a pipe's write end, held open
};

void setNonBlocking(int fd)
{
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
}

Arranged arrange(Kind kind)
{
    Arranged a;
    int ends[2];
    switch (kind) {
    case Kind::FullPipe: {
        EXPECT_EQ(pipe(ends), 0);
        a.reader = ends[0];
        a.shared = ends[1];
        setNonBlocking(a.shared);
        const char filler[512] = {};
        while (write(a.shared, filler, sizeof filler) > 0) {
        }
        while (write(a.shared, filler, 1) > 0) {
        }
        break;
    }
    case Kind::SuspendedTerminal:
    case Kind::TerminalMaster: {
        a.master = posix_openpt(O_RDWR | O_NOCTTY);
        EXPECT_GE(a.master, 0);
        grantpt(a.master);
        unlockpt(a.master);
        const int slave = open(ptsname(a.master), O_RDWR | O_NOCTTY);
        termios mode{};
        tcgetattr(slave, &mode);
        cfmakeraw(&mode);
        tcsetattr(slave, TCSANOW, &mode);
        if (kind == Kind::SuspendedTerminal) {
            tcflow(slave, TCOOFF); // as after Ctrl-S: a write waits, or fails with EAGAIN
            a.shared = slave;
            a.reader = a.master;
        } else {
            a.shared = dup(a.master);
            a.reader = slave;
        }
        setNonBlocking(a.shared);
        break;
    }
    case Kind::Socket:
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
        a.shared = ends[0];
        a.reader = ends[1];
        setNonBlocking(a.shared);
        break;
    case Kind::PipeReadEnd:
        // Standard error on the end a parent reads: opened again for
        // writing, it would be the pipe's other end, and the line would
        // reach the parent as data.
        EXPECT_EQ(pipe(ends), 0);
        a.shared = ends[0];
        a.writer = ends[1];
        setNonBlocking(a.shared);
        break;
    }
    return a;
}

std::string drain(int fd, std::chrono::milliseconds quiet)
{
    std::string got;
    char buffer[4096];
    pollfd ready{fd, POLLIN, 0};
    while (poll(&ready, 1, static_cast<int>(quiet.count())) > 0) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0)
            break;
        got.append(buffer, static_cast<size_t>(n));
    }
    return got;
}

class NonBlockingStandardError : public testing::TestWithParam<Case> {};

TEST_P(NonBlockingStandardError, WaitsForRoomAndLeavesTheSharedFlags)
{
    using namespace std::chrono_literals;
    const Case &c = GetParam();
    Arranged a = arrange(c.kind);
    ASSERT_GE(a.shared, 0);
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(a.shared, STDERR_FILENO);
        const LineWaits waits = makeTheLineWait();
        const bool blocking = (fcntl(STDERR_FILENO, F_GETFL) & O_NONBLOCK) == 0;
        if ((waits == LineWaits::OwnDescription) != blocking)
            _exit(3);
        if (waits != c.expected)
            _exit(4 + static_cast<int>(waits));
        if (waits == LineWaits::AsItIs)
            _exit(2);
        std::clog << line << std::flush;
        _exit(std::clog.good() ? 0 : 1);
    }
    const bool waits = c.expected != LineWaits::AsItIs;
    int status = 0;
    if (waits) {
        std::this_thread::sleep_for(200ms);
        EXPECT_EQ(waitpid(pid, &status, WNOHANG), 0) << "the writer did not wait for room";
    }
    EXPECT_NE(fcntl(a.shared, F_GETFL) & O_NONBLOCK, 0) << "the shared description was changed";
    std::string got;
    if (c.kind == Kind::SuspendedTerminal) {
        tcflow(a.shared, TCOON);
        got = drain(a.reader, 300ms);
    } else if (c.kind == Kind::FullPipe) {
        got = drain(a.reader, 300ms);
    }
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status)) << "the writer did not exit";
    EXPECT_EQ(WEXITSTATUS(status), waits ? 0 : 2)
        << "0: made to wait and written; 1: the write failed; 2: left as it was; 3: the answer "
           "is not the descriptor's mode; 4 and up: 4 + what it did instead";
    if (waits) {
        ASSERT_GE(got.size(), line.size());
        EXPECT_EQ(got.substr(got.size() - line.size()), line) << "the line, after what was there";
    }
    if (c.kind == Kind::PipeReadEnd) {
        EXPECT_EQ(drain(a.shared, 100ms), "") << "the line went into the pipe a parent reads";
    }
    for (const int fd : {a.shared, a.reader, a.master, a.writer})
        if (fd >= 0)
            close(fd);
}

// Where the system opens a pipe again by a name of its own, a full pipe gets
// a description of its own; elsewhere the line waits for room on the shared one.
constexpr LineWaits pipeWaits =
    ERRNOTE_REOPENS_PIPES ? LineWaits::OwnDescription : LineWaits::ForRoom;

const Case cases[] = {
    {"FullPipe", Kind::FullPipe, pipeWaits},
    {"SuspendedTerminal", Kind::SuspendedTerminal, LineWaits::OwnDescription},
    // Opened again by name, a master side would be a new terminal's.
    {"TerminalMasterLeftAlone", Kind::TerminalMaster, LineWaits::AsItIs},
    // A socket cannot be opened again: it is left as it is.
    {"SocketLeftAlone", Kind::Socket, LineWaits::AsItIs},
    {"PipeReadEndLeftAlone", Kind::PipeReadEnd, LineWaits::AsItIs},
};

INSTANTIATE_TEST_SUITE_P(, NonBlockingStandardError, testing::ValuesIn(cases),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
