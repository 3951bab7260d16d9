# shellcheck shell=bash
# SPDX-FileCopyrightText: 2026 The errnote developers
# SPDX-License-Identifier: MIT
# Sourced by the checks, for what each of them needs:
#   top           the project's top folder
#   scratch NAME  makes the scratch folder $work (errnote-NAME.XXXXXX under
#                 TMPDIR), removed when the check ends, however it ends
#   at_exit CMD   runs CMD when the check ends, before $work is removed
#   fail MESSAGE  says MESSAGE on standard error and ends the check, status 1

# shellcheck disable=SC2034 # for the checks that source this
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
exit_steps=()

at_exit() {
    exit_steps+=("$*")
}

cleanup() {
    local step
    for step in "${exit_steps[@]}"; do
        eval "$step" >/dev/null 2>&1 || true
    done
    if [ -n "${work:-}" ]; then rm -rf "$work"; fi
}

scratch() {
    work=$(mktemp -d "${TMPDIR:-/tmp}/errnote-$1.XXXXXX")
    trap cleanup EXIT
}

fail() {
    echo "$*" >&2
    exit 1
}
