// SPDX-FileCopyrightText: 2026 The errnote developers
// SPDX-License-Identifier: MIT
// The terminal layer must leave the process as it found it: no descriptor
// left open, the signal mask, the signal handlers and a pending alarm as
// they were. Each case runs in a child that leads a session of its own, so
// no test ever touches the terminal make runs in.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <sstream>

#include <cstddef>
#include <cstdlib>
#include <string>

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/time.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include "bounded_write.h"
#include "console.h"
#include "descriptors.h"
#include "seccomp.h"
#include "user_namespace.h"

// Run once, just before the layer's next write, if set.
static void (*beforeWrite)(int fd) = nullptr;
// How long the last write to a terminal took, from its start, and from the
// arming of the last timer.
static long lastTerminalWriteUs = 0;
static long lastTerminalWriteSinceTimerUs = 0;
static timespec timerArmed{};
// How long the layer is held as it stops its timer.
static long pauseAtTimerDeleteMs = 0;
// The writes made to terminals, and the vectored writes made anywhere.
static int terminalWrites = 0;
static int vectorWrites = 0;
// Whether poll answers POLLNVAL for a terminal, as some systems do.
static bool pollCannotTellTerminals = false;

namespace {

using errnote_test::answerIoctl;
using errnote_test::openDescriptors;
using errnote_test::rootInOwnNamespace;

std::string blockedSignals()
{
    sigset_t mask;
    sigprocmask(SIG_BLOCK, nullptr, &mask);
    std::string list;
    for (int signal = 1; signal <= SIGRTMAX; ++signal)
        if (sigismember(&mask, signal) == 1)
            list += std::to_string(signal) + " ";
    return list;
}

void onAlarm(int) {}

// The handler of every signal whose handler is neither the default nor
// ignored, and of the signal the layer's timer may use.
std::string signalHandlers()
{
    std::string list;
    for (int signal = 1; signal <= SIGRTMAX; ++signal) {
        struct sigaction action {};
        if (sigaction(signal, nullptr, &action) == 0 &&
            (action.sa_handler != SIG_DFL || signal == SIGRTMIN))
            list += std::to_string(signal) + (action.sa_handler == SIG_IGN ? ":ignored " : ":set ");
    }
    return list;
}

// A new pseudo-terminal's master side, and the path of its terminal.
int openPseudoTerminal(std::string &terminalPath)
{
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master >= 0 && grantpt(master) == 0 && unlockpt(master) == 0) {
        terminalPath = ptsname(master);
        return master;
    }
    if (master >= 0)
        close(master);
    return -1;
}

// In a child that leads a new session: makes the terminal at `path` its
// controlling terminal, raw, so every byte arrives as it was written.
void takeRawControllingTerminal(const std::string &path)
{
    const int terminal = open(path.c_str(), O_RDWR);
    termios mode{};
    tcgetattr(terminal, &mode);
    cfmakeraw(&mode);
    tcsetattr(terminal, TCSANOW, &mode);
}

struct Case {
    const char *name;
    bool withTerminal;
    bool standardStreamsClosed;
    bool alarmDue; // a parent left an alarm running, which the interval timer is not taken from
    bool expectedResult; // where a write can be bounded
    const char *expectedOnTerminal;
    // Standard error on the controlling terminal, so that the title waits
    // with the line, unbounded: still one write.
    bool standardErrorOnTerminal = false;
    // Standard error on /dev/null, and poll answers POLLNVAL for a
    // terminal, as some systems do: the bounded write decides.
    bool pollCannotTell = false;
};

// The way this build bounds a write, and whether it is the interval timer,
// which an alarm a parent left running holds.
const std::string writeBound = ERRNOTE_WRITE_BOUND_UNDER_TEST;
bool boundHeldBy(const Case &c)
{
    return c.alarmDue && writeBound == "interval-timer";
}

