// SPDX-FileCopyrightText: 2026 The errnote developers
// SPDX-License-Identifier: MIT
/* The least a Windows console program can do to set the same title and
 * report the same line: one SetConsoleTitleA, one WriteFile. bench/run
 * gives it the title and the line, ERRNOTE_TITLE and ERRNOTE_LINE. */
#include <windows.h>

int main(void)
{
    static const char line[] = ERRNOTE_LINE "\r\n";
    DWORD written;
    SetConsoleTitleA(ERRNOTE_TITLE);
    return !WriteFile(GetStdHandle(STD_ERROR_HANDLE), line, sizeof line - 1, &written, NULL);
}
