// SPDX-FileCopyrightText: 2026 The errnote developers
// SPDX-License-Identifier: MIT
// Starts a program as a separate process with its standard streams and its
// controlling terminal arranged as a case asks, and collects what it leaves.
#pragma once

#include <chrono>
#include <cstddef>
#include <stdexcept>
#include <string>
#include <vector>

namespace errnote_test {

// Where one of the child's standard streams points.
enum class Stream {
    Capture,    // a pipe the harness reads; on stdin one it holds open and never writes
    File,       // a fresh regular file, read back after the run
    AppendFile, // the same, opened for appending
    Messages,   // a socket that keeps each write apart, as a message of its own
    Null,       // /dev/null
    Closed,     // no descriptor at all
    BrokenPipe, // a pipe whose read end is already closed
    Full,       // /dev/full: every write fails with ENOSPC
    Terminal,   // the child's controlling terminal
    // The same terminal through a file description of its own, set
    // non-blocking, as a program that shares it may leave it.
    TerminalNonBlocking,
    // The same, signal-driven too (O_ASYNC), with no owner for its signal,
    // as a program that used signal-driven input leaves it when it exits.
    TerminalSignalDriven,
    // The master side of the child's controlling terminal, as a terminal
    // emulator or `script` holds it. What the child writes there arrives as
    // the terminal's input, and the harness reads it back from there.
    TerminalMaster,
    // A pipe filled to the brim, read only `resumeAfter` into the run: a
    // blocking one, and one set non-blocking, as a program that shares it
    // may leave it. The filler ('.') comes before what the run wrote.
    FullPipe,
    FullPipeNonBlocking,
    // The read end of a pipe, set non-blocking, as a parent reading it may
    // leave it: what reaches the pipe is what the harness reads from it.
    PipeReadEnd,
};

// What a sandbox does to the run's system calls: nothing; answer TIOCGSID
// (whose controlling terminal this is) with EPERM, or with success and
// nothing filled in, as qemu-user does; answer both TIOCGSID and TIOCGPGRP
// (the foreground group) with EPERM; or refuse every change of a signal's
// action (rt_sigaction) with EPERM.
enum class Sandbox {
    None,
    SessionRefused,
    SessionAnswerEmpty,
    SessionAndGroupRefused,
    SignalActionsRefused
};

// The child's controlling terminal, a pseudo-terminal owned by the harness.
enum class Terminal {
    None,           // a new session without one
    Foreground,     // the child runs in the terminal's foreground process group
    Background,     // the child runs in a background group, with `stty tostop` set
    BackgroundFree, // the same, with background output allowed (`stty -tostop`)
    // A background group on a `tostop` terminal that is orphaned: no
    // process in it has a parent in another group of the session, as when
    // the shell that started it has gone.
    BackgroundOrphaned,
    Suspended, // output is suspended, as after Ctrl-S (and resumed `resumeAfter` into the run)
    Lagging,   // still working through earlier output: full but for
               // `terminalRoom` bytes, and read only `terminalLag` after
               // the program first waits for it (or once it has gone)
};

// A Lagging terminal's lag that ends only when the program has gone.
constexpr std::chrono::milliseconds untilTheRunEnds = std::chrono::milliseconds::max();

struct Arrangement {
    std::vector<std::string> args;
    Stream in = Stream::Null;
    Stream out = Stream::Capture;
    Stream err = Stream::Capture;
    Terminal terminal = Terminal::None;
    std::size_t terminalRoom = 0;
    long fileSizeLimit = -1; // RLIMIT_FSIZE in bytes, if not negative
    bool ttyIsAFile = false; // a regular file is bound over /dev/tty
    std::chrono::milliseconds terminalLag{50};

    // What happens at the one moment between the program's check that its
    // terminal has room to write and its write. The program runs under
    // tests/hold.cpp, which stops it there until the harness has done it.
    // A Lagging terminal fills up to `terminalRoom` only then, rather than
    // before the program starts.
    bool fillsAfterCheck = false;
    bool tostopAfterCheck = false; // `stty tostop` is set then
    // Held this long just after arming a timer, as a loaded machine or
    // Ctrl-Z may hold it.
    std::chrono::milliseconds heldAfterTimer{0};
    // Stopped and continued, as by Ctrl-Z and `fg`, once it is seen waiting
    // for the terminal.
    bool stoppedWhileWaiting = false;