// The timers the process has: the interval timer, if running, and each
// timer of its own (/proc/self/timers, where the system lists them).
std::string runningTimers()
{
    itimerval interval{};
    std::string list =
        getitimer(ITIMER_REAL, &interval) == 0 && timerisset(&interval.it_value) ? "interval " : "";
    if (FILE *timers = std::fopen("/proc/self/timers", "r")) {
        char line[256];
        while (std::fgets(line, sizeof line, timers))
            if (std::strncmp(line, "ID:", 3) == 0)
                list += std::string("own:") + (line + 4);
        std::fclose(timers);
    }
    return list;
}

std::string pendingSignals()
{
    sigset_t pending;
    sigpending(&pending);
    std::string list;
    for (int signal = 1; signal <= SIGRTMAX; ++signal)
        if (sigismember(&pending, signal) == 1)
            list += std::to_string(signal) + " ";
    return list;
}

void PrintTo(const Case &c, std::ostream *os)
{
    *os << c.name;
}

struct Observed {
    std::map<std::string, std::string> facts; // reported by the child
    std::string terminal;                     // bytes that reached the terminal
};

// In a fresh session, optionally with a pseudo-terminal as its controlling
// terminal, calls the layer and reports what it saw around the call.
Observed observe(const Case &c)
{
    int master = -1;
    std::string slavePath;
    if (c.withTerminal) {
        master = openPseudoTerminal(slavePath);
        EXPECT_GE(master, 0);
    }
    int results[2];
    EXPECT_EQ(pipe(results), 0);

    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        close(results[0]);
        setsid();
        if (c.withTerminal)
            takeRawControllingTerminal(slavePath);
        if (c.standardStreamsClosed)
            for (int fd = 0; fd < 3; ++fd)
                close(fd);
        if (c.standardErrorOnTerminal) {
            const int err = open(slavePath.c_str(), O_WRONLY | O_NOCTTY);
            dup2(err, STDERR_FILENO);
            close(err);
        }
        if (c.pollCannotTell) {
            const int null = open("/dev/null", O_WRONLY);
            dup2(null, STDERR_FILENO);
            close(null);
            pollCannotTellTerminals = true;
        }
        std::ostringstream report;
        // What a parent may have left: an alarm due, a SIGALRM handler, the
        // timer's signal ignored, and both timers' signals blocked.
        std::signal(SIGALRM, onAlarm);
        std::signal(SIGRTMIN, SIG_IGN);
        sigset_t timerSignals;
        sigemptyset(&timerSignals);
        sigaddset(&timerSignals, SIGRTMIN);
        sigaddset(&timerSignals, SIGALRM);
        sigprocmask(SIG_BLOCK, &timerSignals, nullptr);
        if (c.alarmDue)
            alarm(100);
        report << "timers before=" << runningTimers() << "\n";
        report << "descriptors before=" << openDescriptors() << "\n";
        report << "blocked before=" << blockedSignals() << "\n";
        report << "handlers before=" << signalHandlers() << "\n";
        terminalWrites = vectorWrites = 0;
        const bool result = SetConsoleTitleA(ERRNOTE_TITLE);
        report << "writes=" << terminalWrites << " to terminals, " << vectorWrites << " vectored\n";
        report << "descriptors after=" << openDescriptors() << "\n";
        report << "blocked after=" << blockedSignals() << "\n";
        report << "handlers after=" << signalHandlers() << "\n";
        report << "pending after=" << pendingSignals() << "\n";
        report << "timers after=" << runningTimers() << "\n";
        report << "alarm due=" << (alarm(0) >= 99) << "\n";
        report << "result=" << result << "\n";
        const std::string text = report.str();
        (void)!write(results[1], text.data(), text.size());
        _exit(0);
    }
    close(results[1]);

    Observed observed;
    std::string text;
    char buffer[4096];
    for (ssize_t got; (got = read(results[0], buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<size_t>(got));
    close(results[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    if (master >= 0) {
        // The child has gone; the terminal holds whatever it was given.
        pollfd ready{master, POLLIN, 0};
        while (poll(&ready, 1, 100) > 0) {
            const ssize_t got = read(master, buffer, sizeof buffer);
            if (got <= 0)
                break;
            observed.terminal.append(buffer, static_cast<size_t>(got));
        }
        close(master);
    }

    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        const auto equals = line.find('=');
        observed.facts[line.substr(0, equals)] = line.substr(equals + 1);
    }
    return observed;
}

class ConsoleTitle : public testing::TestWithParam<Case> {};

TEST_P(ConsoleTitle, LeavesTheProcessAsItWas)
{
    const Case &c = GetParam();
    Observed observed = observe(c);
    ASSERT_EQ(observed.facts.count("result"), 1u) << "the child reported nothing";
    const bool titled = c.expectedResult && !boundHeldBy(c);
    EXPECT_EQ(observed.facts["result"], titled ? "1" : "0");
    EXPECT_EQ(observed.facts["descriptors after"], observed.facts["descriptors before"]);
    EXPECT_EQ(observed.facts["blocked after"], observed.facts["blocked before"]);
    EXPECT_EQ(observed.facts["handlers after"], observed.facts["handlers before"]);
    EXPECT_EQ(observed.facts["pending after"], "") << "a signal of the timer's is still to come";
    EXPECT_EQ(observed.facts["timers after"], observed.facts["timers before"])
        << "a timer outlives the call";
    EXPECT_EQ(observed.facts["alarm due"], c.alarmDue ? "1" : "0")
        << "the alarm the process had is gone, moved or made";
    if (c.withTerminal) {
        EXPECT_EQ(observed.terminal, titled ? c.expectedOnTerminal : "");
        EXPECT_EQ(observed.facts["writes"],
                  titled ? "1 to terminals, 0 vectored" : "0 to terminals, 0 vectored")
            << "the whole sequence goes in one write: no other writer's bytes can land inside it";
    }
}

const Case cases[] = {
    {"NoTerminal", false, false, true, false, ""},
    {"Terminal", true, false, false, true, "\033]0;" ERRNOTE_TITLE "\a"},
    {"TerminalAlarmDue", true, false, true, true, "\033]0;" ERRNOTE_TITLE "\a"},
    {"TerminalWithStandardStreamsClosed", true, true, true, true, "\033]0;" ERRNOTE_TITLE "\a"},
    {"TerminalOnStandardError", true, false, false, true, "\033]0;" ERRNOTE_TITLE "\a", true},
    {"TerminalPollCannotTell", true, false, false, true, "\033]0;" ERRNOTE_TITLE "\a", false, true},
};

INSTANTIATE_TEST_SUITE_P(, ConsoleTitle, testing::ValuesIn(cases),
                         [](const auto &info) { return std::string(info.param.name); });

void sleepFor(long ms)
{
    timespec until{};
    clock_gettime(CLOCK_MONOTONIC, &until);
    until.tv_nsec += ms * 1000000L;
    until.tv_sec += until.tv_nsec / 1000000000L;
    until.tv_nsec %= 1000000000L;
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
    }
}

// Fills the terminal `fd` is on until it takes nothing more. The kernel
// moves a pseudo-terminal's output on in the background, so it is filled
// until it stays full.
void fillUntilFull(int fd)
{
    const int terminal = open(ttyname(fd), O_WRONLY | O_NOCTTY | O_NONBLOCK);
    const char filler[256] = {};
    for (bool took = true; took; sleepFor(20)) {
        took = false;
        while (write(terminal, filler, sizeof filler) > 0)
            took = true;
    }
    close(terminal);
}

// What a held process meets: held past the title's bound after its last
// look at the time and before its write, it finds its terminal full.
void holdAndFill(int fd)
{
    sleepFor(boundedWriteMs + 100);
    fillUntilFull(fd);
}

// A title write to a terminal that takes nothing, with standard error
// elsewhere: how long the write itself lasts, from its start, and how the
// run ends. Filled just before the write, the terminal makes the write wait
// until the bound cuts it short: boundedWriteMs after the timer was armed,
// never before, and just after. Held past the bound before its write, the
// process still enters it, as a preempted one may; the signal that comes
// again every lateSignalMs cuts it short at once. Paused while the layer
// puts back what the timer changed, as a stop or a preemption may pause
// it, the process must not meet a signal of the timer's with the handler
// it had before: the default ends the process.
struct BoundedWrite {
    const char *name;
    void (*hook)(int fd);
    long pauseAtTimerDeleteMs;
    bool fromTheTimer; // the write's end counted from the timer's arming, or from its start
    std::chrono::milliseconds shortest;
    std::chrono::milliseconds longest;
};

void PrintTo(const BoundedWrite &c, std::ostream *os)
{
    *os << c.name;
}

class ConsoleTitleWrite : public testing::TestWithParam<BoundedWrite> {};

TEST_P(ConsoleTitleWrite, EndsWithinTheBound)
{
    const BoundedWrite &c = GetParam();
    std::string slavePath;
    const int master = openPseudoTerminal(slavePath);
    ASSERT_GE(master, 0);
    int results[2];
    ASSERT_EQ(pipe(results), 0);

    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        close(results[0]);
        setsid();
        takeRawControllingTerminal(slavePath);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, STDERR_FILENO); // the line does not wait for the terminal
        std::signal(SIGRTMIN, SIG_DFL);
        beforeWrite = c.hook;
        pauseAtTimerDeleteMs = c.pauseAtTimerDeleteMs;
        const bool result = SetConsoleTitleA(ERRNOTE_TITLE);
        const std::string report =
            std::string(result ? "1 " : "0 ") +
            std::to_string(c.fromTheTimer ? lastTerminalWriteSinceTimerUs : lastTerminalWriteUs);
        (void)!write(results[1], report.data(), report.size());
        _exit(0);
    }
    close(results[1]);
    pollfd reported{results[0], POLLIN, 0};
    char said[64] = {};
    const bool ended = poll(&reported, 1, 5000) == 1 && read(results[0], said, sizeof said - 1) > 0;
    if (!ended)
        kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    close(results[0]);
    close(master);
    ASSERT_TRUE(ended) << "the write still waits for the terminal, or the process "
                       << (WIFSIGNALED(status) ? "was killed by signal " : "ended with status ")
                       << (WIFSIGNALED(status) ? WTERMSIG(status) : WEXITSTATUS(status));
    EXPECT_EQ(said[0], '0') << "a terminal that took nothing has no title";
    const std::chrono::microseconds took{std::atol(said + 2)};
    EXPECT_GT(took.count(), 0) << "no write to the terminal was seen";
    EXPECT_GE(took, c.shortest) << "the write gave up " << took.count() << " us after "
                                << (c.fromTheTimer ? "the timer was armed" : "it started")
                                << ", before the bound";
    EXPECT_LE(took, c.longest) << "the write ended " << took.count() << " us after "
                               << (c.fromTheTimer ? "the timer was armed" : "it started");
}

