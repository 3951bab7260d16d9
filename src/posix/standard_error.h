// SPDX-FileCopyrightText: 2026 The errnote developers
// SPDX-License-Identifier: MIT
// Standard error in non-blocking mode, as another program on the same file
// description may have left it, would lose the line to EAGAIN whenever its
// terminal or pipe is full or suspended.
#pragma once

// Where standard error is a terminal or a pipe in non-blocking mode, opens
// the same terminal or pipe again, as a blocking file description of this
// process's own, and puts it on descriptor 2: the line then waits for room,
// as it would on a blocking standard error. The shared description, and its
// flags, stay as they were for every other process. Returns whether it did;
// a socket, a pseudo-terminal's master side and what cannot be opened again
// are left as they are.
bool giveStandardErrorABlockingDescription() noexcept;
