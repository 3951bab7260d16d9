// SPDX-FileCopyrightText: 2026 The errnote developers
// SPDX-License-Identifier: MIT
// Black-box cases: the program runs as a separate process, and every byte it
// leaves on its streams and its terminal is checked, with its exit status.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <ostream>

#include <fcntl.h>
#include <unistd.h>

#include "process.h"
#include "target.h"

namespace errnote_test {
namespace {

using namespace std::chrono_literals;

const std::string titleSequence = std::string("\033]0;") + ERRNOTE_TITLE + "\a";
const std::string lineText = ERRNOTE_LINE;

// What should reach the controlling terminal, when there is one.
enum class OnTerminal { Nothing, Title, TitleThenLine, Line };

struct Case {
    const char *name;
    Arrangement arrangement;
    OnTerminal onTerminal = OnTerminal::Nothing; // a POSIX program's terminal
    OnTerminal onWineConsole = OnTerminal::Nothing;
    NotUnder notUnder{}; // where the case cannot run, and why
};

void PrintTo(const Case &c, std::ostream *os)
{
    *os << c.name;
}

// Wine binds a console to the terminal only when stdout or stderr is on it,
// and repaints what the program writes there with cursor controls: blanks
// become cursor moves, and each line end a CR CR LF. This undoes exactly
// that: a cursor-forward becomes as many blanks, other control sequences and
// carriage returns go. The title's sequence is kept as it came.
std::string shownOnWineConsole(const std::string &bytes)
{
    std::string shown;
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (bytes.compare(i, 2, "\033[") == 0) {
            size_t end = i + 2;
            while (end < bytes.size() && (bytes[end] < 0x40 || bytes[end] > 0x7e))
                ++end;
            if (end < bytes.size() && bytes[end] == 'C') {
                const std::string count = bytes.substr(i + 2, end - i - 2);
                shown.append(count.empty() ? 1 : std::strtoul(count.c_str(), nullptr, 10), ' ');
            }
            i = end;
        } else if (bytes[i] != '\r') {
            shown += bytes[i];
        }
    }
    return shown;
}

// The program under test, with its launcher, as the command line gave it.
const std::vector<std::string> &programCommand()
{
    if (target().command.empty())
        throw std::runtime_error("no program given: pass -- [launcher ...] program");
    return target().command;
}

Outcome runCase(const Arrangement &arrangement)
{
    return run(programCommand(), arrangement, target().deadline);
}

void expectTheReport(const Case &c, const Outcome &outcome)
{
    const Arrangement &arrangement = c.arrangement;
    ASSERT_TRUE(outcome.finished && outcome.exited && outcome.status == 0) << outcome.describe();
    EXPECT_EQ(outcome.out, "") << "nothing may go to standard output";
    const std::string line = lineText + target().lineEnd();
    if (arrangement.err == Stream::Capture || arrangement.err == Stream::File) {
        // A file at its size limit takes what fits and no more.
        const auto fits = arrangement.fileSizeLimit < 0
                              ? line.size()
                              : static_cast<size_t>(arrangement.fileSizeLimit);
        EXPECT_EQ(outcome.err, line.substr(0, fits));
    }
    if (arrangement.err == Stream::PipeReadEnd) {
        EXPECT_EQ(outcome.err, "") << "the line went into the pipe standard error reads from";
    }
    if (arrangement.err == Stream::Messages) {
        EXPECT_EQ(outcome.errWrites, std::vector<std::string>{line})
            << "the line must reach standard error in one write";
    }
    if (arrangement.ttyIsAFile) {
        EXPECT_EQ(outcome.ttyFile, ttyFileContent) << "a file at /dev/tty must keep its bytes";
    }
    if (arrangement.terminal == Terminal::None)
        return;

    // Both kinds of terminal show the line ending in a bare newline.
    const auto expected = [](OnTerminal what) {
        return what == OnTerminal::Nothing         ? ""
               : what == OnTerminal::Title         ? titleSequence
               : what == OnTerminal::TitleThenLine ? titleSequence + lineText + "\n"
                                                   : lineText + "\n";
    };
    if (target().wine) {
        EXPECT_EQ(shownOnWineConsole(outcome.terminal), expected(c.onWineConsole))
            << "as sent: " << testing::PrintToString(outcome.terminal);
    } else {
        EXPECT_EQ(outcome.terminal, expected(c.onTerminal));
    }
}

class Streams : public testing::TestWithParam<Case> {};

TEST_P(Streams, ReportTheErrorAndSucceed)
{
    const Case &c = GetParam();
    if (const char *why = target().cannotRun(c.notUnder))
        GTEST_SKIP() << why;
    try {
        expectTheReport(c, runCase(c.arrangement));
    } catch (const Unsupported &unsupported) {
        GTEST_SKIP() << unsupported.what();
    }
}

using S = Stream;
using T = Terminal;
using O = OnTerminal;

// Under Wine a closed descriptor is not a missing handle: Wine's own server
// connection takes the free number, and what the program writes would land in it.
const char *const wineTakesClosedDescriptors =
    "under Wine, closed descriptors are taken by Wine's server connection";
const char *const jobControl = "job control belongs to POSIX terminals";
const NotUnder fileSizeLimit = {
    "a file size limit is a POSIX resource limit: under Wine it falls on Wine's own writes too",
    "valgrind's own start-up writes a file, which a file size limit stops"};
const NotUnder stderrClosed = {nullptr, "valgrind will not start with standard error closed"};
const NotUnder openFilesLimited = {
    "an open-files limit is a POSIX resource limit: under Wine it falls on Wine's own files too",
    "valgrind has no descriptors of its own to start with under an open-files limit",
    "the sanitized program is linked dynamically: under an open-files limit, the loader has no "
    "descriptor to open its runtime library with"};
// Three: an emulator has no descriptor of its own left to start with.
const NotUnder threeOpenFiles = {
    openFilesLimited.wine, openFilesLimited.valgrind, openFilesLimited.sanitizers,
    "qemu-user needs descriptors of its own to start with under a limit of three open files"};
const NotUnder signalActionsRefused =
    onlyAlone("a sandbox that refuses to change a signal's action refuses a launcher's and the "
              "sanitizers' runtime too");

Arrangement tostopAfterCheck(Arrangement arrangement)
{
    arrangement.tostopAfterCheck = true;
    return arrangement;
}

Arrangement openFilesLimit(Arrangement arrangement, long limit)
{
    arrangement.openFilesLimit = limit;
    return arrangement;
}

Arrangement signalActionsRefusedIn(Arrangement arrangement)
{
    arrangement.sandbox = Sandbox::SignalActionsRefused;
    return arrangement;
}

Arrangement resumedAfter(Arrangement arrangement, std::chrono::milliseconds after)
{
    arrangement.resumeAfter = after;
    return arrangement;
}

Arrangement exclusiveToOtherUser(Arrangement arrangement)
{
    arrangement.exclusive = true;
    arrangement.otherUser = true;
    return arrangement;
}

Arrangement notLeaderOnTostop(Arrangement arrangement)
{
    arrangement.notGroupLeader = true;
    arrangement.tostop = true;
    return arrangement;
}

// Arrangement: args, in, out, err, terminal.
const Case streamCases[] = {
    {"Plain", {{}, S::Null, S::Capture, S::Capture}},
    {"StdinClosed", {{}, S::Closed, S::Capture, S::Capture}},
    // A pipe that never delivers anything nor ends: reading it would hang.
    {"StdinNeverEnds", {{}, S::Capture, S::Capture, S::Capture}},
    {"StdoutToFileStaysEmpty", {{}, S::Null, S::File, S::Capture}},
    {"StdoutClosed", {{}, S::Null, S::Closed, S::Capture}},
    {"StderrToFile", {{}, S::Null, S::Capture, S::File}},
    {"StderrClosed", {{}, S::Null, S::Capture, S::Closed}, O::Nothing, O::Nothing, stderrClosed},
    // Without care on POSIX this is death by SIGPIPE, also where a sandbox
    // refuses to change what a signal does.
    {"StderrReaderGone", {{}, S::Null, S::Capture, S::BrokenPipe}},
    {"StderrReaderGoneSignalActionsRefused",
     signalActionsRefusedIn({{}, S::Null, S::Capture, S::BrokenPipe}), O::Nothing, O::Nothing,
     signalActionsRefused},
    {"StderrDeviceFull", {{}, S::Null, S::Capture, S::Full}},
    // Read-only, non-blocking: nothing is written, and the pipe's other
    // end is never opened to write there instead.
    {"StderrOnAPipesReadEnd", {{}, S::Null, S::Capture, S::PipeReadEnd}},
    // Each write arrives as a message of its own: the line must be one.
    {"StderrGetsOneWrite", {{}, S::Null, S::Capture, S::Messages}},
    // A file at its size limit (`ulimit -f`): without care on POSIX, death
    // by SIGXFSZ; near the limit, a short write and then the signal.
    {"StderrFileAtSizeLimit",
     {{}, S::Null, S::Capture, S::File, T::None, 0, 0},
     O::Nothing,
     O::Nothing,
     fileSizeLimit},
    {"StderrFileNearSizeLimit",
     {{}, S::Null, S::Capture, S::File, T::None, 0, 20},
     O::Nothing,
     O::Nothing,
     fileSizeLimit},
    // Some sandboxes bind a file over /dev/tty: no title goes into it.
    {"TtyIsARegularFile", {{}, S::Null, S::Capture, S::Capture, T::None, 0, -1, true}},
    {"AllClosed",
     {{}, S::Closed, S::Closed, S::Closed},
     O::Nothing,
     O::Nothing,
     wineTakesClosedDescriptors},

    // With every stream redirected, Wine gives the program no console, so
    // the title has nowhere to go; a POSIX terminal still takes it.
    {"TerminalBesideRedirectedStreams",
     {{}, S::Null, S::Capture, S::Capture, T::Foreground},
     O::Title,
     O::Nothing},
    {"TerminalOnStdout", {{}, S::Null, S::Terminal, S::Capture, T::Foreground}, O::Title, O::Title},
    {"TerminalTitleComesBeforeTheLine",
     {{}, S::Terminal, S::Terminal, S::Terminal, T::Foreground},
     O::TitleThenLine,
     O::TitleThenLine},
    {"TerminalStdoutToFile",
     {{}, S::Terminal, S::File, S::Terminal, T::Foreground},
     O::TitleThenLine,
     O::TitleThenLine},
    // The POSIX title opens a descriptor of its own; with stderr closed it
    // takes number 2, and the line must not follow it onto the terminal.
    {"TerminalStderrClosed",
     {{}, S::Terminal, S::Terminal, S::Closed, T::Foreground},
     O::Title,
     O::Title,
     stderrClosed},
    {"TerminalAllClosed",
     {{}, S::Closed, S::Closed, S::Closed, T::Foreground},
     O::Title,
     O::Nothing,
     wineTakesClosedDescriptors},
    // A terminal in exclusive mode (TIOCEXCL) opens again for root alone:
    // run as another user, the program cannot open /dev/tty, so no title is
    // set, and the line reaches the terminal on standard error.
    {"TerminalExclusiveOtherUser",
     exclusiveToOtherUser({{}, S::Null, S::Capture, S::Terminal, T::Foreground}), O::Line,
     O::Nothing, onlyAlone("a launcher would run as that user too")},
    // A background job on a `tostop` terminal sets no title: the user asked
    // for no output from the background. It is not stopped either.
    {"TerminalBackgroundJob",
     {{}, S::Null, S::Capture, S::Capture, T::Background},
     O::Nothing,
     O::Nothing,
     jobControl},
    // Orphaned, such a job cannot be stopped: it sets no title, and the
    // terminal refuses its line (EIO), which is lost.
    {"TerminalOrphanedBackgroundJob",
     {{}, S::Null, S::Capture, S::Capture, T::BackgroundOrphaned},
     O::Nothing,
     O::Nothing,
     jobControl},
    {"TerminalOrphanedBackgroundJobLineOnTerminal",
     {{}, S::Null, S::Capture, S::Terminal, T::BackgroundOrphaned},
     O::Nothing,
     O::Nothing,
     jobControl},
    // Without `tostop`, background output is allowed, the title included.
    {"TerminalBackgroundJobOutputAllowed",
     {{}, S::Null, S::Capture, S::Capture, T::BackgroundFree},
     O::Title,
     O::Nothing,
     jobControl},
    {"TerminalBackgroundJobLineOnTerminal",
     {{}, S::Null, S::Capture, S::Terminal, T::BackgroundFree},
     O::TitleThenLine,
     O::Nothing,
     jobControl},
    // A background job whose terminal turns `tostop` between the check and
    // the write is not stopped: its title goes, and its line.
    {"TerminalBackgroundJobTurnsTostop",
     tostopAfterCheck({{}, S::Null, S::Capture, S::Capture, T::BackgroundFree}), O::Title,
     O::Nothing, jobControl},
    // In the foreground, though not its group's leader (`true | errnote`),
    // on a `tostop` terminal: output is allowed, the title included.
    {"TerminalForegroundNotGroupLeader",
     notLeaderOnTostop({{}, S::Null, S::Capture, S::Capture, T::Foreground}), O::Title, O::Nothing,
     jobControl},
    // Three open files at most (`ulimit -n 3`): the standard streams take
    // them, and the terminal has no descriptor to be opened on. No title;
    // the line still goes.
    {"TerminalOpenFilesLimit3",
     openFilesLimit({{}, S::Null, S::Capture, S::Capture, T::Foreground}, 3), O::Nothing,
     O::Nothing, threeOpenFiles},
    // Four, with standard input closed: the terminal opens as 0 and moves
    // to 3, the one number left, if the run has only what it was given.
    {"TerminalOpenFilesLimit4StdinClosed",
     openFilesLimit({{}, S::Closed, S::Capture, S::Capture, T::Foreground}, 4), O::Title,
     O::Nothing, openFilesLimited},
    // Output suspended as by Ctrl-S: the title is dropped, nothing waits.
    {"TerminalSuspended",
     {{}, S::Null, S::Capture, S::Capture, T::Suspended},
     O::Nothing,
     O::Nothing,
     jobControl},
    // ...unless the line waits for the terminal too: both go, once output
    // is resumed.
    {"TerminalSuspendedLineOnIt",
     resumedAfter({{}, S::Null, S::Capture, S::Terminal, T::Suspended}, 300ms), O::TitleThenLine,
     O::Nothing, jobControl},
};

INSTANTIATE_TEST_SUITE_P(, Streams, testing::ValuesIn(streamCases),
                         [](const auto &info) { return std::string(info.param.name); });

// The run gets its three streams and nothing else the suite has open, as
// CTest leaves descriptors open to it: one the suite holds at 3 would take
// the one number a run limited to four open files, with standard input
// closed, has for its terminal.
TEST(Harness, GivesTheRunOnlyItsStreams)
{
    if (const char *why = target().cannotRun(openFilesLimited))
        GTEST_SKIP() << why;
    if (target().wine)
        GTEST_SKIP() << openFilesLimited.wine;
    const int saved = fcntl(3, F_DUPFD_CLOEXEC, 10);
    // Open across exec, as an inherited one is.
    const int null = open("/dev/null", O_RDONLY);
    ASSERT_GE(null, 0);
    if (null != 3) {
        ASSERT_EQ(dup2(null, 3), 3);
        close(null);
    }
    const Case c{"", openFilesLimit({{}, S::Closed, S::Capture, S::Capture, T::Foreground}, 4),
                 O::Title};
    const Outcome outcome = runCase(c.arrangement);
    if (saved >= 0) {
        dup2(saved, 3);
        close(saved);
    } else {
        close(3);
    }
    expectTheReport(c, outcome);
}

// A Windows console that takes the line piece by piece lets other output in
// between the pieces. Wine's console repaints the terminal once for each
// write it is given, hiding the cursor while it does, so the number of
// repaints is the number of writes.
TEST(Console, TakesTheLineInOneWrite)
{
    if (!target().wine)
        GTEST_SKIP() << "a POSIX terminal keeps no trace of write boundaries; "
                        "StderrGetsOneWrite shows the one write";
    const Outcome outcome = runCase({{}, S::Terminal, S::Terminal, S::Terminal, T::Foreground});
    ASSERT_TRUE(outcome.finished && outcome.exited && outcome.status == 0) << outcome.describe();
    const std::string hideCursor = "\033[?25l";
    int repaints = 0;
    for (size_t at = outcome.terminal.find(hideCursor); at != std::string::npos;
         at = outcome.terminal.find(hideCursor, at + 1))
        ++repaints;
    EXPECT_EQ(repaints, 1) << "as sent: " << testing::PrintToString(outcome.terminal);
}

// What a terminal got after its earlier output, as the user would see it:
// whole title sequences are taken out and counted, and what remains is
// returned.
struct AfterFiller {
    int titles = 0;
    std::string rest;
};

AfterFiller afterFiller(const Outcome &outcome)
{
    const std::string &terminal = outcome.terminal;
    EXPECT_GE(terminal.size(), outcome.terminalFilled);
    EXPECT_EQ(std::min(terminal.find_first_not_of('.'), terminal.size()), outcome.terminalFilled)
        << "the earlier output";
    std::string after = terminal.substr(std::min(outcome.terminalFilled, terminal.size()));
    if (target().wine)
        after = shownOnWineConsole(after);
    AfterFiller seen;
    for (size_t at; (at = after.find(titleSequence)) != std::string::npos; ++seen.titles)
        after.erase(at, titleSequence.size());
    seen.rest = after;
    return seen;
}

// A terminal still working through earlier output, with room for only a
// few bytes, and read only some time after the program first waits for it:
// early within the bound the title's write is given (titleBound), late
// within it, past it, or never while the program runs. It stalls before
// the program starts, so that the program's check for room sees it, or
// only after that check, just before the write; the program may then also
// be held, or stopped and continued, on its way.
//
// With standard error on that terminal (blocking, or made so), the line
// waits for the terminal anyway, so the title waits with it, room included,
// and goes whole before it: there is no check for room to stall after.
// Anywhere else, the title waits at most the bound, and no less: a terminal
// that takes it late within the bound gets it whole; one that has not taken
// it by then keeps the part it took, and the run goes on. A title never
// waits past the bound nor shows up in part in front of the line, with
// standard error on the terminal or elsewhere, closed, or on the
// terminal's master side, on an idle machine or a busy one.
enum class Stall {
    BeforeStart,
    AfterCheck,
    // ...and the program is held 300 ms just after arming its timer: the
    // time is up before its write starts. (With standard error on the
    // terminal, there is no timer.)
    AfterCheckHeldPastTheBound,
    // ...and the program is stopped and continued while it waits.
    AfterCheckStoppedWhileWaiting,
    // Stalled before the start, and the program stopped and continued
    // while it waits.
    StoppedWhileWaiting,
};

// What else a parent may have left the run: all three standard streams
// closed; the timer's signal blocked, or blocked and pending, which the
// program cannot tell from its own timer's, so that no title is bounded; no
// pending signals allowed (`ulimit -i 0`), so that no timer of the
// process's own can be made; an alarm due, which the interval timer is not
// taken from. Or a sandbox or an emulator the run is in: the terminal's
// answer to whose it is refused, or empty, or that and its answer for its
// foreground group refused.
enum class Left {
    Nothing,
    AllClosed,
    TimerSignalBlocked,
    TimerSignalPending,
    NoTimer,
    AlarmDue,
    SessionRefused,
    SessionAnswerEmpty,
    SessionAndGroupRefused,
};

// Whether a title write to a terminal other than standard error's can be
// bounded, and so made, in the run the case arranges.
bool titleBounded(Left left)
{
    switch (target().bound) {
    case Target::Bound::ProcessTimer:
        return left != Left::NoTimer && left != Left::TimerSignalPending;
    case Target::Bound::IntervalTimer:
        return left != Left::AlarmDue && left != Left::TimerSignalPending;
    case Target::Bound::None:
        return false;
    }
    return false;
}

struct Lag {
    size_t room;
    Stream err;
    std::chrono::milliseconds lag;
    Stall stall = Stall::BeforeStart;
    bool loaded = false;
    Left left = Left::Nothing;
};

// The bound, as the program has it (src/posix/bounded_write.h), and lags
// early, late and past it.
constexpr std::chrono::milliseconds titleBound{ERRNOTE_WRITE_BOUND_MS};
constexpr std::chrono::milliseconds soonInTheBound = titleBound / 4;
constexpr std::chrono::milliseconds lateInTheBound = titleBound * 3 / 4;
constexpr std::chrono::milliseconds pastTheBound = titleBound + std::chrono::milliseconds(100);

const NotUnder pendingAtExec = {nullptr, nullptr, nullptr,
                                "qemu-user does not hand a signal pending at exec on to the "
                                "program it runs"};
const NotUnder devicesUntold = {nullptr, nullptr, nullptr,
                                "qemu-user lacks TIOCGDEV: with both questions refused, the "
                                "devices cannot tell the terminal, as on systems other than Linux"};

std::string errName(Stream err)
{
    switch (err) {
    case S::Terminal:
        return "";
    case S::Closed:
        return "StderrClosed";
    case S::TerminalMaster:
        return "StderrOnMaster";
    case S::TerminalNonBlocking:
        return "StderrNonBlocking";
    case S::Null:
        return "StderrOnNull";
    default:
        return "StderrElsewhere";
    }
}

std::string stallName(Stall stall)
{
    switch (stall) {
    case Stall::BeforeStart:
        return "";
    case Stall::AfterCheck:
        return "StallsAfterCheck";
    case Stall::AfterCheckHeldPastTheBound:
        return "HeldPastTheBound";
    case Stall::AfterCheckStoppedWhileWaiting:
        return "StoppedWhileWaitingAfterCheck";
    case Stall::StoppedWhileWaiting:
        return "StoppedWhileWaiting";
    }
    return "";
}

std::string lagName(std::chrono::milliseconds lag)
{
    if (lag == untilTheRunEnds)
        return "NeverRead";
    if (lag == lateInTheBound)
        return "LateInTheBound";
    return lag == soonInTheBound ? "" : "Lag" + std::to_string(lag.count()) + "ms";
}

std::string leftName(Left left)
{
    switch (left) {
    case Left::Nothing:
        return "";
    case Left::AllClosed:
        return "AllClosed";
    case Left::TimerSignalBlocked:
        return "TimerSignalBlocked";
    case Left::TimerSignalPending:
        return "TimerSignalPending";
    case Left::SessionRefused:
        return "SessionRefused";
    case Left::SessionAnswerEmpty:
        return "SessionAnswerEmpty";
    case Left::SessionAndGroupRefused:
        return "SessionAndGroupRefused";
    case Left::NoTimer:
        return "NoTimer";
    case Left::AlarmDue:
        return "AlarmDue";
    }
    return "";
}

std::string nameOf(const Lag &c)
{
    return "Room" + std::to_string(c.room) + errName(c.err) + lagName(c.lag) + stallName(c.stall) +
           (c.loaded ? "Loaded" : "") + leftName(c.left);
}

void PrintTo(const Lag &c, std::ostream *os)
{
    *os << nameOf(c);
}

// Room enough that any terminal takes the title at once.
constexpr size_t roomy = 4096;

class LaggingTerminal : public testing::TestWithParam<Lag> {};

TEST_P(LaggingTerminal, KeepsTheTitleBoundAndTheLineWhole)
{
    using namespace std::chrono_literals;
    const Lag &c = GetParam();
    if (target().wine && c.err != S::Terminal && c.err != S::Capture)
        GTEST_SKIP() << "under Wine, closed descriptors are taken by Wine's server connection, "
                        "and a Windows console has no master side";
    if (target().wine && c.stall != Stall::BeforeStart)
        GTEST_SKIP() << "the run is held at a POSIX program's check for room, which a Windows "
                        "program does not make";
    if (target().wine && c.left != Left::Nothing)
        GTEST_SKIP() << "closed descriptors, signal masks, limits and sandboxes are a POSIX "
                        "parent's";
    if (const char *why = c.err == S::Closed ? target().cannotRun(stderrClosed) : nullptr)
        GTEST_SKIP() << why;
    if (const char *why =
            target().cannotRun(c.left == Left::TimerSignalPending       ? pendingAtExec
                               : c.left == Left::SessionAndGroupRefused ? devicesUntold
                                                                        : NotUnder{}))
        GTEST_SKIP() << why;
    Arrangement arrangement{{}, S::Null, S::Capture, c.err, T::Lagging, c.room};
    if (c.left == Left::AllClosed)
        arrangement.in = arrangement.out = S::Closed;
    arrangement.timerSignalBlocked =
        c.left == Left::TimerSignalBlocked || c.left == Left::TimerSignalPending;
    arrangement.timerSignalPending = c.left == Left::TimerSignalPending;
    if (c.left == Left::SessionRefused)
        arrangement.sandbox = Sandbox::SessionRefused;
    if (c.left == Left::SessionAnswerEmpty)
        arrangement.sandbox = Sandbox::SessionAnswerEmpty;
    if (c.left == Left::SessionAndGroupRefused)
        arrangement.sandbox = Sandbox::SessionAndGroupRefused;
    if (c.left == Left::NoTimer)
        arrangement.pendingSignalsLimit = 0;
    arrangement.alarmDue = c.left == Left::AlarmDue;
    arrangement.terminalLag = c.lag;
    arrangement.fillsAfterCheck =
        c.stall != Stall::BeforeStart && c.stall != Stall::StoppedWhileWaiting;
    if (c.stall == Stall::AfterCheckHeldPastTheBound)
        arrangement.heldAfterTimer = titleBound + 100ms;
    arrangement.stoppedWhileWaiting =
        c.stall == Stall::AfterCheckStoppedWhileWaiting || c.stall == Stall::StoppedWhileWaiting;
    std::optional<CpuHog> hog;
    if (c.loaded)
        hog.emplace();
    const Outcome outcome = runCase(arrangement);
    hog.reset();
    ASSERT_TRUE(outcome.finished && outcome.exited && outcome.status == 0) << outcome.describe();
    EXPECT_EQ(outcome.out, "");
    const std::string line = lineText + "\n";
    if (c.err == S::Capture) {
        EXPECT_EQ(outcome.err, lineText + target().lineEnd());
    }
    if (c.err == S::TerminalMaster) {
        EXPECT_EQ(outcome.err, line) << "the line, as the master side got it";
    }
    // A non-blocking description of the terminal is given up for a blocking
    // one of the program's own, so the line waits there too.
    const bool lineWaits = c.err == S::Terminal || c.err == S::TerminalNonBlocking;
    if (lineWaits && c.room < line.size()) {
        EXPECT_TRUE(outcome.terminalWaitedFor)
            << "the line cannot fit, yet no run was seen waiting for the terminal";
    }
    const bool bounded = target().wine || titleBounded(c.left);
    if ((c.stall == Stall::AfterCheck || c.stall == Stall::AfterCheckStoppedWhileWaiting) &&
        bounded) {
        EXPECT_TRUE(outcome.terminalWaitedFor)
            << "the title cannot fit, yet no run was seen waiting for the terminal";
    }

    const AfterFiller seen = afterFiller(outcome);
    const auto shown = [&] {
        return testing::PrintToString(
            outcome.terminal.substr(std::min(outcome.terminalFilled, outcome.terminal.size())));
    };
    EXPECT_LE(seen.titles, 1);
    // What a terminal that stalled after the check has of the title when it
    // is read: all of it, or, once it is cut short, the part it took.
    const std::string part = titleSequence.substr(0, std::min(c.room, titleSequence.size()));
    if (lineWaits) {
        EXPECT_EQ(seen.rest, line) << "after the earlier output: " << shown();
        EXPECT_EQ(seen.titles, 1) << "the title waits with the line and goes whole before it";
    } else if (!bounded) {
        EXPECT_EQ(seen.rest, "") << "with nothing to bound it, the title was written: " << shown();
        EXPECT_EQ(seen.titles, 0);
    } else if (c.stall == Stall::BeforeStart ||
               (c.stall == Stall::AfterCheck && c.lag < titleBound)) {
        EXPECT_EQ(seen.rest, "") << "after the earlier output: " << shown();
        if (c.stall != Stall::BeforeStart) {
            EXPECT_EQ(seen.titles, 1) << "read within the bound, the title goes whole";
        }
    } else if (c.stall == Stall::AfterCheckHeldPastTheBound) {
        // The time was up before the write: it does not start. Under a
        // launcher that delivers the timer's signal only once the write has
        // begun (valgrind), it is cut short at once instead.
        if (target().command.size() == 1) {
            EXPECT_EQ(seen.rest, "") << "a write started after the time was up";
        } else {
            EXPECT_TRUE(seen.rest == "" || seen.rest == part)
                << "after the earlier output: " << shown();
        }
    } else {
        // Read past the bound, or stopped in the middle: cut short, and
        // never resumed.
        EXPECT_EQ(seen.rest, part) << "after the earlier output: " << shown();
    }
    // Under Wine, only a console bound to the terminal sets a title there.
    if (c.room >= roomy && (lineWaits || (bounded && !target().wine))) {
        EXPECT_EQ(seen.titles, 1) << "a terminal with room takes the title";
    }
}

std::vector<Lag> lags()
{
    // Rooms that take part of the title sequence, and not all of it,
    // whatever the title: a few bytes, and all but two.
    const size_t aFewBytes = std::min<size_t>(5, titleSequence.size() - 3);
    const size_t allButTwo = titleSequence.size() - 2;
    std::vector<Lag> all;
    // Stalled before the start: room for none of the title, for each part
    // of it, and for all of it.
    for (size_t room = 0; room <= titleSequence.size() + 1; ++room)
        all.push_back({room, S::Terminal, soonInTheBound});
    all.push_back({roomy, S::Terminal, soonInTheBound});
    const size_t someRooms[] = {0, 2, 5, 8, 11, 14, 17, roomy};
    for (const size_t room : someRooms) {
        all.push_back({room, S::Capture, soonInTheBound});
        all.push_back({room, S::Terminal, pastTheBound});
        all.push_back({room, S::Capture, pastTheBound});
    }
    for (const size_t room : {size_t{0}, size_t{2}, size_t{11}, size_t{17}, roomy}) {
        all.push_back({room, S::Terminal, pastTheBound, Stall::BeforeStart, true});
        all.push_back({room, S::Capture, pastTheBound, Stall::BeforeStart, true});
    }

    // Stalled after the check: the write itself meets the full terminal,
    // which takes the title early or late within the bound, past it, or
    // never. (With standard error on the terminal, there is no check.)
    for (const size_t room : {size_t{0}, aFewBytes, allButTwo}) {
        for (const auto lag : {soonInTheBound, lateInTheBound, pastTheBound})
            all.push_back({room, S::Capture, lag, Stall::AfterCheck});
        all.push_back({room, S::Capture, untilTheRunEnds, Stall::AfterCheck});
    }
    // Standard error that is not the terminal the title waits for, though
    // other questions would say it is.
    for (const Stream err : {S::Closed, S::TerminalMaster})
        all.push_back({aFewBytes, err, untilTheRunEnds, Stall::AfterCheck});
    // The terminal in non-blocking mode, as another program may leave it:
    // the line waits for room rather than be lost, and the title with it.
    all.push_back({0, S::TerminalNonBlocking, pastTheBound});
    all.push_back({aFewBytes, S::TerminalNonBlocking, pastTheBound});
    all.push_back({aFewBytes, S::Capture, untilTheRunEnds, Stall::AfterCheckHeldPastTheBound});
    // What a parent left: the title is still bounded, or not written.
    all.push_back(
        {aFewBytes, S::Closed, untilTheRunEnds, Stall::AfterCheck, false, Left::AllClosed});
    all.push_back({aFewBytes, S::Capture, untilTheRunEnds, Stall::AfterCheck, false,
                   Left::TimerSignalBlocked});
    all.push_back(
        {aFewBytes, S::Capture, untilTheRunEnds, Stall::AfterCheck, false, Left::NoTimer});
    all.push_back({roomy, S::Capture, soonInTheBound, Stall::BeforeStart, false, Left::NoTimer});
    all.push_back({roomy, S::Capture, soonInTheBound, Stall::BeforeStart, false, Left::AlarmDue});
    all.push_back({roomy, S::Terminal, soonInTheBound, Stall::BeforeStart, false, Left::AlarmDue});
    // The timer's signal pending from the parent: no title is written, and
    // the run is never held up by the terminal nor ended by the signal.
    all.push_back({aFewBytes, S::Capture, untilTheRunEnds, Stall::AfterCheck, false,
                   Left::TimerSignalPending});
    all.push_back(
        {roomy, S::Capture, soonInTheBound, Stall::BeforeStart, false, Left::TimerSignalPending});
    // The terminal's answer to whose it is refused or empty: its foreground
    // group, or, that refused too, the devices tell standard error's
    // terminal from another device.
    for (const Left left :
         {Left::SessionRefused, Left::SessionAnswerEmpty, Left::SessionAndGroupRefused}) {
        all.push_back({aFewBytes, S::Terminal, pastTheBound, Stall::BeforeStart, false, left});
        all.push_back({aFewBytes, S::Null, untilTheRunEnds, Stall::AfterCheck, false, left});
    }
    all.push_back({aFewBytes, S::Capture, soonInTheBound, Stall::AfterCheckStoppedWhileWaiting});
    all.push_back({aFewBytes, S::Terminal, soonInTheBound, Stall::StoppedWhileWaiting});
    all.push_back({aFewBytes, S::Capture, pastTheBound, Stall::AfterCheck, true});
    all.push_back({aFewBytes, S::Terminal, pastTheBound, Stall::BeforeStart, true});
    return all;
}

INSTANTIATE_TEST_SUITE_P(, LaggingTerminal, testing::ValuesIn(lags()),
                         [](const auto &info) { return nameOf(info.param); });

// Two runs in one session on a busy terminal, as `make -j` starts them: A
// with standard error elsewhere, B, 20 ms later, with standard error on the
// terminal, read halfway into A's bound. Neither's output may land inside
// the other's: after the earlier output the terminal holds whole titles and
// B's whole line, and nothing else.
class SharedBusyTerminal : public testing::TestWithParam<size_t> {};

TEST_P(SharedBusyTerminal, GetsWholeTitlesAndTheWholeLine)
{
    using namespace std::chrono_literals;
    Arrangement a{{}, S::Null, S::Capture, S::Capture, T::Lagging, GetParam()};
    a.terminalLag = titleBound / 2;
    Arrangement b = a;
    b.err = S::Terminal;
    const std::vector<Outcome> outcomes =
        runInOneSession(programCommand(), {a, b}, 20ms, target().deadline);
    for (const Outcome &outcome : outcomes) {
        ASSERT_TRUE(outcome.finished && outcome.exited && outcome.status == 0)
            << outcome.describe();
        EXPECT_EQ(outcome.out, "");
    }
    EXPECT_EQ(outcomes[0].err, lineText + target().lineEnd());
    EXPECT_TRUE(outcomes[1].terminalWaitedFor) << "B's line cannot fit, yet B never waited";
    const AfterFiller seen = afterFiller(outcomes[1]);
    EXPECT_EQ(seen.rest, lineText + "\n")
        << "as sent: "
        << testing::PrintToString(outcomes[1].terminal.substr(
               std::min(outcomes[1].terminalFilled, outcomes[1].terminal.size())));
    EXPECT_GE(seen.titles, 1) << "B's title waits with its line";
    EXPECT_LE(seen.titles, 2);
}

INSTANTIATE_TEST_SUITE_P(, SharedBusyTerminal, testing::Values(2, 5, 8, 11, 14, 17),
                         [](const auto &info) { return "Room" + std::to_string(info.param); });

// Runs on a terminal that another program writes to all the while, as a
// build's output streams by, with standard error on that terminal: each run
// sets the title, whole, before its whole line, however busy the terminal.
TEST(BusyTerminal, GetsEveryTitleBeforeItsLine)
{
    using namespace std::chrono_literals;
    if (target().wine)
        GTEST_SKIP() << "a Windows console repaints what it is given; SharedBusyTerminal shows "
                        "whole titles and lines there";
    // Fewer runs where each starts a launcher (valgrind) of its own.
    const size_t count = target().command.size() == 1 ? 20 : 4;
    Arrangement each{{}, S::Null, S::Capture, S::Terminal, T::Foreground};
    each.busyWriter = true;
    const std::vector<Outcome> outcomes = runInOneSession(
        programCommand(), std::vector<Arrangement>(count, each), 10ms, target().deadline * 2);
    for (const Outcome &outcome : outcomes)
        ASSERT_TRUE(outcome.finished && outcome.exited && outcome.status == 0)
            << outcome.describe();
    std::string shown = outcomes[0].terminal;
    shown.erase(std::remove(shown.begin(), shown.end(), busyWriterByte), shown.end());
    // Runs may overlap: whole titles and lines in any order, but never a
    // line before its title, so never more lines than titles so far.
    const std::string line = lineText + "\n";
    size_t titles = 0;
    size_t lines = 0;
    std::string rest;
    for (size_t at = 0; at < shown.size();) {
        if (shown.compare(at, titleSequence.size(), titleSequence) == 0) {
            ++titles;
            at += titleSequence.size();
        } else if (shown.compare(at, line.size(), line) == 0) {
            ++lines;
            at += line.size();
            EXPECT_LE(lines, titles) << "a line before its title";
        } else {
            rest += shown[at++];
        }
    }
    EXPECT_EQ(titles, count) << "the terminal without the other program's output: "
                             << testing::PrintToString(shown);
    EXPECT_EQ(lines, count);
    EXPECT_EQ(rest, "") << "bytes that are not whole titles or lines";
}

// Standard error on a pipe or terminal that has no room and is read, or
// resumed, only 500 ms into the run: left blocking, or non-blocking by
// another program on the same description, the line waits for room and
// arrives whole, as the same user, another user than the owner of the pipe
// and the terminal, without /proc, and with the three standard streams all
// the open files it may have, or one more, which the terminal takes once
// standard error's own description is on 2, or none at all (`ulimit -n
// 0`), under which poll is refused too; or in the shell's foreground
// group, beside the shell, as the last command of a pipeline is. A timer
// the title armed is gone by the time the line waits. Waiting, the run
// sleeps: it uses a processor for far less than the 500 ms.
enum class Cause {
    SameUser,
    OtherUser,
    NoProc,
    ThreeOpenFiles,
    FourOpenFiles,
    NoOpenFiles,
    NotGroupLeader
};

// Whether a line is typed on the terminal while the run waits for it.
enum class Typed { Nothing, WhileWaiting };

struct Waiting {
    const char *name;
    Stream err;
    Terminal terminal;
    Cause cause;
    OnTerminal onTerminal;
    Typed typed = Typed::Nothing;
};

// The most processor time a run that waits 500 ms may use. A launcher's
// own start costs more than that: the bound holds only for the program
// on its own.
constexpr std::chrono::milliseconds waitingProcessorTime{100};
const NotUnder launcherProcessorTime = {nullptr, "valgrind's own start", nullptr,
                                        "qemu-user's own start"};

void PrintTo(const Waiting &c, std::ostream *os)
{
    *os << c.name;
}

class WaitingStandardError : public testing::TestWithParam<Waiting> {};

TEST_P(WaitingStandardError, GetsTheLineWhole)
{
    using namespace std::chrono_literals;
    const Waiting &c = GetParam();
    if (target().wine)
        GTEST_SKIP() << "a POSIX parent's pipes, terminals, users and limits";
    const long openFiles = c.cause == Cause::ThreeOpenFiles  ? 3
                           : c.cause == Cause::FourOpenFiles ? 4
                           : c.cause == Cause::NoOpenFiles   ? 0
                                                             : -1;
    if (const char *why =
            openFiles == 4   ? target().cannotRun(openFilesLimited)
            : openFiles >= 0 ? target().cannotRun(threeOpenFiles)
            : c.cause == Cause::OtherUser || c.cause == Cause::NoProc
                ? target().cannotRun(onlyAlone("a launcher would run as that user, without /proc, "
                                               "too"))
                : nullptr)
        GTEST_SKIP() << why;
    Arrangement arrangement{{}, S::Null, S::Capture, c.err, c.terminal};
    arrangement.resumeAfter = 500ms;
    arrangement.otherUser = c.cause == Cause::OtherUser;
    arrangement.noProc = c.cause == Cause::NoProc;
    arrangement.openFilesLimit = openFiles;
    arrangement.notGroupLeader = c.cause == Cause::NotGroupLeader;
    arrangement.typedWhileWaiting = c.typed == Typed::WhileWaiting;
    Outcome outcome;
    try {
        outcome = runCase(arrangement);
    } catch (const Unsupported &unsupported) {
        GTEST_SKIP() << unsupported.what();
    }
    ASSERT_TRUE(outcome.finished && outcome.exited && outcome.status == 0) << outcome.describe();
    EXPECT_EQ(outcome.out, "");
    if (c.typed == Typed::WhileWaiting) {
        EXPECT_TRUE(outcome.typed) << "the run was never seen waiting for the terminal";
    }
    if (!target().cannotRun(launcherProcessorTime)) {
        EXPECT_LT(outcome.processorTime, waitingProcessorTime)
            << "the run kept a processor busy while it waited: " << outcome.processorTime.count()
            << " us";
    }
    const std::string line = lineText + "\n";
    if (c.err == S::FullPipe || c.err == S::FullPipeNonBlocking) {
        EXPECT_GT(outcome.errFilled, 0u);
        EXPECT_EQ(outcome.err, std::string(outcome.errFilled, '.') + line)
            << "the pipe's filler, then the line";
    }
    const bool lineOnTerminal =
        c.err == S::Terminal || c.err == S::TerminalNonBlocking || c.err == S::TerminalSignalDriven;
    // A title that does not wait with the line is set only where the write can be bounded.
    const bool titled =
        c.onTerminal != O::Nothing && (lineOnTerminal || titleBounded(Left::Nothing));
    const std::string title = titled ? titleSequence : "";
    EXPECT_EQ(outcome.terminal, title + (lineOnTerminal ? line : ""));
}

const Waiting waitings[] = {
    // Blocking: the title's timer must not outlive the title, or its
    // signal ends the run while the line waits.
    {"FullPipe", S::FullPipe, T::Foreground, Cause::SameUser, O::Title},
    {"NonBlockingFullPipe", S::FullPipeNonBlocking, T::Foreground, Cause::SameUser, O::Title},
    {"NonBlockingFullPipeOtherUser", S::FullPipeNonBlocking, T::Foreground, Cause::OtherUser,
     O::Title},
    {"NonBlockingFullPipeNoProc", S::FullPipeNonBlocking, T::Foreground, Cause::NoProc, O::Title},
    // No descriptor is left for the terminal: no title.
    {"NonBlockingFullPipeOpenFilesLimit3", S::FullPipeNonBlocking, T::Foreground,
     Cause::ThreeOpenFiles, O::Nothing},
    {"NonBlockingFullPipeOpenFilesLimit4", S::FullPipeNonBlocking, T::Foreground,
     Cause::FourOpenFiles, O::Title},
    {"NonBlockingFullPipeOpenFilesLimit0", S::FullPipeNonBlocking, T::Foreground,
     Cause::NoOpenFiles, O::Nothing},
    {"NonBlockingSuspendedTerminal", S::TerminalNonBlocking, T::Suspended, Cause::SameUser,
     O::TitleThenLine},
    {"NonBlockingSuspendedTerminalOtherUser", S::TerminalNonBlocking, T::Suspended,
     Cause::OtherUser, O::TitleThenLine},
    {"NonBlockingSuspendedTerminalNoProc", S::TerminalNonBlocking, T::Suspended, Cause::NoProc,
     O::TitleThenLine},
    {"NonBlockingSuspendedTerminalOpenFilesLimit3", S::TerminalNonBlocking, T::Suspended,
     Cause::ThreeOpenFiles, O::Nothing},
    {"NonBlockingSuspendedTerminalOpenFilesLimit4", S::TerminalNonBlocking, T::Suspended,
     Cause::FourOpenFiles, O::TitleThenLine},
    {"NonBlockingSuspendedTerminalOpenFilesLimit0", S::TerminalNonBlocking, T::Suspended,
     Cause::NoOpenFiles, O::Nothing},
    // Signal-driven too, as a program that read its input so leaves it, and
    // a line typed while the run waits: the terminal would signal each line
    // typed to the run's foreground group, whose default for it is to die.
    // The shell beside the run, in that group, must live on too.
    {"SignalDrivenSuspendedTerminal", S::TerminalSignalDriven, T::Suspended, Cause::SameUser,
     O::TitleThenLine, Typed::WhileWaiting},
    {"SignalDrivenSuspendedTerminalNotGroupLeader", S::TerminalSignalDriven, T::Suspended,
     Cause::NotGroupLeader, O::TitleThenLine, Typed::WhileWaiting},
};

INSTANTIATE_TEST_SUITE_P(, WaitingStandardError, testing::ValuesIn(waitings),
                         [](const auto &info) { return std::string(info.param.name); });

// Many runs at once on one standard error, as under `make -j` or `xargs -P`
// logging to one pipe or file: every line arrives whole.
class SharedStandardError : public testing::TestWithParam<Stream> {};

TEST_P(SharedStandardError, GetsOnlyWholeLines)
{
    // Fewer runs where each starts a launcher (Wine, valgrind) of its own.
    const int runs = target().command.size() == 1 ? 200 : 12;
    const SharedOutcome outcome =
        runTogether(target().command, runs, GetParam(), std::max(target().deadline, 30000ms));
    ASSERT_EQ(outcome.started, runs);
    EXPECT_EQ(outcome.succeeded, runs);
    const std::string line = lineText + target().lineEnd();
    int whole = 0;
    std::string firstBroken;
    for (size_t at = 0; at < outcome.err.size();) {
        const size_t end = outcome.err.find('\n', at);
        const std::string got =
            outcome.err.substr(at, end == std::string::npos ? end : end + 1 - at);
        if (got == line)
            ++whole;
        else if (firstBroken.empty())
            firstBroken = got;
        at += got.size();
    }
    EXPECT_EQ(whole, runs) << "first broken line: " << testing::PrintToString(firstBroken);
    EXPECT_EQ(outcome.err.size(), line.size() * static_cast<size_t>(runs));
}

INSTANTIATE_TEST_SUITE_P(, SharedStandardError, testing::Values(S::Capture, S::AppendFile),
                         [](const auto &info) {
                             return std::string(info.param == S::Capture ? "Pipe" : "AppendFile");
                         });

// Arguments are ignored: any number and content leave title, line and status
// as they are without arguments.
struct ArgumentRow {
    const char *name;
    std::vector<std::string> args;
};

void PrintTo(const ArgumentRow &row, std::ostream *os)
{
    *os << row.name;
}

class Arguments : public testing::TestWithParam<ArgumentRow> {};

TEST_P(Arguments, AreIgnored)
{
    const Case c{
        "", {GetParam().args, S::Null, S::Terminal, S::Capture, T::Foreground}, O::Title, O::Title};
    expectTheReport(c, runCase(c.arrangement));
}

const ArgumentRow argumentRows[] = {
    {"Help", {"--help"}},
    {"VersionAndOthers", {"--version", "-h", "/?"}},
    {"Empty", {""}},
    {"TextQuotesUtf8AndInvalidUtf8", {"Unable to read", "\"quoted\"", "\xc3\xa9t\xc3\xa9", "\xff"}},
    {"FiveHundred", std::vector<std::string>(500, "x")},
};

INSTANTIATE_TEST_SUITE_P(, Arguments, testing::ValuesIn(argumentRows),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
} // namespace errnote_test
