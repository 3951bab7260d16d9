// SPDX-FileCopyrightText: 2026 The errnote developers
// SPDX-License-Identifier: MIT
/* The least a Windows console program can do to set the same title and
 * report the same line: one SetConsoleTitleA, one WriteFile. */
#include <windows.h>

int main(void)
{
    static const char line[] = "Error message : Unable to read....\r\n";
    DWORD written;
    SetConsoleTitleA("report.example");
    return !WriteFile(GetStdHandle(STD_ERROR_HANDLE), line, sizeof line - 1, &written, NULL);
}
