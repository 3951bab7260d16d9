// Where there is no Windows console API, errnote's one console call is met by
// a layer of its own that acts on the controlling terminal. Linking the layer
// also makes a write to a pipe whose reader has gone fail, as it does on a
// Windows console, rather than kill the process with SIGPIPE.
#pragma once

// Sets the title of the controlling terminal to the zero-terminated `title`.
// Returns whether the whole title reached the terminal; without a controlling
// terminal it does nothing and returns false. Never blocks, never lets the
// process be stopped, and leaves no descriptor open.
bool SetConsoleTitleA(const char *title) noexcept;
