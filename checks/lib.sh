# shellcheck shell=bash
# SPDX-FileCopyrightText: 2026 The errnote developers
# SPDX-License-Identifier: MIT
# Sourced by the checks, for what each of them needs:
#   top           the project's top folder
#   scratch NAME  makes the scratch folder $work (errnote-NAME.XXXXXX under
#                 TMPDIR), removed when the check ends, however it ends
#   at_exit CMD   runs CMD when the check ends, before $work is removed
#   fail MESSAGE  says MESSAGE on standard error and ends the check, status 1
#   marked_block FILE NAME [N]
#                 prints the Nth (first) indented block of the Markdown FILE
#                 that the line <!-- run: NAME --> marks, as written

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

marked_block() {
    awk -v marker="<!-- run: $2 -->" -v wanted="${3:-1}" '$0 == marker {n++; on = n == wanted; seen = 0; next}
        on && /^    / {print substr($0, 5); seen = 1; next}
        on && seen && NF {exit}' "$1"
}
