// SPDX-FileCopyrightText: 2026 The errnote developers
// SPDX-License-Identifier: MIT
#include "process.h"
#include "seccomp.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <linux/close_range.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace errnote_test {
namespace {

using Clock = std::chrono::steady_clock;

// Descriptors the harness makes are moved at or above this number, so that
// none can collide with the child's standard descriptors even when the
// harness itself was started with one of those closed.
constexpr int firstPrivateFd = 10;

[[noreturn]] void fail(const std::string &what)
{
    throw std::runtime_error(what + ": " + std::strerror(errno));
}

int privateFd(int fd)
{
    if (fd < 0)
        return fd;
    const int moved = fcntl(fd, F_DUPFD_CLOEXEC, firstPrivateFd);
    const int saved = errno;
    close(fd);
    errno = saved;
    return moved;
}

// Owns one descriptor.
class Fd {
  public:
    Fd() = default;
    explicit Fd(int fd) : fd_(privateFd(fd)) {}
    Fd(Fd &&other) noexcept : fd_(other.release()) {}
    Fd &operator=(Fd &&other) noexcept
    {
        reset(other.release());
        return *this;
    }
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    ~Fd() { reset(); }

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    int release()
    {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    void reset(int fd = -1)
    {
        if (fd_ >= 0)
            close(fd_);
        fd_ = fd;
    }

  private:
    int fd_ = -1;
};

struct Pipe {
    Fd read;
    Fd write;
};

Pipe makePipe()
{
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0)
        fail("pipe");
    return {Fd(ends[0]), Fd(ends[1])};
}

Fd openOrFail(const char *path, int flags)
{
    Fd fd(open(path, flags | O_CLOEXEC));
    if (!fd)
        fail(std::string("open ") + path);
    return fd;
}

// A fresh file that goes when its last descriptor does, unless `path` asks
// for its name, which the caller must then remove.
Fd makeScratchFile(int flags = 0, std::string *path = nullptr)
{
    std::string name = (std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp");
    name += "/errnote-test-XXXXXX";
    Fd fd(mkostemp(name.data(), O_CLOEXEC | flags));
    if (!fd)
        fail("mkostemp");
    if (path)
        *path = name;
    else
        unlink(name.c_str());
    return fd;
}

std::string readWholeFile(int fd)
{
    std::string bytes;
    char buffer[4096];
    for (off_t offset = 0;;) {
        const ssize_t got = pread(fd, buffer, sizeof buffer, offset);
        if (got <= 0)
            return bytes;
        bytes.append(buffer, static_cast<size_t>(got));
        offset += got;
    }
}

// One of the child's three standard streams, as the parent prepared it.
struct Endpoint {
    Stream kind;
    Fd child;          // what the child gets as the stream, unless Closed or Terminal
    Fd parent;         // what the parent keeps: a pipe's other end, or the file
    size_t filled = 0; // a FullPipe's filler
    Fd held{};         // a PipeReadEnd's write end, kept open for the run
};

// Fills the pipe whose write end is `fd` until it takes nothing more, and
// returns how many bytes it took. The end is left non-blocking.
size_t fillPipe(int fd)
{
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    const std::string filler(4096, '.');
    size_t filled = 0;
    for (const size_t chunk : {filler.size(), size_t{1}})
        for (ssize_t took; (took = write(fd, filler.data(), chunk)) > 0;)
            filled += static_cast<size_t>(took);
    return filled;
}

Endpoint prepare(Stream kind, bool input)
{
    Endpoint endpoint{kind, {}, {}};
    switch (kind) {
    case Stream::Capture: {
        Pipe pipe = makePipe();
        endpoint.child = std::move(input ? pipe.read : pipe.write);
        endpoint.parent = std::move(input ? pipe.write : pipe.read);
        break;
    }
    case Stream::File:
    case Stream::AppendFile:
        endpoint.parent = makeScratchFile(kind == Stream::AppendFile ? O_APPEND : 0);
        endpoint.child = Fd(dup(endpoint.parent.get()));
        break;
    case Stream::Messages: {
        int ends[2];
        if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0)
            fail("socketpair");
        endpoint.parent = Fd(ends[0]);
        endpoint.child = Fd(ends[1]);
        break;
    }
    case Stream::Null:
        endpoint.child = openOrFail("/dev/null", O_RDWR);
        break;
    case Stream::BrokenPipe:
        endpoint.child = std::move(makePipe().write);
        break;
    case Stream::PipeReadEnd: {
        Pipe pipe = makePipe();
        fcntl(pipe.read.get(), F_SETFL, O_NONBLOCK);
        endpoint.parent = Fd(dup(pipe.read.get()));
        endpoint.child = std::move(pipe.read);
        endpoint.held = std::move(pipe.write);
        break;
    }
    case Stream::FullPipe:
    case Stream::FullPipeNonBlocking: {
        Pipe pipe = makePipe();
        endpoint.filled = fillPipe(pipe.write.get());
        if (kind == Stream::FullPipe)
            fcntl(pipe.write.get(), F_SETFL, fcntl(pipe.write.get(), F_GETFL) & ~O_NONBLOCK);
        endpoint.child = std::move(pipe.write);
        endpoint.parent = std::move(pipe.read);
        break;
    }
    case Stream::Full:
        endpoint.child = openOrFail("/dev/full", O_WRONLY);
        break;
    case Stream::Closed:
    case Stream::Terminal:
    case Stream::TerminalNonBlocking:
    case Stream::TerminalSignalDriven:
    case Stream::TerminalMaster:
        break;
    }
    return endpoint;
}

// What the child tells the parent through the report pipe. A setup failure
// comes with its errno.
// A shell's record of each run it started: Stopped or Ended, then the
// run's index and, once it has ended, its wait status, on a line of its own.
enum class Report : char { SetupFailed = 'f', Stopped = 's', Ended = 'x', Unsupported = 'u' };

void report(int fd, Report what, const char *step, const char *detail = "")
{
    char message[256];
    const int length = std::snprintf(message, sizeof message, "%c%s%s: %s\n",
                                     static_cast<char>(what), step, detail, std::strerror(errno));
    if (length > 0)
        (void)!write(fd, message, static_cast<size_t>(length));
}

[[noreturn]] void childFail(int reportFd, const char *step, const char *detail = "")
{
    report(reportFd, Report::SetupFailed, step, detail);
    _exit(127);
}

void writeFile(const char *path, const char *text)
{
    const int fd = open(path, O_WRONLY | O_CLOEXEC);
    if (fd >= 0) {
        (void)!write(fd, text, std::strlen(text));
        close(fd);
    }
}

// Gives this process a mount namespace of its own, whose mounts no other
// process sees; as another user than root, inside a user namespace.
void ownMountNamespace(int reportFd)
{
    if (unshare(CLONE_NEWNS) != 0) {
        const unsigned uid = getuid(), gid = getgid();
        if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) {
            report(reportFd, Report::Unsupported, "unshare");
            _exit(127);
        }
        char map[64];
        writeFile("/proc/self/setgroups", "deny");
        std::snprintf(map, sizeof map, "0 %u 1", uid);
        writeFile("/proc/self/uid_map", map);
        std::snprintf(map, sizeof map, "0 %u 1", gid);
        writeFile("/proc/self/gid_map", map);
    }
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        report(reportFd, Report::Unsupported, "a private mount namespace");
        _exit(127);
    }
}

