// On Windows the console title call is the system's own.
#pragma once

#include <windows.h>
