// SPDX-FileCopyrightText: 2026 The errnote developers
// SPDX-License-Identifier: MIT
// errnote_tests [gtest options] [--under=wine|valgrind|sanitizers|emulator]
//               [--deadline-ms=N] [--write-bound=process-timer|interval-timer|none]
//               -- [launcher ...] program
#include <gtest/gtest.h>

#include <cstring>
#include <iostream>

#include "target.h"

namespace errnote_test {
namespace {
// Written by main before the tests start and from then on read through target(), which gives const
// access; an option left out keeps the default that Target declares.
Target given;
}
const Target &target()
{
    return given;
}
} // namespace errnote_test

int main(int argc, char **argv)
{
    // This has to precede the loop below: it takes the gtest options it recognises out of argv and
    // lowers argc, and the loop refuses every option it does not know.
    testing::InitGoogleTest(&argc, argv);

    using errnote_test::given;
    int next = 1;
    for (; next < argc && std::strcmp(argv[next], "--") != 0; ++next) {
        const char *option = argv[next];
        using Under = errnote_test::Target::Under;
        if (std::strcmp(option, "--under=wine") == 0) {
            given.under = Under::Wine;
            given.wine = true;
        } else if (std::strcmp(option, "--under=valgrind") == 0) {
            given.under = Under::Valgrind;
        } else if (std::strcmp(option, "--under=sanitizers") == 0) {
            given.under = Under::Sanitizers;
        } else if (std::strcmp(option, "--under=emulator") == 0) {
            given.under = Under::Emulator;
        } else if (std::strncmp(option, "--deadline-ms=", 14) == 0) {
            // The prefix is 14 characters long, so "--deadline-ms=5000" leaves "5000" to convert.
            given.deadline = std::chrono::milliseconds(std::atol(option + 14));
        } else if (std::strcmp(option, "--write-bound=process-timer") == 0) {
            given.bound = errnote_test::Target::Bound::ProcessTimer;
        } else if (std::strcmp(option, "--write-bound=interval-timer") == 0) {
            given.bound = errnote_test::Target::Bound::IntervalTimer;
        } else if (std::strcmp(option, "--write-bound=none") == 0) {
            given.bound = errnote_test::Target::Bound::None;
        } else {
            std::cerr << argv[0] << ": unknown option " << option << '\n';
            // Distinct from the 0 or 1 that RUN_ALL_TESTS returns.
            return 2;
        }
    }
    // The increment steps over "--": with "--" at index 2, the command starts at argv[3]. Without
    // one, next is already argc and the command stays empty.
    for (++next; next < argc; ++next)
        given.command.emplace_back(argv[next]);
    return RUN_ALL_TESTS();
}
