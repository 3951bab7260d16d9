// SPDX-FileCopyrightText: 2026 The errnote developers
// SPDX-License-Identifier: MIT
// Standard error in non-blocking mode, as another program on the same file
// description may have left it, would lose the line to EAGAIN whenever its
// terminal or pipe is full or suspended.
#pragma once

// How a terminal or pipe left non-blocking on standard error was made to
// keep the line.
enum class LineWaits {
    AsItIs,         // standard error is blocking, read-only, or neither a terminal nor a pipe
    OwnDescription, // opened again: descriptor 2 is a blocking description of its own
    ForRoom,        // std::clog waits for room whenever a write finds none
};

// Where standard error is a terminal (not a master side) or a pipe, open for
// writing and non-blocking, makes the line wait for room and go whole, as it
// would on a blocking standard error, leaving the shared description and its
// flags as they were for every other process. It opens the same terminal or
// pipe again, as a blocking description of this process's own on descriptor
// 2, with the shared one's flags that shape its writes (O_APPEND, O_DIRECT)
// but never signal-driven I/O (O_ASYNC); where that cannot be done
// (another user's pipe, no /proc, no free descriptor), it puts std::clog on
// a buffer that writes to descriptor 2 and waits for room whenever a write
// finds none. A pipe takes the line in one write that way too; a terminal
// with less room than the line may take it in two.
LineWaits makeTheLineWait() noexcept;