// A timer never ends early. The margins are for a loaded machine: a fifth
// of the bound, and, well short of a repeat every 100 ms, 60 ms.
constexpr std::chrono::milliseconds theBound{boundedWriteMs};
constexpr std::chrono::milliseconds pastTheBound = theBound + theBound / 5;
const BoundedWrite boundedWrites[] = {
    {"FilledAtTheWrite", fillUntilFull, 0, true, theBound, pastTheBound},
    {"EnteredPastTheBound", holdAndFill, 0, false, std::chrono::milliseconds(0),
     std::chrono::milliseconds(60)},
    {"PausedWhileTheTimerGoes", fillUntilFull, 50, true, theBound, pastTheBound},
};

INSTANTIATE_TEST_SUITE_P(, ConsoleTitleWrite, testing::ValuesIn(boundedWrites),
                         [](const auto &info) { return std::string(info.param.name); });

// A terminal of a devpts instance of this process's own, as a container
// has, with the same number as the terminal at `hostPath`: another
// terminal, though its device number is the same. -1 where this machine
// cannot make one.
int sameNumberedTerminalElsewhere(const std::string &hostPath, const char *dir)
{
    if (!rootInOwnNamespace())
        return -1;
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("devpts", dir, "devpts", 0, "newinstance,ptmxmode=0666") != 0)
        return -1;
    const unsigned wanted =
        static_cast<unsigned>(std::stoul(hostPath.substr(hostPath.rfind('/') + 1)));
    for (unsigned tries = 0; tries <= wanted; ++tries) {
        const int master = open((std::string(dir) + "/ptmx").c_str(), O_RDWR | O_NOCTTY);
        unsigned number = 0;
        if (master < 0 || unlockpt(master) != 0 || ioctl(master, TIOCGPTN, &number) != 0)
            return -1;
        if (number == wanted)
            return open((std::string(dir) + "/" + std::to_string(number)).c_str(),
                        O_RDWR | O_NOCTTY);
    }
    return -1;
}

