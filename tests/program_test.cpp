// Black-box cases: the program runs as a separate process, and every byte it
// leaves on its streams and its terminal is checked, with its exit status.
#include <gtest/gtest.h>

#include <ostream>

#include "process.h"
#include "target.h"

namespace errnote_test {
namespace {

const std::string titleSequence = "\033]0;report.example\a";

std::string errorLine()
{
    return "Error message : Unable to read...." + target().lineEnd;
}

// What should reach the controlling terminal, when there is one.
enum class OnTerminal { Nothing, Title, TitleThenLine };

struct Case {
    const char *name;
    Arrangement arrangement;
    OnTerminal onTerminal = OnTerminal::Nothing;
};

void PrintTo(const Case &c, std::ostream *os)
{
    *os << c.name;
}

bool carriesTheLine(Stream err)
{
    return err == Stream::Capture || err == Stream::File;
}

Outcome runCase(const Arrangement &arrangement)
{
    if (target().command.empty())
        throw std::runtime_error("no program given: pass -- [launcher ...] program");
    return run(target().command, arrangement, target().deadline);
}

void expectTheReport(const Arrangement &arrangement, const Outcome &outcome, OnTerminal onTerminal)
{
    ASSERT_TRUE(outcome.finished && outcome.exited && outcome.status == 0) << outcome.describe();
    EXPECT_EQ(outcome.out, "") << "nothing may go to standard output";
    if (carriesTheLine(arrangement.err)) {
        EXPECT_EQ(outcome.err, errorLine());
    }
    if (arrangement.terminal != Terminal::None) {
        const std::string expected = onTerminal == OnTerminal::Nothing ? ""
                                     : onTerminal == OnTerminal::Title
                                         ? titleSequence
                                         : titleSequence + errorLine();
        EXPECT_EQ(outcome.terminal, expected);
    }
}

class Streams : public testing::TestWithParam<Case> {};

TEST_P(Streams, ReportsTheErrorAndSucceeds)
{
    const Case &c = GetParam();
    expectTheReport(c.arrangement, runCase(c.arrangement), c.onTerminal);
}

using S = Stream;
using T = Terminal;

// Arrangement fields: args, in, out, err, terminal.
const Case streamCases[] = {
    {"Plain", {{}, S::Null, S::Capture, S::Capture}},
    {"StdinClosed", {{}, S::Closed, S::Capture, S::Capture}},
    // A pipe that never delivers anything nor ends: reading it would hang.
    {"StdinNeverEnds", {{}, S::Capture, S::Capture, S::Capture}},
    {"StdoutToFileStaysEmpty", {{}, S::Null, S::File, S::Capture}},
    {"StdoutClosed", {{}, S::Null, S::Closed, S::Capture}},
    {"StderrToFile", {{}, S::Null, S::Capture, S::File}},
    {"StderrClosed", {{}, S::Null, S::Capture, S::Closed}},
    // Without care this is death by SIGPIPE.
    {"StderrReaderGone", {{}, S::Null, S::Capture, S::BrokenPipe}},
    {"StderrDeviceFull", {{}, S::Null, S::Capture, S::Full}},
    {"AllClosed", {{}, S::Closed, S::Closed, S::Closed}},

    {"TerminalGetsTheTitle",
     {{}, S::Null, S::Capture, S::Capture, T::Foreground},
     OnTerminal::Title},
    {"TerminalTitleComesBeforeTheLine",
     {{}, S::Terminal, S::Terminal, S::Terminal, T::Foreground},
     OnTerminal::TitleThenLine},
    // The title opens a descriptor of its own; with stderr closed it takes
    // number 2, and the line must not follow it onto the terminal.
    {"TerminalStderrClosed",
     {{}, S::Terminal, S::Terminal, S::Closed, T::Foreground},
     OnTerminal::Title},
    {"TerminalAllClosed", {{}, S::Closed, S::Closed, S::Closed, T::Foreground}, OnTerminal::Title},
    {"TerminalStdoutToFile",
     {{}, S::Terminal, S::File, S::Terminal, T::Foreground},
     OnTerminal::TitleThenLine},
    // A background job on a `tostop` terminal is not stopped by the title.
    {"TerminalBackgroundJob",
     {{}, S::Null, S::Capture, S::Capture, T::Background},
     OnTerminal::Title},
    // Output suspended as by Ctrl-S: the title is dropped, nothing waits.
    {"TerminalSuspended", {{}, S::Null, S::Capture, S::Capture, T::Suspended}, OnTerminal::Nothing},
};

INSTANTIATE_TEST_SUITE_P(, Streams, testing::ValuesIn(streamCases),
                         [](const auto &info) { return std::string(info.param.name); });

// Arguments are ignored: any number and content leave title, line and status
// as they are without arguments.
class Arguments : public testing::TestWithParam<std::vector<std::string>> {};

TEST_P(Arguments, AreIgnored)
{
    Arrangement arrangement{GetParam(), S::Null, S::Capture, S::Capture, T::Foreground};
    expectTheReport(arrangement, runCase(arrangement), OnTerminal::Title);
}

INSTANTIATE_TEST_SUITE_P(, Arguments,
                         testing::Values(std::vector<std::string>{"--help"},
                                         std::vector<std::string>{"--version", "-h", "/?"},
                                         std::vector<std::string>{""},
                                         std::vector<std::string>{"Unable to read", "\"quoted\"",
                                                                  "\xc3\xa9t\xc3\xa9", "\xff"},
                                         std::vector<std::string>(500, "x")));

} // namespace
} // namespace errnote_test