    // What a parent may leave the program: a limit of pending signals
    // (`ulimit -i`), if not negative, under which no timer can be made; a
    // limit of open files (`ulimit -n`), if not negative; the
    // title's timer signals (SIGRTMIN and SIGALRM) blocked; an alarm due
    // in 60 s, left running across exec; `stty tostop` set on a
    // terminal it runs in the foreground of; and a place in the shell's
    // foreground group that is not its leader, as the last command of a
    // pipeline has in some shells.
    long pendingSignalsLimit = -1;
    long openFilesLimit = -1;
    bool timerSignalBlocked = false;
    bool timerSignalPending = false; // ...and each of them raised, pending across exec
    bool alarmDue = false;
    bool tostop = false;
    bool notGroupLeader = false;

    // Where and as whom it runs: as another user (nobody) than the owner of
    // its pipes and terminal; without /proc, as in a chroot or a mount
    // namespace without it; in a sandbox.
    bool otherUser = false;
    bool noProc = false;
    // The terminal in exclusive mode (TIOCEXCL), which no one but root may
    // open again.
    bool exclusive = false;
    Sandbox sandbox = Sandbox::None;
    // Another program writes to the terminal all the while, as a build's
    // output streams by.
    bool busyWriter = false;
    // When a Suspended terminal's output is resumed, and a FullPipe read:
    // never, if negative.
    std::chrono::milliseconds resumeAfter{-1};
    // A line is typed on the terminal (written to its master side) once a
    // run is seen waiting for it; a Suspended terminal is resumed only after.
    bool typedWhileWaiting = false;

    bool held() const { return fillsAfterCheck || tostopAfterCheck || heldAfterTimer.count() > 0; }
};

struct Outcome {
    bool finished = false; // false: it was still running at the deadline and was killed
    bool exited = false;   // ended through exit, with `status`
    int status = -1;
    int waitStatus = 0;   // as waitpid gave it
    int signal = 0;       // the signal that killed it, if any
    bool stopped = false; // a terminal signal stopped it
    std::string out;      // bytes on standard output (Capture or File)
    std::string
        err; // bytes on standard error (Capture, File, TerminalMaster, FullPipe, PipeReadEnd)
    std::size_t errFilled = 0;          // of those, the filler a FullPipe held
    std::string terminal;               // bytes that reached the terminal
    std::size_t terminalFilled = 0;     // of those, the earlier output a Lagging terminal held
    bool terminalWaitedFor = false;     // a run was seen waiting for the Lagging terminal
    std::vector<std::string> errWrites; // Messages: each write to standard error
    std::string ttyFile;                // ttyIsAFile: the file's bytes after the run
    bool typed = false;                 // typedWhileWaiting: the line was typed
    // The processor time, user and system, that the run and its launcher
    // or shell used, from fork to exit.
    std::chrono::microseconds processorTime{0};

    // How the process ended, for failure messages.
    std::string describe() const;
};

// What a busy writer writes to the terminal, over and over.
constexpr char busyWriterByte = '#';

// What a file bound over /dev/tty holds before the run.
constexpr const char *ttyFileContent = "not a terminal\n";

// An arrangement this machine cannot make, such as a mount namespace
// without the right to create one.
struct Unsupported : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Runs `command` followed by `arrangement.args`, waiting at most `deadline`.
Outcome run(const std::vector<std::string> &command, const Arrangement &arrangement,
            std::chrono::milliseconds deadline);

// Several runs in one session, as a shell or `make -j` starts them: run i
// starts `apart` after run i-1, each with its own args and standard streams,
// all on the terminal, and the harness's limits, that the first arrangement
// describes. Each outcome's `terminal` is what the terminal got from all of
// them together.
std::vector<Outcome> runInOneSession(const std::vector<std::string> &command,
                                     const std::vector<Arrangement> &runs,
                                     std::chrono::milliseconds apart,
                                     std::chrono::milliseconds deadline);

// While it lives, every processor is kept busy by processes of its own.
class CpuHog {
  public:
    CpuHog();
    ~CpuHog();
    CpuHog(const CpuHog &) = delete;
    CpuHog &operator=(const CpuHog &) = delete;

  private:
    std::vector<int> pids_;
};

// What many runs left on the one standard error they shared.
struct SharedOutcome {
    int started = 0;
    int succeeded = 0; // exited with status 0 within the deadline
    std::string err;
};

// Starts `count` runs of `command` at the same moment, with standard input
// and output on /dev/null and standard error all on one stream, `err`
// (Capture or AppendFile), and waits at most `deadline` for all of them.
SharedOutcome runTogether(const std::vector<std::string> &command, int count, Stream err,
                          std::chrono::milliseconds deadline);

} // namespace errnote_test