// Standard error, blocking, on a terminal, and the controlling terminal
// full at the title's write and read well past the bound. Where standard
// error is the controlling terminal, the title waits as long as the line
// would, and goes whole; on any other terminal it waits at most
// boundedWriteMs, and is cut.
enum class StderrOn {
    ControllingTerminal,
    ControllingTerminalWithoutTiocgdev,
    // Where the terminal's answer to whose it is (TIOCGSID) is refused, or
    // empty: the devices decide.
    ControllingTerminalSessionRefused,
    ControllingTerminalSessionAnswerEmpty,
    AnotherTerminalSessionRefused,
    // ...and its answer for its foreground group refused too.
    ControllingTerminalSessionAndGroupRefused,
    AnotherTerminalSessionAndGroupRefused,
    // On the controlling terminal, but where the line will not wait for it:
    // non-blocking, the line's write fails once the terminal is full; read
    // only, it fails at once.
    ControllingTerminalNonBlocking,
    ControllingTerminalReadOnly,
    SameNumberElsewhere
};

struct Placement {
    const char *name;
    StderrOn on;
    bool waits;
};

void PrintTo(const Placement &p, std::ostream *os)
{
    *os << p.name;
}

class TitleWait : public testing::TestWithParam<Placement> {};

TEST_P(TitleWait, LastsAsLongAsTheLineOnlyOnTheControllingTerminal)
{
    const Placement &p = GetParam();
    std::string slavePath;
    const int master = openPseudoTerminal(slavePath);
    ASSERT_GE(master, 0);
    int results[2];
    ASSERT_EQ(pipe(results), 0);
    // Where the child mounts its devpts, in a mount namespace of its own.
    std::string devpts = std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") +
                         "/errnote-devpts-XXXXXX";
    ASSERT_NE(mkdtemp(devpts.data()), nullptr);

    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        close(results[0]);
        setsid();
        takeRawControllingTerminal(slavePath);
        int err = open("/dev/tty", O_WRONLY | O_NOCTTY);
        if (p.on == StderrOn::ControllingTerminal ||
            p.on == StderrOn::ControllingTerminalWithoutTiocgdev ||
            p.on == StderrOn::ControllingTerminalSessionRefused ||
            p.on == StderrOn::ControllingTerminalSessionAndGroupRefused ||
            p.on == StderrOn::ControllingTerminalSessionAnswerEmpty)
            err = open(slavePath.c_str(), O_WRONLY | O_NOCTTY); // as a shell leaves it
        std::string otherPath;
        const bool groupRefused = p.on == StderrOn::ControllingTerminalSessionAndGroupRefused ||
                                  p.on == StderrOn::AnotherTerminalSessionAndGroupRefused;
        const bool anotherTerminal = p.on == StderrOn::AnotherTerminalSessionRefused ||
                                     p.on == StderrOn::AnotherTerminalSessionAndGroupRefused;
        if (anotherTerminal && openPseudoTerminal(otherPath) >= 0)
            err = open(otherPath.c_str(), O_WRONLY | O_NOCTTY);
        const bool sessionRefused = p.on == StderrOn::ControllingTerminalSessionRefused ||
                                    p.on == StderrOn::AnotherTerminalSessionRefused || groupRefused;
        if (sessionRefused && !answerIoctl(TIOCGSID, EPERM))
            err = -1;
        if (groupRefused && !answerIoctl(TIOCGPGRP, EPERM))
            err = -1;
        if (p.on == StderrOn::ControllingTerminalSessionAnswerEmpty && !answerIoctl(TIOCGSID, 0))
            err = -1;
        if (p.on == StderrOn::ControllingTerminalNonBlocking)
            err = open(slavePath.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK);
        if (p.on == StderrOn::ControllingTerminalReadOnly)
            err = open(slavePath.c_str(), O_RDONLY | O_NOCTTY);
        if (p.on == StderrOn::SameNumberElsewhere)
            err = sameNumberedTerminalElsewhere(slavePath, devpts.c_str());
        if (p.on == StderrOn::ControllingTerminalWithoutTiocgdev && !answerIoctl(TIOCGDEV, EPERM))
            err = -1;
        if (err < 0 || dup2(err, STDERR_FILENO) < 0) {
            (void)!write(results[1], "u", 1);
            _exit(0);
        }
        beforeWrite = fillUntilFull;
        const char result = SetConsoleTitleA(ERRNOTE_TITLE) ? '1' : '0';
        (void)!write(results[1], &result, 1);
        _exit(0);
    }
    close(results[1]);
    std::string terminal;
    char result = 0;
    bool reported = false;
    timespec start{};
    clock_gettime(CLOCK_MONOTONIC, &start);
    const auto elapsedMs = [&] {
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        return (now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000;
    };
    const long readAfterMs = boundedWriteMs * 5 / 2;
    while (!reported && elapsedMs() < 5000) {
        pollfd ready{results[0], POLLIN, 0};
        if (poll(&ready, 1, 10) == 1)
            reported = read(results[0], &result, 1) == 1;
        if (elapsedMs() >= readAfterMs) {
            char buffer[4096];
            pollfd readable{master, POLLIN, 0};
            while (poll(&readable, 1, 0) == 1 && read(master, buffer, sizeof buffer) > 0) {
            }
        }
    }
    if (!reported)
        kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    rmdir(devpts.c_str());
    close(results[0]);
    close(master);
    ASSERT_TRUE(reported) << "the title still waited at the deadline";
    if (result == 'u')
        GTEST_SKIP() << "this machine cannot arrange it (a user namespace, devpts, seccomp)";
    EXPECT_EQ(result, p.waits ? '1' : '0')
        << (p.waits ? "the title did not wait for the controlling terminal, as the line will"
                    : "the title waited for a terminal the line does not go to");
}

