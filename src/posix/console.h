// Where there is no Windows console API, errnote's one console call is met by
// a layer of its own that acts on the controlling terminal. Linking the layer
// also makes a write to a pipe whose reader has gone, or to a file at the
// size limit, fail as it would on Windows, rather than kill the process with
// SIGPIPE or SIGXFSZ.
#pragma once

// Sets the title of the controlling terminal to the zero-terminated `title`,
// sending the terminal the whole title sequence or none of it. Returns
// whether the whole title reached the terminal; without a controlling
// terminal it does nothing and returns false. It never lets the process be
// stopped and leaves no descriptor open. It does not wait for a terminal
// that takes nothing (output suspended, buffer full); once a terminal has
// taken part of the sequence, it waits at most 200 ms for room for the rest.
bool SetConsoleTitleA(const char *title) noexcept;