// Binds the file at `path` over /dev/tty, in a mount namespace of this
// process's own.
void bindOverTty(const char *path, int reportFd)
{
    ownMountNamespace(reportFd);
    if (mount(path, "/dev/tty", nullptr, MS_BIND, nullptr) != 0) {
        report(reportFd, Report::Unsupported, "bind mount over /dev/tty");
        _exit(127);
    }
}

// Hides /proc under an empty file system, in a mount namespace of this
// process's own: /dev/fd, a link into it, leads nowhere either.
void hideProc(int reportFd)
{
    ownMountNamespace(reportFd);
    if (mount("none", "/proc", "tmpfs", MS_NOSUID | MS_NODEV | MS_NOEXEC, "size=4k") != 0) {
        report(reportFd, Report::Unsupported, "mount over /proc");
        _exit(127);
    }
}

// What `sandbox` does to the calling process and what it executes.
bool enterSandbox(Sandbox sandbox)
{
    switch (sandbox) {
    case Sandbox::None:
        return true;
    case Sandbox::SessionRefused:
        return answerIoctl(TIOCGSID, EPERM);
    case Sandbox::SessionAnswerEmpty:
        return answerIoctl(TIOCGSID, 0);
    case Sandbox::SessionAndGroupRefused:
        return answerIoctl(TIOCGSID, EPERM) && answerIoctl(TIOCGPGRP, EPERM);
    case Sandbox::SignalActionsRefused:
        return answerSystemCall(__NR_rt_sigaction, EPERM);
    }
    return false;
}

// The user other than the run's owner it may run as: nobody.
constexpr uid_t nobody = 65534;

// One program run as the session's child asks it: its argument vector and
// its standard streams, and the socket it is held through, if it is.
struct Launch {
    std::vector<char *> argv;
    std::array<Endpoint, 3> *streams;
    int holdFd = -1;
    // Set just before exec, once the harness needs no more.
    long openFilesLimit = -1;
    bool otherUser = false;
    Sandbox sandbox = Sandbox::None;
};

// The child's ends of its terminal.
struct TerminalEnds {
    int slave = -1;
    int master = -1;
    const char *path = "";
};

