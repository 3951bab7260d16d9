// SPDX-FileCopyrightText: 2026 The errnote developers
// SPDX-License-Identifier: MIT
#include "terminal.h"

#include <cerrno>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// The terminal device a descriptor is on. One opened through /dev/tty is on
// /dev/tty itself as far as fstat can tell, whichever terminal that is;
// Linux says which (TIOCGDEV). Elsewhere it stays /dev/tty, which matches
// only another descriptor opened the same way.
dev_t terminalDevice(int fd, const struct stat &file, const struct stat &controlling) noexcept
{
#ifdef TIOCGDEV
    unsigned int device = 0;
    if (file.st_rdev == controlling.st_rdev && ioctl(fd, TIOCGDEV, &device) == 0)
        return static_cast<dev_t>(device);
#else
    (void)fd;
    (void)controlling;
#endif
    return file.st_rdev;
}

} // namespace

// The terminal itself says whether it is this process's controlling
// terminal: asked whose it is (TIOCGSID), it names a session, and asked for
// its foreground group, it answers only a process it is the controlling
// terminal of. A terminal of another session, or of another devpts
// instance that happens to have the same number, answers for none. Where
// the first question is refused, as some sandboxes refuse it, or answered
// with what cannot be a session, as qemu-user takes the call and fills
// nothing in, the second decides; where both are, the devices.
bool onControllingTerminal(int fd, int controlling) noexcept
{
    struct stat file {};
    struct stat opened {};
    if (fstat(fd, &file) != 0 || !S_ISCHR(file.st_mode) || fstat(controlling, &opened) != 0 ||
        isMasterSide(fd))
        return false;
#ifdef TIOCGSID
    pid_t session = 0;
    const int asked = ioctl(fd, TIOCGSID, &session);
    if (asked == 0 && session > 0)
        return session == getsid(0);
    if (asked != 0 && errno == ENOTTY)
        return false; // a terminal, but no one's controlling terminal here
#endif
    const pid_t group = tcgetpgrp(fd);
    if (group > 0)
        return true;
    if (group < 0 && errno == ENOTTY)
        return false;
    return terminalDevice(fd, file, opened) == terminalDevice(controlling, opened, opened);
}
