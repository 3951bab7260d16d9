// SPDX-FileCopyrightText: 2026 The errnote developers
// SPDX-License-Identifier: MIT
// A user namespace of the calling process's own, in which it is root, with
// a mount namespace: for the layer's cases that mount what a user may not.
#pragma once

#include <string>

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

namespace errnote_test {

inline bool writeProcFile(const char *path, const std::string &text)
{
    const int fd = open(path, O_WRONLY);
    const bool done =
        fd >= 0 && write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    if (fd >= 0)
        close(fd);
    return done;
}

// False where this machine makes no such namespace.
inline bool rootInOwnNamespace()
{
    const unsigned uid = getuid(), gid = getgid();
    if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
        return false;
    writeProcFile("/proc/self/setgroups", "deny");
    return writeProcFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") &&
           writeProcFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1");
}

} // namespace errnote_test
