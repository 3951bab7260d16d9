// SPDX-FileCopyrightText: 2026 The errnote developers
// SPDX-License-Identifier: MIT
// Where there is no Windows console API, errnote's one console call is met by
// a layer of its own that acts on the controlling terminal.
#pragma once

// Sets the title of the controlling terminal to the zero-terminated `title`
// with one write of the whole xterm title sequence, which no other writer's
// output can get inside. Returns whether the whole sequence went; without a
// controlling terminal it does nothing and returns false. It never lets the
// process be stopped, leaves no descriptor open, and holds the terminal on a
// descriptor above the standard three.
//
// It sends nothing, and does not wait, to a terminal that has no room
// (output suspended, buffer full) or to a background job's terminal set to
// `tostop`. Otherwise:
// - when standard error is that same terminal device, blocking, it waits as
//   long as the line written next would, and a write cut short by a stop
//   and continue is finished by another;
// - in every other case (elsewhere, closed, another terminal, a
//   pseudo-terminal's master side, non-blocking), it waits at most 200 ms
//   from just before the write. A write not started by then is not started;
//   one that the kernel enters later is cut short within a few milliseconds.
//   A write cut short is never resumed: the terminal keeps the part it took.
// Where the system cannot say which terminal /dev/tty is (no TIOCGDEV),
// standard error is that terminal only when it too was opened as /dev/tty.
bool SetConsoleTitleA(const char *title) noexcept;
