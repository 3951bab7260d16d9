// SPDX-FileCopyrightText: 2026 The errnote developers
// SPDX-License-Identifier: MIT
// A name by which a descriptor's file can be opened again as a new file
// description, where the system has one. The build links one of the files
// in reopen/: opening /dev/fd/N is dup(N) on most systems, and a new
// description only on Linux.
#pragma once

#include <cstddef>

// Writes into `path` a name that, opened, gives a new description of the
// file `fd` is on, and returns whether there is one. The caller checks that
// what it opened is that same file.
bool nameToOpenAgain(int fd, char *path, size_t size) noexcept;
