#include "process.h"

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include <fcntl.h>
#include <poll.h>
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

Fd makeScratchFile()
{
    std::string path = (std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp");
    path += "/errnote-test-XXXXXX";
    Fd fd(mkostemp(path.data(), O_CLOEXEC));
    if (!fd)
        fail("mkostemp");
    unlink(path.c_str());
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
    Fd child;  // what the child gets as the stream, unless Closed or Terminal
    Fd parent; // what the parent keeps: a pipe's other end, or the file
};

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
        endpoint.parent = makeScratchFile();
        endpoint.child = Fd(dup(endpoint.parent.get()));
        break;
    case Stream::Null:
        endpoint.child = openOrFail("/dev/null", O_RDWR);
        break;
    case Stream::BrokenPipe:
        endpoint.child = std::move(makePipe().write);
        break;
    case Stream::Full:
        endpoint.child = openOrFail("/dev/full", O_WRONLY);
        break;
    case Stream::Closed:
    case Stream::Terminal:
        break;
    }
    return endpoint;
}

// What the child tells the parent through the report pipe. A setup failure
// comes with its errno.
enum class Report : char { SetupFailed = 'f', Stopped = 's' };

void report(int fd, Report what, const char *step, const char *detail = "")
{
    char message[256];
    const int length = std::snprintf(message, sizeof message, "%c%s%s: %s", static_cast<char>(what),
                                     step, detail, std::strerror(errno));
    if (length > 0)
        (void)!write(fd, message, static_cast<size_t>(length));
}

[[noreturn]] void childFail(int reportFd, const char *step, const char *detail = "")
{
    report(reportFd, Report::SetupFailed, step, detail);
    _exit(127);
}

// The child, between fork and exec. Only calls that are safe after fork.
[[noreturn]] void becomeChild(const std::vector<char *> &argv, std::array<Endpoint, 3> &streams,
                              Terminal terminal, const char *terminalPath, int reportFd)
{
    // A session of its own: the program never sees the harness's terminal.
    if (setsid() < 0)
        childFail(reportFd, "setsid");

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
        if (terminal == Terminal::Background)
            mode.c_lflag |= TOSTOP;
        if (tcsetattr(slave, TCSANOW, &mode) != 0)
            childFail(reportFd, "tcsetattr");
        if (terminal == Terminal::Suspended && tcflow(slave, TCOOFF) != 0)
            childFail(reportFd, "tcflow");
    }

    for (int target = 0; target < 3; ++target) {
        const Endpoint &endpoint = streams[static_cast<size_t>(target)];
        if (endpoint.kind == Stream::Closed) {
            close(target);
            continue;
        }
        const int source = endpoint.kind == Stream::Terminal ? slave : endpoint.child.get();
        if (dup2(source, target) < 0)
            childFail(reportFd, "dup2");
    }

    if (terminal != Terminal::Background) {
        execvp(argv[0], argv.data());
        childFail(reportFd, "exec ", argv[0]);
    }

    // Background: this process stays behind as the job's shell, in the
    // foreground group, and starts the program in a group of its own. That
    // group is not orphaned, so terminal output from it raises SIGTTOU.
    const pid_t job = fork();
    if (job < 0)
        childFail(reportFd, "fork");
    if (job == 0) {
        setpgid(0, 0);
        execvp(argv[0], argv.data());
        childFail(reportFd, "exec ", argv[0]);
    }
    setpgid(job, job);
    int status = 0;
    if (waitpid(job, &status, WUNTRACED) < 0)
        childFail(reportFd, "waitpid");
    if (WIFSTOPPED(status)) {
        report(reportFd, Report::Stopped, "job");
        kill(job, SIGKILL);
        waitpid(job, &status, 0);
        _exit(127);
    }
    if (WIFSIGNALED(status)) {
        std::signal(WTERMSIG(status), SIG_DFL);
        kill(getpid(), WTERMSIG(status));
    }
    _exit(WEXITSTATUS(status));
}

// Reads what is there; false once the descriptor has nothing more to give.
bool drain(int fd, std::string &into)
{
    char buffer[4096];
    for (;;) {
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got > 0) {
            into.append(buffer, static_cast<size_t>(got));
            continue;
        }
        if (got < 0 && errno == EINTR)
            continue;
        // EAGAIN: more may come. 0 or EIO (a terminal with no one left on
        // the other side): the end.
        return got < 0 && errno == EAGAIN;
    }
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
    std::vector<std::string> words = command;
    words.insert(words.end(), arrangement.args.begin(), arrangement.args.end());
    std::vector<char *> argv;
    for (std::string &word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);

    std::array<Endpoint, 3> streams = {prepare(arrangement.in, true),
                                       prepare(arrangement.out, false),
                                       prepare(arrangement.err, false)};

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

    Pipe reports = makePipe();
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid < 0)
        fail("fork");
    if (pid == 0)
        becomeChild(argv, streams, arrangement.terminal, terminalPath.c_str(), reports.write.get());
    reports.write.reset();
    for (Endpoint &endpoint : streams)
        endpoint.child.reset();

    Outcome outcome;
    std::string *const sinks[] = {&outcome.out, &outcome.err, &outcome.terminal};
    std::array<pollfd, 3> watched{};
    const int sources[] = {
        arrangement.out == Stream::Capture ? streams[1].parent.get() : -1,
        arrangement.err == Stream::Capture ? streams[2].parent.get() : -1,
        master.get(),
    };
    for (size_t i = 0; i < watched.size(); ++i) {
        watched[i] = {sources[i], POLLIN, 0};
        if (sources[i] >= 0)
            fcntl(sources[i], F_SETFL, fcntl(sources[i], F_GETFL) | O_NONBLOCK);
    }
    auto collect = [&](int timeoutMs) {
        const int ready = poll(watched.data(), watched.size(), timeoutMs);
        for (size_t i = 0; i < watched.size() && ready > 0; ++i) {
            if (watched[i].fd >= 0 && watched[i].revents != 0 && !drain(watched[i].fd, *sinks[i]))
                watched[i].fd = -1; // poll skips it from now on
        }
        return ready;
    };

    int status = 0;
    const auto giveUp = Clock::now() + deadline;
    while (!outcome.finished) {
        collect(10);
        const pid_t ended = waitpid(pid, &status, WNOHANG);
        if (ended == pid) {
            outcome.finished = true;
        } else if (Clock::now() > giveUp) {
            kill(-pid, SIGKILL);
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            break;
        }
    }
    // What is still in the pipes and the terminal once every writer is gone.
    terminalHeld.reset();
    while (collect(100) > 0) {
    }

    std::string reported;
    fcntl(reports.read.get(), F_SETFL, O_NONBLOCK);
    drain(reports.read.get(), reported);
    if (!reported.empty() && reported[0] == static_cast<char>(Report::SetupFailed))
        throw std::runtime_error("starting the program failed: " + reported.substr(1));
    outcome.stopped = !reported.empty() && reported[0] == static_cast<char>(Report::Stopped);

    if (outcome.finished && !outcome.stopped) {
        outcome.exited = WIFEXITED(status);
        outcome.status = outcome.exited ? WEXITSTATUS(status) : -1;
        outcome.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    }
    if (arrangement.out == Stream::File)
        outcome.out = readWholeFile(streams[1].parent.get());
    if (arrangement.err == Stream::File)
        outcome.err = readWholeFile(streams[2].parent.get());
    return outcome;
}

} // namespace errnote_test
