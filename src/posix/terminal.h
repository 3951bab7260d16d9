// SPDX-FileCopyrightText: 2026 The errnote developers
// SPDX-License-Identifier: MIT
// What the POSIX layers ask of a terminal descriptor.
#pragma once

#include <sys/ioctl.h>

// Whether `fd` is a pseudo-terminal's master side: it answers some of its
// terminal's questions (the session, the foreground group) as if it were
// the terminal, and opened again by its name it is a new master of a new
// terminal. Only a master answers TIOCGPTN.
inline bool isMasterSide(int fd) noexcept
{
#ifdef TIOCGPTN
    unsigned int number = 0;
    return ioctl(fd, TIOCGPTN, &number) == 0;
#else
    (void)fd;
    return false;
#endif
}

// Whether `fd` is on this process's controlling terminal, which
// `controlling` is a descriptor of, opened through /dev/tty. A master side
// is never its terminal.
bool onControllingTerminal(int fd, int controlling) noexcept;
