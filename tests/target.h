// The program under test, as given on the suite's command line.
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace errnote_test {

struct Target {
    std::vector<std::string> command; // a launcher, if any, then the program
    std::string lineEnd = "\n";       // what the program's newline becomes on its stderr
    std::chrono::milliseconds deadline{10000};
};

const Target &target();

} // namespace errnote_test
