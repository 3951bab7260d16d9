// SPDX-FileCopyrightText: 2026 The errnote developers
// SPDX-License-Identifier: MIT
// The descriptors a process has open, for the layer's cases to compare
// before and after a call that must leave none behind.
#pragma once

#include <string>

#include <fcntl.h>

namespace errnote_test {

inline std::string openDescriptors()
{
    std::string list;
    for (int fd = 0; fd < 1024; ++fd)
        if (fcntl(fd, F_GETFD) != -1)
            list += std::to_string(fd) + " ";
    return list;
}

} // namespace errnote_test
