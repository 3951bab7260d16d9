#include "process.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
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
enum class Report : char { SetupFailed = 'f', Stopped = 's', Unsupported = 'u' };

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

void writeFile(const char *path, const char *text)
{
    const int fd = open(path, O_WRONLY | O_CLOEXEC);
    if (fd >= 0) {
        (void)!write(fd, text, std::strlen(text));
        close(fd);
    }
}

// Binds the file at `path` over /dev/tty, in a mount namespace of this
// process's own; as another user than root, inside a user namespace.
void bindOverTty(const char *path, int reportFd)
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
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount(path, "/dev/tty", nullptr, MS_BIND, nullptr) != 0) {
        report(reportFd, Report::Unsupported, "bind mount over /dev/tty");
        _exit(127);
    }
}

// The child, between fork and exec. The harness is single-threaded, so the
// child may do what it likes before exec.
[[noreturn]] void becomeChild(const std::vector<char *> &argv, std::array<Endpoint, 3> &streams,
                              const Arrangement &arrangement, const char *terminalPath,
                              const char *ttyFilePath, int reportFd)
{
    const Terminal terminal = arrangement.terminal;
    // A session of its own: the program never sees the harness's terminal.
    if (setsid() < 0)
        childFail(reportFd, "setsid");
    if (*ttyFilePath)
        bindOverTty(ttyFilePath, reportFd);
    if (arrangement.fileSizeLimit >= 0) {
        const auto limit = static_cast<rlim_t>(arrangement.fileSizeLimit);
        const rlimit fileSize{limit, limit};
        if (setrlimit(RLIMIT_FSIZE, &fileSize) != 0)
            childFail(reportFd, "setrlimit");
    }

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
// On a socket that keeps messages apart, each read is one message, and
// `messages` gets each.
bool drain(int fd, std::string &into, std::vector<std::string> *messages = nullptr)
{
    char buffer[4096];
    for (;;) {
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got > 0) {
            into.append(buffer, static_cast<size_t>(got));
            if (messages)
                messages->emplace_back(buffer, static_cast<size_t>(got));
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

// Writes `count` filler bytes to the terminal one at a time, as much as it
// takes, and returns how many it took.
size_t fillTerminal(const char *path, size_t count)
{
    Fd terminal = openOrFail(path, O_WRONLY | O_NOCTTY | O_NONBLOCK);
    const char filler = '.';
    size_t written = 0;
    while (written < count && write(terminal.get(), &filler, 1) == 1)
        ++written;
    return written;
}

// How many bytes a raw pseudo-terminal nobody reads takes, written one at a
// time. The kernel's buffers make that the same number for every fresh one.
size_t terminalCapacity()
{
    Fd master(posix_openpt(O_RDWR | O_NOCTTY));
    if (!master || grantpt(master.get()) != 0 || unlockpt(master.get()) != 0)
        fail("posix_openpt");
    const std::string path = ptsname(master.get());
    Fd slave = openOrFail(path.c_str(), O_RDWR | O_NOCTTY);
    makeRaw(slave.get());
    return fillTerminal(path.c_str(), SIZE_MAX);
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
    const std::vector<char *> argv = argvOf(words);

    struct UnlinkLater {
        std::string path;
        ~UnlinkLater()
        {
            if (!path.empty())
                unlink(path.c_str());
        }
    } unlinkLater;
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
    Outcome outcome;
    if (arrangement.terminal == Terminal::Lagging) {
        makeRaw(terminalHeld.get());
        const size_t capacity = terminalCapacity();
        const size_t filler = capacity - std::min(arrangement.terminalRoom, capacity);
        outcome.terminalFilled = fillTerminal(terminalPath.c_str(), filler);
        if (outcome.terminalFilled != filler)
            throw std::runtime_error("the terminal took less filler than a fresh one does");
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
        becomeChild(argv, streams, arrangement, terminalPath.c_str(), ttyFilePath.c_str(),
                    reports.write.get());
    reports.write.reset();
    for (Endpoint &endpoint : streams)
        endpoint.child.reset();

    std::string *const sinks[] = {&outcome.out, &outcome.err, &outcome.terminal};
    std::vector<std::string> *const messages[] = {
        nullptr, arrangement.err == Stream::Messages ? &outcome.errWrites : nullptr, nullptr};
    const auto isRead = [](Stream kind) {
        return kind == Stream::Capture || kind == Stream::Messages;
    };
    std::array<pollfd, 3> watched{};
    const int sources[] = {
        isRead(arrangement.out) ? streams[1].parent.get() : -1,
        isRead(arrangement.err) ? streams[2].parent.get() : -1,
        master.get(),
    };
    for (size_t i = 0; i < watched.size(); ++i) {
        watched[i] = {sources[i], POLLIN, 0};
        if (sources[i] >= 0)
            fcntl(sources[i], F_SETFL, fcntl(sources[i], F_GETFL) | O_NONBLOCK);
    }
    // A lagging terminal is read only once its lag is over, or once the
    // program has gone.
    const auto lagOver = Clock::now() + terminalLag;
    bool terminalLagging = arrangement.terminal == Terminal::Lagging;
    if (terminalLagging)
        watched[2].fd = -1;
    const auto startReadingTerminal = [&] {
        if (terminalLagging)
            watched[2].fd = sources[2];
        terminalLagging = false;
    };
    auto collect = [&](int timeoutMs) {
        if (Clock::now() >= lagOver)
            startReadingTerminal();
        const int ready = poll(watched.data(), watched.size(), timeoutMs);
        for (size_t i = 0; i < watched.size() && ready > 0; ++i) {
            if (watched[i].fd >= 0 && watched[i].revents != 0 &&
                !drain(watched[i].fd, *sinks[i], messages[i]))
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
    startReadingTerminal();
    while (collect(100) > 0) {
    }

    std::string reported;
    fcntl(reports.read.get(), F_SETFL, O_NONBLOCK);
    drain(reports.read.get(), reported);
    if (!reported.empty() && reported[0] == static_cast<char>(Report::SetupFailed))
        throw std::runtime_error("starting the program failed: " + reported.substr(1));
    if (!reported.empty() && reported[0] == static_cast<char>(Report::Unsupported))
        throw Unsupported("this machine cannot arrange it: " + reported.substr(1));
    outcome.stopped = !reported.empty() && reported[0] == static_cast<char>(Report::Stopped);

    if (outcome.finished && !outcome.stopped) {
        outcome.exited = WIFEXITED(status);
        outcome.status = outcome.exited ? WEXITSTATUS(status) : -1;
        outcome.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    }
    if (arrangement.out == Stream::File)
        outcome.out = readWholeFile(streams[1].parent.get());
    if (arrangement.err == Stream::File || arrangement.err == Stream::AppendFile)
        outcome.err = readWholeFile(streams[2].parent.get());
    if (ttyFile)
        outcome.ttyFile = readWholeFile(ttyFile.get());
    return outcome;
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
                dup2(shared.child.get(), 2) < 0)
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
