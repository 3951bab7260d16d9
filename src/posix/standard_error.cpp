// SPDX-FileCopyrightText: 2026 The errnote developers
// SPDX-License-Identifier: MIT
#include "standard_error.h"

#include "reopen.h"
#include "terminal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool sameFile(const struct stat &a, const struct stat &b) noexcept
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_rdev == b.st_rdev;
}

} // namespace

bool giveStandardErrorABlockingDescription() noexcept
{
    const int flags = fcntl(STDERR_FILENO, F_GETFL);
    if (flags < 0 || (flags & O_NONBLOCK) == 0)
        return false;
    struct stat shared {};
    if (fstat(STDERR_FILENO, &shared) != 0 ||
        !(S_ISFIFO(shared.st_mode) || isatty(STDERR_FILENO)) || isMasterSide(STDERR_FILENO))
        return false;
    // Opened non-blocking, so that a terminal line waiting for its carrier
    // cannot hold the open up; blocking once it is ours.
    char path[256];
    if (!nameToOpenAgain(STDERR_FILENO, path, sizeof path))
        return false;
    const int own = open(path, O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (own < 0)
        return false;
    struct stat reopened {};
    const int ownFlags = fcntl(own, F_GETFL);
    const bool done = fstat(own, &reopened) == 0 && sameFile(shared, reopened) && ownFlags >= 0 &&
                      fcntl(own, F_SETFL, ownFlags & ~O_NONBLOCK) == 0 &&
                      dup2(own, STDERR_FILENO) == STDERR_FILENO;
    close(own);
    return done;
}
