// Starts a program as a separate process with its standard streams and its
// controlling terminal arranged as a case asks, and collects what it leaves.
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace errnote_test {

// Where one of the child's standard streams points.
enum class Stream {
    Capture,    // a pipe the harness reads; on stdin one it holds open and never writes
    File,       // a fresh regular file, read back after the run
    Null,       // /dev/null
    Closed,     // no descriptor at all
    BrokenPipe, // a pipe whose read end is already closed
    Full,       // /dev/full: every write fails with ENOSPC
    Terminal,   // the child's controlling terminal
};

// The child's controlling terminal, a pseudo-terminal owned by the harness.
enum class Terminal {
    None,       // a new session without one
    Foreground, // the child runs in the terminal's foreground process group
    Background, // the child runs in a background group, with `stty tostop` set
    Suspended,  // output is suspended, as after Ctrl-S
};

struct Arrangement {
    std::vector<std::string> args;
    Stream in = Stream::Null;
    Stream out = Stream::Capture;
    Stream err = Stream::Capture;
    Terminal terminal = Terminal::None;
};

struct Outcome {
    bool finished = false; // false: it was still running at the deadline and was killed
    bool exited = false;   // ended through exit, with `status`
    int status = -1;
    int signal = 0;       // the signal that killed it, if any
    bool stopped = false; // a terminal signal stopped it
    std::string out;      // bytes on standard output (Capture or File)
    std::string err;      // bytes on standard error (Capture or File)
    std::string terminal; // bytes that reached the terminal

    // How the process ended, for failure messages.
    std::string describe() const;
};

// Runs `command` followed by `arrangement.args`, waiting at most `deadline`.
Outcome run(const std::vector<std::string> &command, const Arrangement &arrangement,
            std::chrono::milliseconds deadline);

} // namespace errnote_test
