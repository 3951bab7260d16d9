// errnote: marks its console window, reports its one fixed error on standard
// error and exits with success. Arguments and input are ignored.
#include <iostream>

#include "console.h"

// Readies std::clog before main, whatever order static objects are built in.
static std::ios_base::Init streamInitialiser;

int main()
{
    // Off C stdio, std::clog keeps the line in its own buffer until
    // std::endl, so it reaches standard error in one write, never cut by
    // another process's output on the same stream or sent to a console one
    // character at a time.
    std::ios_base::sync_with_stdio(false);

    SetConsoleTitleA("report.example");

    const char errorMessage[] = "Unable to read....";
    std::clog << "Error message : " << errorMessage << std::endl;
    return 0;
}
