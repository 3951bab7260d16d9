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
// When it sends the title, and how long it may wait for the terminal, is
// stated once, for users and for this code alike, in the manual page
// (man/errnote.1.in, DESCRIPTION): never to a `tostop` background job's
// terminal; as long as the line would, room included, when standard error
// is that same terminal; otherwise never to a terminal with no room, and
// at most boundedWriteMs (bounded_write.h, which the manual and the suites
// take it from), a write cut short never resumed. tests/program_test.cpp
// and tests/console_test.cpp hold it to that.
bool SetConsoleTitleA(const char *title) noexcept;
