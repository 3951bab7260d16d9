// SPDX-FileCopyrightText: 2026 The errnote developers
// SPDX-License-Identifier: MIT
/* The least a program can do to report the same line: one write(2).
 * bench/run gives it the line, ERRNOTE_LINE. */
#include <unistd.h>

int main(void)
{
    static const char line[] = ERRNOTE_LINE "\n";
    return write(2, line, sizeof line - 1) == sizeof line - 1 ? 0 : 1;
}