const Placement placements[] = {
    {"OnTheControllingTerminal", StderrOn::ControllingTerminal, true},
    // Without TIOCGDEV the terminal still says whose it is.
    {"OnTheControllingTerminalWithoutTiocgdev", StderrOn::ControllingTerminalWithoutTiocgdev, true},
    {"OnTheControllingTerminalSessionRefused", StderrOn::ControllingTerminalSessionRefused, true},
    {"OnTheControllingTerminalSessionAnswerEmpty", StderrOn::ControllingTerminalSessionAnswerEmpty,
     true},
    {"OnAnotherTerminalSessionRefused", StderrOn::AnotherTerminalSessionRefused, false},
    {"OnTheControllingTerminalSessionAndGroupRefused",
     StderrOn::ControllingTerminalSessionAndGroupRefused, true},
    {"OnAnotherTerminalSessionAndGroupRefused", StderrOn::AnotherTerminalSessionAndGroupRefused,
     false},
    {"NonBlockingOnTheControllingTerminal", StderrOn::ControllingTerminalNonBlocking, false},
    {"ReadOnlyOnTheControllingTerminal", StderrOn::ControllingTerminalReadOnly, false},
    // The same device number, in a container's own devpts: another terminal.
    {"OnTheSameNumberInAnotherDevpts", StderrOn::SameNumberElsewhere, false},
};

