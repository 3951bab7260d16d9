// errnote: marks its console window, reports its one fixed error on standard
// error and exits with success. Arguments and input are ignored.
#include <iostream>

#include "console.h"

// Readies std::clog before main, whatever order static objects are built in.
static std::ios_base::Init streamInitialiser;

int main()
{
    SetConsoleTitleA("report.example");

    const char errorMessage[] = "Unable to read....";
    std::clog << "Error message : " << errorMessage << std::endl;
    return 0;
}
