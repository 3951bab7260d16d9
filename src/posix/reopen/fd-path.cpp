// SPDX-FileCopyrightText: 2026 The errnote developers
// SPDX-License-Identifier: MIT
// On Linux, /dev/fd/N is a link to the file itself, pipes included:
// opening it opens that file anew.
#include "reopen.h"

#include <cstdio>

bool nameToOpenAgain(int fd, char *path, size_t size) noexcept
{
    const int length = std::snprintf(path, size, "/dev/fd/%d", fd);
    return length > 0 && static_cast<size_t>(length) < size;
}