// Gives the calling process the streams of `launch` and executes it.
[[noreturn]] void execute(const Launch &launch, const TerminalEnds &terminal, int reportFd)
{
    for (int target = 0; target < 3; ++target) {
        const Endpoint &endpoint = (*launch.streams)[static_cast<size_t>(target)];
        int source = endpoint.child.get();
        switch (endpoint.kind) {
        case Stream::Closed:
            close(target);
            continue;
        case Stream::Terminal:
            source = terminal.slave;
            break;
        case Stream::TerminalMaster:
            source = terminal.master;
            break;
        case Stream::TerminalNonBlocking:
            source = privateFd(open(terminal.path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
            break;
        case Stream::TerminalSignalDriven:
            // Set signal-driven, a terminal makes its foreground group the
            // owner of its signal; the program that set it has gone, and
            // with it any owner.
            source = privateFd(open(terminal.path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
            if (source < 0 || fcntl(source, F_SETFL, fcntl(source, F_GETFL) | O_ASYNC) != 0 ||
                fcntl(source, F_SETOWN, 0) != 0)
                childFail(reportFd, "a signal-driven terminal");
            break;
        default:
            break;
        }
        if (dup2(source, target) < 0)
            childFail(reportFd, "dup2");
    }
    // Nothing the harness was started with reaches the run: only the three
    // streams, and the launcher's socket, are given.
    if (close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0)
        childFail(reportFd, "close_range");
    if (launch.holdFd >= 0 && fcntl(launch.holdFd, F_SETFD, 0) != 0)
        childFail(reportFd, "fcntl");
    // Another user runs the program as its owner left it, opened here:
    // the folders it is in need not be open to that user.
    int program = -1;
    if (launch.otherUser) {
        if (getuid() != 0) {
            report(reportFd, Report::Unsupported, "only root runs a program as another user");
            _exit(127);
        }
        program = open(launch.argv[0], O_RDONLY | O_CLOEXEC);
        if (program < 0 || setgroups(0, nullptr) != 0 || setgid(nobody) != 0 || setuid(nobody) != 0)
            childFail(reportFd, "becoming nobody");
    }
    if (launch.openFilesLimit >= 0) {
        const auto limit = static_cast<rlim_t>(launch.openFilesLimit);
        const rlimit openFiles{limit, limit};
        if (setrlimit(RLIMIT_NOFILE, &openFiles) != 0)
            childFail(reportFd, "setrlimit");
    }
    if (!enterSandbox(launch.sandbox)) {
        report(reportFd, Report::Unsupported, "seccomp");
        _exit(127);
    }
    if (program >= 0)
        fexecve(program, launch.argv.data(), environ);
    else
        execvp(launch.argv[0], launch.argv.data());
    childFail(reportFd, "exec ", launch.argv[0]);
}

// Starts a process that writes to the terminal at `path` all the while, in
// short bursts, until its parent has gone.
void startBusyWriter(const char *path, int reportFd)
{
    const pid_t parent = getpid();
    const pid_t writer = fork();
    if (writer < 0)
        childFail(reportFd, "fork");
    if (writer > 0)
        return;
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent)
        _exit(0);
    const int terminal = open(path, O_WRONLY | O_NOCTTY | O_CLOEXEC);
    const std::string burst(256, busyWriterByte);
    while (terminal >= 0 && write(terminal, burst.data(), burst.size()) > 0)
        usleep(100);
    _exit(0);
}

// Gives the terminal's foreground to a group of its own, of one process
// that waits until its parent has gone. The calling process, the session's
// leader, whose parent is outside the session, is then the one process of
// an orphaned background group.
void handForegroundAway(int terminal, int reportFd)
{
    const pid_t leader = getpid();
    const pid_t holder = fork();
    if (holder < 0)
        childFail(reportFd, "fork");
    if (holder == 0) {
        setpgid(0, 0);
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != leader)
            _exit(0);
        close_range(0, ~0U, 0);
        for (;;)
            pause();
    }
    if (setpgid(holder, holder) != 0 && errno != EACCES)
        childFail(reportFd, "setpgid");
    if (tcsetpgrp(terminal, holder) != 0)
        childFail(reportFd, "tcsetpgrp");
}

// The child, between fork and exec. The harness is single-threaded, so the
// child may do what it likes before exec.
[[noreturn]] void becomeChild(const std::vector<Launch> &launches, const Arrangement &arrangement,
                              std::chrono::milliseconds apart, const char *terminalPath, int master,
                              const char *ttyFilePath, int reportFd)
{
    const Terminal terminal = arrangement.terminal;
    // A session of its own: the program never sees the harness's terminal.
    if (setsid() < 0)
        childFail(reportFd, "setsid");
    if (*ttyFilePath)
        bindOverTty(ttyFilePath, reportFd);
    if (arrangement.noProc)
        hideProc(reportFd);
    if (arrangement.fileSizeLimit >= 0) {
        const auto limit = static_cast<rlim_t>(arrangement.fileSizeLimit);
        const rlimit fileSize{limit, limit};
        if (setrlimit(RLIMIT_FSIZE, &fileSize) != 0)
            childFail(reportFd, "setrlimit");
    }
    if (arrangement.pendingSignalsLimit >= 0) {
        const auto limit = static_cast<rlim_t>(arrangement.pendingSignalsLimit);
        const rlimit pending{limit, limit};
        if (setrlimit(RLIMIT_SIGPENDING, &pending) != 0)
            childFail(reportFd, "setrlimit");
    }
    if (arrangement.timerSignalBlocked) {
        sigset_t timerSignal;
        sigemptyset(&timerSignal);
        sigaddset(&timerSignal, SIGRTMIN);
        sigaddset(&timerSignal, SIGALRM);
        sigprocmask(SIG_BLOCK, &timerSignal, nullptr);
        if (arrangement.timerSignalPending && (raise(SIGRTMIN) != 0 || raise(SIGALRM) != 0))
            childFail(reportFd, "raise");
    }
    if (arrangement.alarmDue)
        alarm(60);

    int slave = -1;
    if (terminal != Terminal::None) {
        // As the leader of a session without a terminal, opening one makes it
        // the controlling terminal, with this group in the foreground.
        slave = privateFd(open(terminalPath, O_RDWR | O_CLOEXEC));
        if (slave < 0)
            childFail(reportFd, "open terminal");
        termios mode{};
        if (tcgetattr(slave, &mode) != 0)
            childFail(reportFd, "tcgetattr");
        cfmakeraw(&mode); // every byte reaches the harness as it was written
        if (terminal == Terminal::Background || terminal == Terminal::BackgroundOrphaned ||
            arrangement.tostop)
            mode.c_lflag |= TOSTOP;
        if (terminal == Terminal::BackgroundFree)
            mode.c_lflag &= ~static_cast<tcflag_t>(TOSTOP);
        if (tcsetattr(slave, TCSANOW, &mode) != 0)
            childFail(reportFd, "tcsetattr");
        if (terminal == Terminal::Suspended && tcflow(slave, TCOOFF) != 0)
            childFail(reportFd, "tcflow");
        if (arrangement.exclusive && ioctl(slave, TIOCEXCL) != 0)
            childFail(reportFd, "TIOCEXCL");
        if (arrangement.busyWriter)
            startBusyWriter(terminalPath, reportFd);
        if (terminal == Terminal::BackgroundOrphaned)
            handForegroundAway(slave, reportFd);
    }

    const TerminalEnds ends{slave, master, terminalPath};
    const bool background =
        terminal == Terminal::Background || terminal == Terminal::BackgroundFree;
    if (launches.size() == 1 && !background && !arrangement.notGroupLeader)
        execute(launches[0], ends, reportFd);

    // Otherwise this process stays behind as the shell, in the foreground
    // group, and starts each run: in the same group, or as a background job
    // in a group of its own. Such a group is not orphaned, so terminal output
    // from it raises SIGTTOU. A job dies with the shell, so a harness that
    // kills the shell's group at its deadline leaves none behind.
    const pid_t shell = getpid();
    std::vector<pid_t> jobs;
    for (const Launch &launch : launches) {
        if (!jobs.empty())
            std::this_thread::sleep_for(apart);
        const pid_t job = fork();
        if (job < 0)
            childFail(reportFd, "fork");
        if (job == 0) {
            if (background)
                setpgid(0, 0);
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (getppid() != shell)
                _exit(127);
            execute(launch, ends, reportFd);
        }
        if (background)
            setpgid(job, job);
        jobs.push_back(job);
    }
    for (size_t i = 0; i < jobs.size(); ++i) {
        int status = 0;
        if (waitpid(jobs[i], &status, WUNTRACED) < 0)
            childFail(reportFd, "waitpid");
        char record[64];
        if (WIFSTOPPED(status)) {
            kill(jobs[i], SIGKILL);
            waitpid(jobs[i], &status, 0);
            std::snprintf(record, sizeof record, "%c%zu\n", static_cast<char>(Report::Stopped), i);
        } else {
            std::snprintf(record, sizeof record, "%c%zu %d\n", static_cast<char>(Report::Ended), i,
                          status);
        }
        (void)!write(reportFd, record, std::strlen(record));
    }
    _exit(0);
}

// Reads what is there; false once the descriptor has nothing more to give.
// On a socket that keeps messages apart, each read is one message, and
// `messages` gets each. A descriptor that must stay blocking, as poll has
// just found it readable, is read `once`.
bool drain(int fd, std::string &into, std::vector<std::string> *messages = nullptr,
           bool once = false)
{
    char buffer[4096];
    for (;;) {
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got > 0) {
            into.append(buffer, static_cast<size_t>(got));
            if (messages)
                messages->emplace_back(buffer, static_cast<size_t>(got));
            if (once)
                return true;
            continue;
        }
        if (got < 0 && errno == EINTR)
            continue;
        // EAGAIN: more may come. 0 or EIO (a terminal with no one left on
        // the other side): the end.
        return got < 0 && errno == EAGAIN;
    }
}

void makeRaw(int terminal)
{
    termios mode{};
    if (tcgetattr(terminal, &mode) != 0)
        fail("tcgetattr");
    cfmakeraw(&mode);
    if (tcsetattr(terminal, TCSANOW, &mode) != 0)
        fail("tcsetattr");
}

// How many bytes the reader's side of a pseudo-terminal holds, once the
// kernel has moved on to it everything written so far that it can take.
// It moves them in its own time; once its buffer is full, nothing moves
// until the master is read, which the harness never does while it fills.
size_t settledAtMaster(int master, size_t written)
{
    int held = -1;
    for (int unchanged = 0; unchanged < 20;) {
        int now = 0;
        if (ioctl(master, FIONREAD, &now) != 0)
            fail("FIONREAD");
        if (static_cast<size_t>(now) == written)
            return written;
        unchanged = now == held ? unchanged + 1 : 0;
        held = now;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return static_cast<size_t>(held);
}

// Writes `count` filler bytes to the terminal one at a time, as much as it
// takes, and returns how many it took. How much a terminal takes depends on
// how much the kernel had moved on to the reader's side when each byte came
// (its buffers are counted in blocks), so every 256 bytes the fill waits for
// that to settle, until the reader's side is full: then the same fill of
// any fresh terminal takes the same bytes, whatever the machine's load.
size_t fillTerminal(const char *path, int master, size_t count)
{
    Fd terminal = openOrFail(path, O_WRONLY | O_NOCTTY | O_NONBLOCK);
    const char filler = '.';
    size_t written = 0;
    bool readerFull = false;
    while (written < count) {
        const size_t burst = std::min<size_t>(256, count - written);
        size_t took = 0;
        while (took < burst && write(terminal.get(), &filler, 1) == 1)
            ++took;
        written += took;
        if (!readerFull)
            readerFull = settledAtMaster(master, written) < written;
        if (took < burst)
            break;
    }
    return written;
}

// How many bytes a raw pseudo-terminal nobody reads takes, filled as above.
size_t terminalCapacity()
{
    Fd master(posix_openpt(O_RDWR | O_NOCTTY));
    if (!master || grantpt(master.get()) != 0 || unlockpt(master.get()) != 0)
        fail("posix_openpt");
    const std::string path = ptsname(master.get());
    Fd slave = openOrFail(path.c_str(), O_RDWR | O_NOCTTY);
    makeRaw(slave.get());
    return fillTerminal(path.c_str(), master.get(), SIZE_MAX);
}

// The null-terminated argument vector exec takes, pointing into `words`.
std::vector<char *> argvOf(std::vector<std::string> &words)
{
    std::vector<char *> argv;
    for (std::string &word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    return argv;
}

// What a file under /proc holds; empty once its process has gone.
std::string readProcFile(const std::string &path)
{
    Fd file(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    std::string bytes;
    char buffer[1024];
    for (ssize_t got; file && (got = read(file.get(), buffer, sizeof buffer)) > 0;)
        bytes.append(buffer, static_cast<size_t>(got));
    return bytes;
}

// The state letter of a process or task, from its stat file under /proc:
// 'S' asleep, waiting for something; 't' held by its tracer; 'T' stopped.
char stateIn(const std::string &statPath)
{
    const std::string stat = readProcFile(statPath);
    const size_t nameEnd = stat.rfind(')');
    return nameEnd == std::string::npos || nameEnd + 2 >= stat.size() ? 0 : stat[nameEnd + 2];
}

char processState(pid_t pid)
{
    return stateIn("/proc/" + std::to_string(pid) + "/stat");
}

// The process in `session` one of whose tasks is asleep in a system call
// whose first argument is one of its descriptors on the terminal `device`,
// or 0: a run waiting for the terminal, whatever launcher it runs under. A
// task that tests/hold.cpp holds at a system call's entry or exit is not
// waiting, whatever the call: its clock has not started. A descriptor opened
// through /dev/tty is on /dev/tty as far as stat can tell; in this session
// that is the same terminal.
pid_t waitingForTerminal(pid_t session, dev_t device)
{
    struct stat controlling {};
    if (stat("/dev/tty", &controlling) != 0)
        controlling.st_rdev = device;
    DIR *proc = opendir("/proc");
    if (!proc)
        return 0;
    pid_t waiting = 0;
    for (dirent *entry; !waiting && (entry = readdir(proc));) {
        const std::string pid = entry->d_name;
        if (pid.find_first_not_of("0123456789") != std::string::npos)
            continue;
        const std::string stat = readProcFile("/proc/" + pid + "/stat");
        const size_t nameEnd = stat.rfind(')');
        if (nameEnd == std::string::npos)
            continue;
        std::istringstream fields(stat.substr(nameEnd + 1));
        std::string state;
        long parent = 0, group = 0, sessionOf = 0;
        if (!(fields >> state >> parent >> group >> sessionOf) || sessionOf != session)
            continue;
        DIR *tasks = opendir(("/proc/" + pid + "/task").c_str());
        if (!tasks)
            continue;
        for (dirent *task; !waiting && (task = readdir(tasks));) {
            if (task->d_name[0] == '.')
                continue;
            const std::string taskPath = "/proc/" + pid + "/task/" + task->d_name;
            if (stateIn(taskPath + "/stat") != 'S')
                continue;
            std::istringstream syscallFile(readProcFile(taskPath + "/syscall"));
            long number = -1;
            std::string first;
            if (!(syscallFile >> number >> first) || number < 0)
                continue; // running, or not in a system call
            const unsigned long fd = std::strtoul(first.c_str(), nullptr, 16);
            if (fd > 65535)
                continue;
            struct stat file {};
            const std::string link = "/proc/" + pid + "/fd/" + std::to_string(fd);
            if (::stat(link.c_str(), &file) == 0 && S_ISCHR(file.st_mode) &&
                (file.st_rdev == device || file.st_rdev == controlling.st_rdev))
                waiting = static_cast<pid_t>(std::stol(pid));
        }
        closedir(tasks);
    }
    closedir(proc);
    return waiting;
}

// Stops `pid`, waits until it is stopped, and lets it go on, as Ctrl-Z and
// `fg` would.
void stopAndContinue(pid_t pid)
{
    kill(pid, SIGSTOP);
    const auto giveUp = Clock::now() + std::chrono::seconds(5);
    while (processState(pid) != 'T' && Clock::now() < giveUp)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    kill(pid, SIGCONT);
}

// tests/hold.cpp, built beside the suite.
std::string holdProgram()
{
    char self[4096];
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0)
        fail("readlink /proc/self/exe");
    std::string path(self, static_cast<size_t>(length));
    return path.substr(0, path.rfind('/') + 1) + "hold";
}

void setTostop(int terminal)
{
    termios mode{};
    if (tcgetattr(terminal, &mode) != 0)
        fail("tcgetattr");
    mode.c_lflag |= TOSTOP;
    if (tcsetattr(terminal, TCSANOW, &mode) != 0)
        fail("tcsetattr");
}

} // namespace

std::string Outcome::describe() const
{
    if (!finished)
        return "still running at the deadline";
    if (stopped)
        return "stopped by a terminal signal";
    if (signal != 0)
        return "killed by signal " + std::to_string(signal) + " (" + strsignal(signal) + ")";
    return "exited with status " + std::to_string(status);
}

Outcome run(const std::vector<std::string> &command, const Arrangement &arrangement,
            std::chrono::milliseconds deadline)
{
    return runInOneSession(command, {arrangement}, std::chrono::milliseconds(0), deadline)[0];
}

std::vector<Outcome> runInOneSession(const std::vector<std::string> &command,
                                     const std::vector<Arrangement> &runs,
                                     std::chrono::milliseconds apart,
                                     std::chrono::milliseconds deadline)
{
    const Arrangement &arrangement = runs.at(0);
    // A held run starts under tests/hold.cpp, which says on this socket when
    // the run reaches each point, and waits for the harness to say go.
    Fd holdHarness;
    Fd holdChild;
    std::vector<std::string> launcher;
    if (arrangement.held()) {
        if (runs.size() != 1)
            throw std::logic_error("only a single run can be held");
        int ends[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
            fail("socketpair");
        holdHarness = Fd(ends[0]);
        holdChild = Fd(ends[1]);
        launcher = {holdProgram(), std::to_string(holdChild.get())};
        if (arrangement.fillsAfterCheck || arrangement.tostopAfterCheck)
            launcher.emplace_back("room");
        if (arrangement.heldAfterTimer.count() > 0)
            launcher.emplace_back("timer");
        launcher.emplace_back("--");
    }
    std::vector<std::vector<std::string>> words;
    std::vector<std::array<Endpoint, 3>> streams;
    for (const Arrangement &each : runs) {
        words.push_back(launcher);
        words.back().insert(words.back().end(), command.begin(), command.end());
        words.back().insert(words.back().end(), each.args.begin(), each.args.end());
        streams.push_back(
            {prepare(each.in, true), prepare(each.out, false), prepare(each.err, false)});
    }
    std::vector<Launch> launches;
    for (size_t i = 0; i < runs.size(); ++i)
        launches.push_back({argvOf(words[i]), &streams[i], holdChild.get(), runs[i].openFilesLimit,
                            runs[i].otherUser, runs[i].sandbox});

    struct UnlinkLater {
        std::string path;
        ~UnlinkLater()
        {
            if (!path.empty())
                unlink(path.c_str());
        }
    } unlinkLater;

    Fd master;
    Fd terminalHeld;
    std::string terminalPath;
    if (arrangement.terminal != Terminal::None) {
        master = Fd(posix_openpt(O_RDWR | O_NOCTTY));
        if (!master || grantpt(master.get()) != 0 || unlockpt(master.get()) != 0)
            fail("posix_openpt");
        terminalPath = ptsname(master.get());
        // Held for the whole run: when the program's own descriptors on the
        // terminal are all closed, the master would otherwise report a
        // hang-up before the program has reopened it through /dev/tty.
        terminalHeld = openOrFail(terminalPath.c_str(), O_RDWR | O_NOCTTY);
    }
    std::vector<Outcome> outcomes(runs.size());
    size_t terminalFilled = 0;
    const auto fillLaggingTerminal = [&] {
        const size_t capacity = terminalCapacity();
        const size_t filler = capacity - std::min(arrangement.terminalRoom, capacity);
        terminalFilled = fillTerminal(terminalPath.c_str(), master.get(), filler);
        if (terminalFilled != filler)
            throw std::runtime_error("the terminal took less filler than a fresh one does");
    };
    if (arrangement.terminal == Terminal::Lagging) {
        makeRaw(terminalHeld.get());
        if (!arrangement.fillsAfterCheck)
            fillLaggingTerminal();
    }
    Fd ttyFile;
    std::string ttyFilePath;
    if (arrangement.ttyIsAFile) {
        ttyFile = makeScratchFile(0, &ttyFilePath);
        unlinkLater.path = ttyFilePath;
        const std::string before = ttyFileContent;
        if (write(ttyFile.get(), before.data(), before.size()) !=
            static_cast<ssize_t>(before.size()))
            fail("write");
    }

    Pipe reports = makePipe();
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid < 0)
        fail("fork");
    if (pid == 0)
        becomeChild(launches, arrangement, apart, terminalPath.c_str(), master.get(),
                    ttyFilePath.c_str(), reports.write.get());
    reports.write.reset();
    holdChild.reset();
    for (auto &each : streams)
        for (Endpoint &endpoint : each)
            endpoint.child.reset();

    // What is read: each run's standard output and error where a pipe or
    // socket catches them, and the terminal, last.
    std::string terminalBytes;
    std::vector<pollfd> watched;
    std::vector<std::string *> sinks;
    std::vector<std::vector<std::string> *> messages;
    const auto isRead = [](Stream kind) {
        return kind == Stream::Capture || kind == Stream::Messages || kind == Stream::FullPipe ||
               kind == Stream::FullPipeNonBlocking || kind == Stream::PipeReadEnd;
    };
    // What is read only once the run has been going for `resumeAfter`.
    std::vector<std::pair<size_t, int>> resumed;
    for (size_t i = 0; i < runs.size(); ++i) {
        for (const int target : {1, 2}) {
            const Stream kind = target == 1 ? runs[i].out : runs[i].err;
            if (!isRead(kind))
                continue;
            const int fd = streams[i][static_cast<size_t>(target)].parent.get();
            const bool full = kind == Stream::FullPipe || kind == Stream::FullPipeNonBlocking;
            if (full)
                resumed.emplace_back(watched.size(), fd);
            watched.push_back({full ? -1 : fd, POLLIN, 0});
            sinks.push_back(target == 1 ? &outcomes[i].out : &outcomes[i].err);
            messages.push_back(kind == Stream::Messages ? &outcomes[i].errWrites : nullptr);
        }
    }
    watched.push_back({master.get(), POLLIN, 0});
    sinks.push_back(&terminalBytes);
    messages.push_back(nullptr);
    // The master is the run's own standard error where it writes there, and
    // must stay as blocking as the run would find it.
    const auto onMaster = [](const Arrangement &each) {
        return each.err == Stream::TerminalMaster;
    };
    const bool masterShared = std::any_of(runs.begin(), runs.end(), onMaster);
    for (const pollfd &each : watched)
        if (each.fd >= 0 && !(masterShared && each.fd == master.get()))
            fcntl(each.fd, F_SETFL, fcntl(each.fd, F_GETFL) | O_NONBLOCK);

    // A lagging terminal is read only once its lag is over, counted from the
    // moment a run first waits for it, or once the runs have gone.
    pollfd &terminalWatch = watched.back();
    const int terminalFd = terminalWatch.fd;
    bool terminalLagging = arrangement.terminal == Terminal::Lagging;
    std::optional<Clock::time_point> lagOver;
    if (terminalLagging)
        terminalWatch.fd = -1;
    const auto startReadingTerminal = [&] {
        if (terminalLagging)
            terminalWatch.fd = terminalFd;
        terminalLagging = false;
    };
    // A held run has reached a point: the harness does what the arrangement
    // asks for there, then lets it go on.
    const auto onHoldPoint = [&] {
        char point[64];
        const ssize_t got = read(holdHarness.get(), point, sizeof point);
        if (got <= 0) {
            holdHarness.reset(); // the launcher has gone
            return;
        }
        const std::string said(point, static_cast<size_t>(got));
        if (said.find("room") != std::string::npos) {
            if (arrangement.fillsAfterCheck)
                fillLaggingTerminal();
            if (arrangement.tostopAfterCheck)
                setTostop(terminalHeld.get());
        }
        if (said.find("timer") != std::string::npos)
            std::this_thread::sleep_for(arrangement.heldAfterTimer);
        const char go = 'g';
        if (write(holdHarness.get(), &go, 1) != 1)
            holdHarness.reset();
    };
    struct stat terminalFile {};
    if (!terminalPath.empty() && stat(terminalPath.c_str(), &terminalFile) != 0)
        fail("stat " + terminalPath);
    bool stopped = false;
    bool typed = false;
    const auto started = Clock::now();
    bool resumeDue = arrangement.resumeAfter.count() >= 0;
    // Output resumes only once the line has been typed, however late the
    // run comes to wait, as under valgrind.
    const auto resume = [&] {
        if (!resumeDue || Clock::now() < started + arrangement.resumeAfter ||
            (arrangement.typedWhileWaiting && !typed))
            return;
        resumeDue = false;
        if (arrangement.terminal == Terminal::Suspended)
            tcflow(terminalHeld.get(), TCOON);
        for (const auto &[index, fd] : resumed)
            watched[index].fd = fd;
    };
    auto collect = [&](int timeoutMs) {
        resume();
        if (holdHarness) {
            pollfd point{holdHarness.get(), POLLIN, 0};
            if (poll(&point, 1, 0) == 1)
                onHoldPoint();
        }
        if (terminalLagging && !lagOver) {
            if (const pid_t waiting = waitingForTerminal(pid, terminalFile.st_rdev)) {
                const bool forever = arrangement.terminalLag == untilTheRunEnds;
                lagOver =
                    forever ? Clock::time_point::max() : Clock::now() + arrangement.terminalLag;
                if (arrangement.stoppedWhileWaiting && !stopped) {
                    stopped = true;
                    stopAndContinue(waiting);
                }
            }
        }
        if (lagOver && Clock::now() >= *lagOver)
            startReadingTerminal();
        if (arrangement.typedWhileWaiting && !typed &&
            waitingForTerminal(pid, terminalFile.st_rdev)) {
            const std::string typedLine = "typed\n";
            typed = write(master.get(), typedLine.data(), typedLine.size()) ==
                    static_cast<ssize_t>(typedLine.size());
        }
        const int ready = poll(watched.data(), watched.size(), timeoutMs);
        for (size_t i = 0; i < watched.size() && ready > 0; ++i) {
            if (watched[i].fd >= 0 && watched[i].revents != 0 &&
                !drain(watched[i].fd, *sinks[i], messages[i], watched[i].fd == master.get()))
                watched[i].fd = -1; // poll skips it from now on
        }
        return ready;
    };

    int status = 0;
    rusage used{};
    bool finished = false;
    const auto giveUp = Clock::now() + deadline;
    while (!finished) {
        collect(terminalLagging && !lagOver ? 1 : 10);
        const pid_t ended = wait4(pid, &status, WNOHANG, &used);
        if (ended == pid) {
            finished = true;
        } else if (Clock::now() > giveUp) {
            // The session's foreground group; background jobs die with it.
            kill(-pid, SIGKILL);
            kill(pid, SIGKILL);
            wait4(pid, &status, 0, &used);
            break;
        }
    }
    const auto microseconds = [](const timeval &t) {
        return std::chrono::seconds(t.tv_sec) + std::chrono::microseconds(t.tv_usec);
    };
    const std::chrono::microseconds processorTime =
        microseconds(used.ru_utime) + microseconds(used.ru_stime);
    // What came back from the terminal's master side, as its input.
    std::string fromMaster;
    if (masterShared) {
        fcntl(terminalHeld.get(), F_SETFL, fcntl(terminalHeld.get(), F_GETFL) | O_NONBLOCK);
        pollfd input{terminalHeld.get(), POLLIN, 0};
        while (poll(&input, 1, 100) > 0 && drain(terminalHeld.get(), fromMaster)) {
        }
    }
    // What is still in the pipes and the terminal once every writer is gone.
    terminalHeld.reset();
    startReadingTerminal();
    for (const auto &[index, fd] : resumed)
        watched[index].fd = fd;
    while (collect(100) > 0) {
    }

    std::string reported;
    fcntl(reports.read.get(), F_SETFL, O_NONBLOCK);
    drain(reports.read.get(), reported);
    const bool shell = runs.size() > 1 || arrangement.terminal == Terminal::Background ||
                       arrangement.terminal == Terminal::BackgroundFree ||
                       arrangement.notGroupLeader;
    if (finished && !shell) {
        outcomes[0].finished = true;
        outcomes[0].waitStatus = status;
    }
    std::istringstream records(reported);
    for (std::string record; std::getline(records, record);) {
        const auto kind = static_cast<Report>(record.empty() ? 0 : record[0]);
        if (kind == Report::SetupFailed)
            throw std::runtime_error("starting the program failed: " + record.substr(1));
        if (kind == Report::Unsupported)
            throw Unsupported("this machine cannot arrange it: " + record.substr(1));
        if (kind != Report::Stopped && kind != Report::Ended)
            continue;
        size_t index = 0;
        int waitStatus = 0;
        std::istringstream(record.substr(1)) >> index >> waitStatus;
        Outcome &outcome = outcomes.at(index);
        outcome.finished = finished;
        outcome.stopped = kind == Report::Stopped;
        outcome.waitStatus = waitStatus;
    }
    // The shell ends only once every run has; killed, it leaves no record
    // of the runs it had not seen end.
    if (finished && shell && WIFSIGNALED(status))
        throw std::runtime_error(std::string("the shell that started the runs was killed by ") +
                                 strsignal(WTERMSIG(status)));

    for (size_t i = 0; i < runs.size(); ++i) {
        Outcome &outcome = outcomes[i];
        if (outcome.finished && !outcome.stopped) {
            outcome.exited = WIFEXITED(outcome.waitStatus);
            outcome.status = outcome.exited ? WEXITSTATUS(outcome.waitStatus) : -1;
            outcome.signal = WIFSIGNALED(outcome.waitStatus) ? WTERMSIG(outcome.waitStatus) : 0;
        }
        if (runs[i].out == Stream::File)
            outcome.out = readWholeFile(streams[i][1].parent.get());
        if (runs[i].err == Stream::File || runs[i].err == Stream::AppendFile)
            outcome.err = readWholeFile(streams[i][2].parent.get());
        if (runs[i].err == Stream::TerminalMaster)
            outcome.err = fromMaster;
        outcome.errFilled = streams[i][2].filled;
        if (ttyFile)
            outcome.ttyFile = readWholeFile(ttyFile.get());
        outcome.terminal = terminalBytes;
        outcome.terminalFilled = terminalFilled;
        outcome.terminalWaitedFor = lagOver.has_value();
        outcome.typed = typed;
        outcome.processorTime = processorTime;
    }
    return outcomes;
}

CpuHog::CpuHog()
{
    const long processors = sysconf(_SC_NPROCESSORS_ONLN);
    std::fflush(nullptr);
    for (long i = 0; i < std::max(processors, 1L); ++i) {
        const pid_t pid = fork();
        if (pid < 0)
            break;
        if (pid == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            for (volatile unsigned spin = 0;; spin = spin + 1) {
            }
        }
        pids_.push_back(pid);
    }
}

CpuHog::~CpuHog()
{
    for (const int pid : pids_)
        kill(pid, SIGKILL);
    for (const int pid : pids_)
        waitpid(pid, nullptr, 0);
}

SharedOutcome runTogether(const std::vector<std::string> &command, int count, Stream err,
                          std::chrono::milliseconds deadline)
{
    std::vector<std::string> words = command;
    const std::vector<char *> argv = argvOf(words);

    Endpoint shared = prepare(err, false);
    Fd null = openOrFail("/dev/null", O_RDWR);
    // Every run waits on this pipe until the harness closes it, so all of
    // them start at once.
    Pipe go = makePipe();

    SharedOutcome outcome;
    std::vector<pid_t> runs;
    std::fflush(nullptr);
    for (int i = 0; i < count; ++i) {
        const pid_t pid = fork();
        if (pid < 0)
            break;
        if (pid == 0) {
            setsid();
            go.write.reset();
            char byte;
            while (read(go.read.get(), &byte, 1) < 0 && errno == EINTR) {
            }
            if (dup2(null.get(), 0) < 0 || dup2(null.get(), 1) < 0 ||
                dup2(shared.child.get(), 2) < 0 || close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0)
                _exit(126);
            execvp(argv[0], argv.data());
            _exit(127);
        }
        runs.push_back(pid);
    }
    outcome.started = static_cast<int>(runs.size());
    shared.child.reset();
    go.write.reset();

    const auto giveUp = Clock::now() + deadline;
    if (err == Stream::Capture) {
        const int fd = shared.parent.get();
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
        pollfd watched{fd, POLLIN, 0};
        while (Clock::now() < giveUp && poll(&watched, 1, 100) >= 0)
            if (watched.revents != 0 && !drain(fd, outcome.err))
                break;
    }
    for (const pid_t pid : runs) {
        int status = 0;
        pid_t ended;
        while ((ended = waitpid(pid, &status, WNOHANG)) == 0 && Clock::now() < giveUp)
            usleep(1000);
        if (ended == 0) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
        } else if (ended == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0) {
            ++outcome.succeeded;
        }
    }
    if (err == Stream::AppendFile)
        outcome.err = readWholeFile(shared.parent.get());
    return outcome;
}

} // namespace errnote_test
