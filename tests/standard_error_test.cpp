// SPDX-FileCopyrightText: 2026 The errnote developers
// SPDX-License-Identifier: MIT
// Standard error left non-blocking by another program, on a pipe or terminal
// that has no room: the line waits for room and arrives whole, each time in
// one write, and the description the other program shares keeps its flags.
// A description of the writer's own has the shared one's flags that shape
// its writes, never signal-driven I/O, and leaves no descriptor behind. A read end, a socket and a
// master side are left as they are. Each case runs the writer in a child,
// with its descriptor 2 on the shared description.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include "descriptors.h"
#include "seccomp.h"
#include "standard_error.h"
#include "user_namespace.h"

namespace {

using errnote_test::answerFcntl;
using errnote_test::openDescriptors;
using errnote_test::rootInOwnNamespace;

const std::string line = ERRNOTE_LINE "\n";

// A packet-mode pipe (O_DIRECT) keeps each write a record of its own; an
// append-mode one (O_APPEND) has a flag of the shared description's that
// changes nothing for a pipe, and must be kept all the same. A suspended
// terminal that is not the controlling terminal the writer has. The
// writer's suspended controlling terminal, shared signal-driven (O_ASYNC)
// with no owner for its signal, as a program that read its input so leaves
// it, and a line typed on it while the writer waits.
enum class Kind {
    FullPipe,
    FullPacketPipe,
    FullAppendPipe,
    SuspendedTerminal,
    SuspendedOtherTerminal,
    SuspendedSignalDrivenTerminal,
    TerminalMaster,
    Socket,
    PipeReadEnd
};

// The writer's open-files limit: as it was; just what it has open, so that
// nothing more opens; or none at all (`ulimit -n 0`), under which poll is
// refused too.
enum class OpenFiles { AsTheyWere, NoneMore, None };

struct Case {
    const char *name;
    Kind kind;
    LineWaits expected;
    OpenFiles openFiles = OpenFiles::AsTheyWere;
    bool noProc = false; // /proc hidden, as in a chroot: /dev/fd opens nothing
    // Changing a description's status flags refused, as a sandbox may.
    bool statusFlagsRefused = false;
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
    // The writer's controlling terminal, where it has one: its name, and
    // the master side, which must get nothing.
    std::string controllingPath;
    int controllingMaster = -1;
};

void setNonBlocking(int fd)
{
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
}

// A new pseudo-terminal's master side, its terminal raw, so every byte
// arrives as it was written.
int openRawTerminal()
{
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    EXPECT_GE(master, 0);
    grantpt(master);
    unlockpt(master);
    const int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
    termios mode{};
    tcgetattr(slave, &mode);
    cfmakeraw(&mode);
    tcsetattr(slave, TCSANOW, &mode);
    close(slave);
    return master;
}

Arranged arrange(Kind kind)
{
    Arranged a;
    int ends[2];
    switch (kind) {
    case Kind::FullPipe:
    case Kind::FullPacketPipe:
    case Kind::FullAppendPipe: {
        EXPECT_EQ(pipe2(ends, kind == Kind::FullPacketPipe ? O_DIRECT : 0), 0);
        a.reader = ends[0];
        a.shared = ends[1];
        setNonBlocking(a.shared);
        if (kind == Kind::FullAppendPipe)
            fcntl(a.shared, F_SETFL, fcntl(a.shared, F_GETFL) | O_APPEND);
        const char filler[512] = {};
        while (write(a.shared, filler, sizeof filler) > 0) {
        }
        while (write(a.shared, filler, 1) > 0) {
        }
        break;
    }
    case Kind::SuspendedTerminal:
    case Kind::SuspendedOtherTerminal:
    case Kind::SuspendedSignalDrivenTerminal:
    case Kind::TerminalMaster: {
        a.master = openRawTerminal();
        const int slave = open(ptsname(a.master), O_RDWR | O_NOCTTY);
        if (kind == Kind::SuspendedOtherTerminal) {
            a.controllingMaster = openRawTerminal();
            a.controllingPath = ptsname(a.controllingMaster);
        }
        if (kind == Kind::SuspendedSignalDrivenTerminal) {
            a.controllingPath = ptsname(a.master);
            // Set signal-driven, a terminal takes the one who set it as the
            // owner of its signal; that program has gone, and its ownership
            // with it.
            EXPECT_EQ(fcntl(slave, F_SETFL, fcntl(slave, F_GETFL) | O_ASYNC), 0);
            EXPECT_EQ(fcntl(slave, F_SETOWN, 0), 0);
        }
        if (kind != Kind::TerminalMaster) {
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

// What `fd` gives until it stays quiet for `quiet`; each read, on a
// packet-mode pipe one record, goes into `records` too.
std::string drain(int fd, std::chrono::milliseconds quiet,
                  std::vector<std::string> *records = nullptr)
{
    std::string got;
    char buffer[4096];
    pollfd ready{fd, POLLIN, 0};
    while (poll(&ready, 1, static_cast<int>(quiet.count())) > 0) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0)
            break;
        got.append(buffer, static_cast<size_t>(n));
        if (records)
            records->emplace_back(buffer, static_cast<size_t>(n));
    }
    return got;
}

// Hides /proc from the calling process, as a chroot without it does, in a
// mount namespace of its own: in a user namespace of its own too, where it
// may not make one alone.
bool hideProc()
{
    if (unshare(CLONE_NEWNS) != 0 && !rootInOwnNamespace())
        return false;
    return mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
           mount("none", "/proc", "tmpfs", MS_NOSUID | MS_NODEV | MS_NOEXEC, "size=4k") == 0;
}

bool limitOpenFiles(OpenFiles openFiles)
{
    rlim_t limit = 0;
    switch (openFiles) {
    case OpenFiles::AsTheyWere:
        return true;
    case OpenFiles::NoneMore: {
        const int lowestFree = fcntl(STDERR_FILENO, F_DUPFD, 0);
        close(lowestFree);
        limit = static_cast<rlim_t>(lowestFree);
        break;
    }
    case OpenFiles::None:
        break;
    }
    const rlimit openFilesLimit{limit, limit};
    return setrlimit(RLIMIT_NOFILE, &openFilesLimit) == 0;
}

// The status flags that shape how a description's writes land, which F_SETFL
// sets, and a description of the writer's own keeps.
constexpr int writeFlags = O_APPEND | O_DIRECT;

// The writer's ways of ending, as its exit status.
enum Ended {
    Written = 0,
    WriteFailed = 1,
    LeftAsItWas = 2,
    AnswerIsNotTheMode = 3,
    DidInstead = 4, // and up: 4 + what it did instead
    DescriptorLeftOpen = 10,
    FlagsNotKept = 11,
    CannotArrange = 12,
    SignalDriven = 13,
};

// The sanitizers' runtime needs descriptors of its own, a pipe to probe
// memory through among them, and reports an error where it gets none.
#ifdef __SANITIZE_ADDRESS__
constexpr bool sanitized = true;
#else
constexpr bool sanitized = false;
#endif

class NonBlockingStandardError : public testing::TestWithParam<Case> {};

TEST_P(NonBlockingStandardError, WaitsForRoomAndLeavesTheSharedFlags)
{
    using namespace std::chrono_literals;
    const Case &c = GetParam();
    if (sanitized && c.openFiles != OpenFiles::AsTheyWere)
        GTEST_SKIP() << "under an open-files limit the sanitizers' runtime has no descriptors";
    Arranged a = arrange(c.kind);
    ASSERT_GE(a.shared, 0);
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        if (!a.controllingPath.empty() &&
            (setsid() < 0 || open(a.controllingPath.c_str(), O_RDWR) < 0))
            _exit(CannotArrange);
        if (c.noProc && !hideProc())
            _exit(CannotArrange);
        dup2(a.shared, STDERR_FILENO);
        const int sharedFlags = fcntl(STDERR_FILENO, F_GETFL);
        const std::string descriptors = openDescriptors();
        if (!limitOpenFiles(c.openFiles))
            _exit(CannotArrange);
        if (c.statusFlagsRefused && !answerFcntl(F_SETFL, EPERM))
            _exit(CannotArrange);
        const LineWaits waits = makeTheLineWait();
        if (openDescriptors() != descriptors)
            _exit(DescriptorLeftOpen);
        const int flags = fcntl(STDERR_FILENO, F_GETFL);
        const bool blocking = (flags & O_NONBLOCK) == 0;
        if ((waits == LineWaits::OwnDescription) != blocking)
            _exit(AnswerIsNotTheMode);
        if (((flags ^ sharedFlags) & writeFlags) != 0)
            _exit(FlagsNotKept);
        if (waits == LineWaits::OwnDescription && (flags & O_ASYNC) != 0)
            _exit(SignalDriven);
        if (waits != c.expected)
            _exit(DidInstead + static_cast<int>(waits));
        if (waits == LineWaits::AsItIs)
            _exit(LeftAsItWas);
        // Twice: a packet-mode pipe keeps each line a record of its own.
        std::clog << line << std::flush;
        std::clog << line << std::flush;
        _exit(std::clog.good() ? Written : WriteFailed);
    }
    const bool waits = c.expected != LineWaits::AsItIs;
    int status = 0;
    if (waits) {
        std::this_thread::sleep_for(200ms);
        EXPECT_EQ(waitpid(pid, &status, WNOHANG), 0) << "the writer did not wait for room";
    }
    EXPECT_NE(fcntl(a.shared, F_GETFL) & O_NONBLOCK, 0) << "the shared description was changed";
    std::string got;
    std::vector<std::string> records;
    if (c.kind == Kind::SuspendedSignalDrivenTerminal) {
        const std::string typed = "typed\n";
        EXPECT_EQ(write(a.master, typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
        std::this_thread::sleep_for(100ms);
    }
    if (c.kind == Kind::SuspendedTerminal || c.kind == Kind::SuspendedOtherTerminal ||
        c.kind == Kind::SuspendedSignalDrivenTerminal) {
        tcflow(a.shared, TCOON);
        got = drain(a.reader, 300ms);
    } else if (c.kind == Kind::FullPipe || c.kind == Kind::FullPacketPipe ||
               c.kind == Kind::FullAppendPipe) {
        got = drain(a.reader, 300ms, &records);
    }
    const std::string onControllingTerminal =
        a.controllingMaster >= 0 ? drain(a.controllingMaster, 100ms) : "";
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status))
        << "the writer did not exit: " << (WIFSIGNALED(status) ? strsignal(WTERMSIG(status)) : "");
    if (WEXITSTATUS(status) == CannotArrange)
        GTEST_SKIP() << "this machine cannot arrange it (a mount namespace, a terminal)";
    EXPECT_EQ(WEXITSTATUS(status), waits ? Written : LeftAsItWas)
        << "0: made to wait and written; 1: the write failed; 2: left as it was; 3: the answer "
           "is not the descriptor's mode; 4 to 6: 4 + what it did instead; 10: a descriptor "
           "was left open; 11: the description of its own lost the shared one's flags; 13: the "
           "description of its own is signal-driven";
    if (waits) {
        const std::string lines = line + line;
        ASSERT_GE(got.size(), lines.size());
        EXPECT_EQ(got.substr(got.size() - lines.size()), lines)
            << "the lines, after what was there";
    }
    if (waits && c.kind == Kind::FullPacketPipe) {
        ASSERT_GE(records.size(), 2u);
        EXPECT_EQ(records[records.size() - 2], line) << "each line is one write, one record";
        EXPECT_EQ(records.back(), line) << "each line is one write, one record";
    }
    EXPECT_EQ(onControllingTerminal, "") << "the line went to the controlling terminal";
    if (c.kind == Kind::PipeReadEnd) {
        EXPECT_EQ(drain(a.shared, 100ms), "") << "the line went into the pipe a parent reads";
    }
    for (const int fd : {a.shared, a.reader, a.master, a.writer, a.controllingMaster})
        if (fd >= 0)
            close(fd);
}

// Where the system opens a pipe again by a name of its own, a full pipe gets
// a description of its own; elsewhere the line waits for room on the shared one.
constexpr LineWaits pipeWaits =
    ERRNOTE_REOPENS_PIPES ? LineWaits::OwnDescription : LineWaits::ForRoom;

// Without /proc, /dev/fd opens nothing, and a terminal is opened again by
// its own name only where the system looks that name up in /dev.
constexpr LineWaits terminalWaitsWithoutProc =
    ERRNOTE_REOPENS_PIPES ? LineWaits::ForRoom : LineWaits::OwnDescription;

const Case cases[] = {
    {"FullPipe", Kind::FullPipe, pipeWaits},
    {"FullPacketPipe", Kind::FullPacketPipe, pipeWaits},
    {"FullAppendPipe", Kind::FullAppendPipe, pipeWaits},
    {"SuspendedTerminal", Kind::SuspendedTerminal, LineWaits::OwnDescription},
    // No descriptor to open another description on: the line waits on the
    // shared one, in one write each time.
    {"FullPipeNoDescriptorLeft", Kind::FullPipe, LineWaits::ForRoom, OpenFiles::NoneMore},
    {"FullPacketPipeNoDescriptorLeft", Kind::FullPacketPipe, LineWaits::ForRoom,
     OpenFiles::NoneMore},
    {"SuspendedTerminalNoDescriptorLeft", Kind::SuspendedTerminal, LineWaits::ForRoom,
     OpenFiles::NoneMore},
    // ...nor for poll to be asked about.
    {"FullPipeOpenFilesLimit0", Kind::FullPipe, LineWaits::ForRoom, OpenFiles::None},
    {"FullPacketPipeOpenFilesLimit0", Kind::FullPacketPipe, LineWaits::ForRoom, OpenFiles::None},
    {"SuspendedTerminalOpenFilesLimit0", Kind::SuspendedTerminal, LineWaits::ForRoom,
     OpenFiles::None},
    // A terminal that is not the controlling terminal, without /proc: the
    // controlling terminal, which /dev/tty opens, is not taken for it.
    {"SuspendedOtherTerminalNoProc", Kind::SuspendedOtherTerminal, terminalWaitsWithoutProc,
     OpenFiles::AsTheyWere, true},
    // A description of its own that cannot be made blocking with the
    // shared one's flags is not used: the line waits on the shared one.
    {"FullPipeStatusFlagsRefused", Kind::FullPipe, LineWaits::ForRoom, OpenFiles::AsTheyWere, false,
     true},
    {"SuspendedTerminalStatusFlagsRefused", Kind::SuspendedTerminal, LineWaits::ForRoom,
     OpenFiles::AsTheyWere, false, true},
    // Its own description is not signal-driven: a line typed while the
    // writer waits signals no one.
    {"SuspendedSignalDrivenTerminal", Kind::SuspendedSignalDrivenTerminal,
     LineWaits::OwnDescription},
    // Opened again by name, a master side would be a new terminal's.
    {"TerminalMasterLeftAlone", Kind::TerminalMaster, LineWaits::AsItIs},
    // A socket cannot be opened again: it is left as it is.
    {"SocketLeftAlone", Kind::Socket, LineWaits::AsItIs},
    {"PipeReadEndLeftAlone", Kind::PipeReadEnd, LineWaits::AsItIs},
};

INSTANTIATE_TEST_SUITE_P(, NonBlockingStandardError, testing::ValuesIn(cases),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