INSTANTIATE_TEST_SUITE_P(, TitleWait, testing::ValuesIn(placements),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace

// The layer's writes pass through here first (the test links with
// -Wl,--wrap=write and -Wl,--wrap=writev): each write to a terminal is
// counted, and a writev anywhere too.
extern "C" ssize_t __real_write(int fd, const void *bytes, size_t size);
extern "C" ssize_t __wrap_write(int fd, const void *bytes, size_t size)
{
    if (const auto hook = beforeWrite) {
        beforeWrite = nullptr;
        hook(fd);
    }
    if (!isatty(fd))
        return __real_write(fd, bytes, size);
    ++terminalWrites;
    timespec start{};
    timespec end{};
    clock_gettime(CLOCK_MONOTONIC, &start);
    const ssize_t written = __real_write(fd, bytes, size);
    const int error = errno;
    clock_gettime(CLOCK_MONOTONIC, &end);
    const auto microseconds = [](const timespec &from, const timespec &to) {
        return (to.tv_sec - from.tv_sec) * 1000000L + (to.tv_nsec - from.tv_nsec) / 1000;
    };
    lastTerminalWriteUs = microseconds(start, end);
    lastTerminalWriteSinceTimerUs = microseconds(timerArmed, end);
    errno = error;
    return written;
}

// The timer's arming (-Wl,--wrap=timer_settime), which the bound counts from.
extern "C" int __real_timer_settime(timer_t timer, int flags, const itimerspec *value,
                                    itimerspec *old);
extern "C" int __wrap_timer_settime(timer_t timer, int flags, const itimerspec *value,
                                    itimerspec *old)
{
    clock_gettime(CLOCK_MONOTONIC, &timerArmed);
    return __real_timer_settime(timer, flags, value, old);
}

// And the timer's deletion (-Wl,--wrap=timer_delete), where a process may
// be paused.
extern "C" int __real_timer_delete(timer_t timer);
extern "C" int __wrap_timer_delete(timer_t timer)
{
    if (pauseAtTimerDeleteMs > 0)
        sleepFor(pauseAtTimerDeleteMs);
    return __real_timer_delete(timer);
}

// The layer's polls (-Wl,--wrap=poll): where set, one asked about a
// terminal alone is answered POLLNVAL, without being made.
extern "C" int __real_poll(pollfd *fds, nfds_t count, int timeoutMs);
extern "C" int __wrap_poll(pollfd *fds, nfds_t count, int timeoutMs)
{
    if (pollCannotTellTerminals && count == 1 && isatty(fds[0].fd)) {
        fds[0].revents = POLLNVAL;
        return 1;
    }
    return __real_poll(fds, count, timeoutMs);
}

extern "C" ssize_t __real_writev(int fd, const iovec *parts, int count);
extern "C" ssize_t __wrap_writev(int fd, const iovec *parts, int count)
{
    ++vectorWrites;
    return __real_writev(fd, parts, count);
}

// The interval timer's arming and stopping (-Wl,--wrap=setitimer), where
// that is the way the bound is kept: armed, the bound counts from there;
// stopped, the process may be paused, as at a timer's deletion.
extern "C" int __real_setitimer(int which, const itimerval *value, itimerval *old);
extern "C" int __wrap_setitimer(int which, const itimerval *value, itimerval *old)
{
    if (value && timerisset(&value->it_value))
        clock_gettime(CLOCK_MONOTONIC, &timerArmed);
    else if (pauseAtTimerDeleteMs > 0)
        sleepFor(pauseAtTimerDeleteMs);
    return __real_setitimer(which, value, old);
}
