// SPDX-FileCopyrightText: 2026 The errnote developers
// SPDX-License-Identifier: MIT
// hold FD POINT... -- command [args...]
//
// Runs `command` and holds it, stopped, just after it passes each POINT in
// turn, until whoever holds the other end of the socket FD says go: at each
// point it writes the point's name and a newline to FD and waits for one
// byte back. So a harness can change the world at the one moment that
// matters, however fast or slow the command runs. After the last point the
// command runs on untraced. Exits as the command ended.
//
// Points, each the return from a system call:
//   room   a poll of one descriptor for POLLOUT that does not wait: a check
//          for room to write (also as ppoll, as an emulator makes it)
//   timer  timer_settime or setitimer: a timer armed
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

[[noreturn]] void fail(const char *what)
{
    std::fprintf(stderr, "hold: %s: %s\n", what, std::strerror(errno));
    std::exit(125);
}

// Whether the system call that `entry` describes, now returning, is `point`.
bool passes(const std::string &point, pid_t traced, const __ptrace_syscall_info &entry)
{
    const auto number = static_cast<long>(entry.entry.nr);
    const auto *args = entry.entry.args;
    if (point == "timer")
        return number == SYS_timer_settime || number == SYS_setitimer;
    if (point != "room" || args[1] != 1)
        return false;
    const auto read = [traced](unsigned long long address, auto &into) {
        iovec local{&into, sizeof into};
        iovec remote{reinterpret_cast<void *>(address), sizeof into};
        return process_vm_readv(traced, &local, 1, &remote, 1, 0) ==
               static_cast<ssize_t>(sizeof into);
    };
    if (number == SYS_ppoll) {
        timespec timeout{1, 0};
        if (args[2] == 0 || !read(args[2], timeout) || timeout.tv_sec != 0 || timeout.tv_nsec != 0)
            return false;
    } else if (number != SYS_poll || args[2] != 0) {
        return false;
    }
    pollfd asked{};
    return read(args[0], asked) && asked.events == POLLOUT;
}

// Ends this process as `status` says the command ended.
[[noreturn]] void endAs(int status)
{
    if (WIFSIGNALED(status)) {
        std::signal(WTERMSIG(status), SIG_DFL);
        sigset_t all;
        sigfillset(&all);
        sigprocmask(SIG_UNBLOCK, &all, nullptr);
        raise(WTERMSIG(status));
    }
    std::exit(WIFEXITED(status) ? WEXITSTATUS(status) : 125);
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 4)
        return 125;
    const int harness = std::atoi(argv[1]);
    std::vector<std::string> points;
    int next = 2;
    for (; next < argc && std::strcmp(argv[next], "--") != 0; ++next)
        points.emplace_back(argv[next]);
    if (next + 1 >= argc)
        return 125;
    fcntl(harness, F_SETFD, FD_CLOEXEC); // the command never sees it

    // What a parent left pending, blocked, reaches the command as it would
    // without this launcher: a fork starts with none pending.
    sigset_t pending;
    sigpending(&pending);
    const pid_t traced = fork();
    if (traced < 0)
        fail("fork");
    if (traced == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        for (int signal = 1; signal <= SIGRTMAX; ++signal)
            if (sigismember(&pending, signal) == 1)
                raise(signal);
        if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0)
            fail("ptrace");
        execvp(argv[next + 1], argv + next + 1);
        fail("exec");
    }

    int status = 0;
    // The command stops once, at its exec, before it runs.
    if (waitpid(traced, &status, 0) != traced || !WIFSTOPPED(status))
        endAs(status);
    // A launcher of its own (valgrind) may exec again: that is an event, not
    // a signal to pass on.
    ptrace(PTRACE_SETOPTIONS, traced, nullptr,
           PTRACE_O_TRACESYSGOOD | PTRACE_O_TRACEEXEC | PTRACE_O_EXITKILL);
    __ptrace_syscall_info entry{};
    size_t reached = 0;
    int signal = 0;
    while (reached < points.size()) {
        if (ptrace(PTRACE_SYSCALL, traced, nullptr, signal) != 0)
            fail("ptrace");
        signal = 0;
        if (waitpid(traced, &status, 0) != traced)
            fail("waitpid");
        if (!WIFSTOPPED(status))
            endAs(status);
        if (status >> 16 != 0)
            continue; // an exec
        if (WSTOPSIG(status) != (SIGTRAP | 0x80)) {
            signal = WSTOPSIG(status); // a signal of its own: passed on
            continue;
        }
        __ptrace_syscall_info info{};
        ptrace(PTRACE_GET_SYSCALL_INFO, traced, sizeof info, &info);
        if (info.op == PTRACE_SYSCALL_INFO_ENTRY) {
            entry = info;
            continue;
        }
        if (info.op != PTRACE_SYSCALL_INFO_EXIT || !passes(points[reached], traced, entry))
            continue;
        const std::string said = points[reached++] + "\n";
        char go = 0;
        if (write(harness, said.data(), said.size()) != static_cast<ssize_t>(said.size()) ||
            read(harness, &go, 1) != 1)
            fail("the harness went away");
    }
    ptrace(PTRACE_DETACH, traced, nullptr, nullptr);
    while (waitpid(traced, &status, 0) < 0)
        if (errno != EINTR)
            fail("waitpid");
    endAs(status);
}
