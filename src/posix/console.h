// SPDX-FileCopyrightText: 2026 The errnote developers
// SPDX-License-Identifier: MIT
// Where there is no Windows console API, errnote's one console call is met by
// a layer of its own that acts on the controlling terminal.
#pragma once

// Sets the title of the controlling terminal to the zero-terminated `title`
// with one write of the whole xterm title sequence, which no other writer's
// output can get inside. Returns whether the whole sequence went; without a
// controlling terminal it does nothing and returns false. It never lets the
// process be stopped and leaves no descriptor open.
//
// It sends nothing, and does not wait, to a terminal that has no room
// (output suspended, buffer full) or to a background job's terminal set to
// `tostop`. Otherwise, when standard error is that same terminal, it waits
// as long as the line written next would; when standard error is elsewhere,
// it waits at most 200 ms, and a terminal stalled that long part-way through
// the sequence is left with the part it took.
bool SetConsoleTitleA(const char *title) noexcept;
