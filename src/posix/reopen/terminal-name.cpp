// SPDX-FileCopyrightText: 2026 The errnote developers
// SPDX-License-Identifier: MIT
// Where /dev/fd/N only duplicates the descriptor, a terminal is opened
// again by its own name; an unnamed pipe cannot be.
#include "reopen.h"

#include <unistd.h>

bool nameToOpenAgain(int fd, char *path, size_t size) noexcept
{
    return isatty(fd) && ttyname_r(fd, path, size) == 0;
}
