# shellcheck shell=bash
# SPDX-FileCopyrightText: 2026 The errnote developers
# SPDX-License-Identifier: MIT
# Sourced by the checks, for what each of them needs:
#   top           the project's top folder
#   scratch NAME  makes the scratch folder $work (errnote-NAME.XXXXXX under
#                 TMPDIR), removed when the check ends, however it ends,
#                 unless KEEP is set, to look into
#   at_exit CMD   runs CMD when the check ends, before $work is removed
#   fail MESSAGE  says MESSAGE on standard error and ends the check, status 1
#   marked_block FILE NAME [N]
#                 prints the Nth (first) indented block of the Markdown FILE
#                 that the line <!-- run: NAME --> marks, as written
#   the_line      prints the line errnote writes, without its line end, as
#                 src/main.cpp has it (scripts/report-text)
#   expect_the_line WHAT [LINE_END] -- COMMAND...
#                 runs COMMAND with no input and ends the check, naming WHAT
#                 and what went wrong, unless it exits with status 0, writes
#                 nothing to standard output, and writes to standard error
#                 exactly the line, ending in LINE_END (a newline unless given)
#   built_using_is_linked WHAT DEB MAP
#                 ends the check, naming WHAT, unless the package DEB's
#                 Built-Using names exactly the source packages, at the
#                 versions installed here, that the linker map MAP shows
#                 linked into its program (Debian Policy 7.8)
#   clone_as_is DEST
#                 clones the checkout into DEST and puts in its place the
#                 checkout's files as they are: those git tracks, edited or
#                 not, and those it neither tracks nor ignores, a file
#                 deleted left out; nothing is staged or committed there
#   release_clone DEST
#                 clones the checkout into DEST to make a release in, as the
#                 checkout may be on the day of a release: its commit is
#                 first tagged v<version> (in a clone of its own), and DEST
#                 leaves every tag behind, so that what a check tags it tags
#                 on its own commits, whatever tags the checkout has; DEST
#                 commits as "errnote test", and its first commit of its
#                 own leaves NEWS as a release has it (no "Unreleased" entry)
#   tsa NAME [OFFSET [AUTHORITY]]
#                 starts a timestamp authority (checks/helpers/tsa-server)
#                 with a certificate of its own made ten days ago, or
#                 AUTHORITY's certificate and key, $work/NAME/cert.pem,
#                 answering osslsigncode over HTTP on loopback until the
#                 check ends, and sets tsa_url to its address; with OFFSET
#                 (faketime's, such as +365d) its timestamps are dated that
#                 far from now
#   scripts_in shell|python3
#                 prints the source's scripts in that language (those of
#                 scripts/source-files that start with its #! line, and its
#                 libraries, *.sh or *.py), one per line, by their path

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
    if [ -n "${work:-}" ] && [ -z "${KEEP:-}" ]; then rm -rf "$work"; fi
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

the_line() {
    "$top/scripts/report-text" line
}

expect_the_line() {
    local what=$1 end=$'\n' status=0 out err
    shift
    if [ "$1" != -- ]; then
        end=$1
        shift
    fi
    shift
    out=$(mktemp "${TMPDIR:-/tmp}/errnote-out.XXXXXX")
    err=$(mktemp "${TMPDIR:-/tmp}/errnote-err.XXXXXX")
    "$@" </dev/null >"$out" 2>"$err" || status=$?
    local said
    said=$(od -c "$err")
    if [ "$status" -ne 0 ]; then
        rm -f "$out" "$err"
        fail "$what: the program exited with status $status; standard error:"$'\n'"$said"
    fi
    if [ -s "$out" ]; then
        rm -f "$out" "$err"
        fail "$what: the program wrote to standard output"
    fi
    if ! printf '%s%s' "$(the_line)" "$end" | cmp -s - "$err"; then
        rm -f "$out" "$err"
        fail "$what: the program ran, and wrote another line than \"$(the_line)\":"$'\n'"$said"
    fi
    rm -f "$out" "$err"
}

clone_as_is() {
    local dest=$1
    git clone -q "$top" "$dest"
    git -C "$dest" ls-files -z | (cd "$dest" && xargs -0 rm -f --)
    (cd "$top" && git ls-files -z --cached --others --exclude-standard) |
        (cd "$top" && while IFS= read -r -d '' file; do
            if [ -e "$file" ] || [ -L "$file" ]; then printf '%s\0' "$file"; fi
        done) | tar -C "$top" --null -T - -cf - | tar -C "$dest" -xf -
}

release_clone() {
    local dest=$1 tagged version
    version=$("$top/scripts/version-check") || fail "the versions of this tree disagree"
    tagged=$(mktemp -d "$work/tagged.XXXXXX")
    git clone -q "$top" "$tagged"
    git -C "$tagged" -c user.name='errnote test' -c user.email='test@errnote.test' \
        tag -f -a -m "errnote $version" "v$version" >/dev/null
    git clone -q --no-tags "$tagged" "$dest"
    git -C "$dest" remote set-url origin "$top"
    rm -rf "$tagged"
    git -C "$dest" config user.name 'errnote test'
    git -C "$dest" config user.email 'test@errnote.test'
    sed -i '/^\* Unreleased$/,/^\* /{/^\* errnote /!d}' "$dest/NEWS"
    git -C "$dest" commit -q --allow-empty -am "NEWS: the release's entry the newest"
}

tsa() { # NAME [faketime offset [AUTHORITY]]
    mkdir "$work/$1"
    if [ -n "${3:-}" ]; then
        cp "$work/$3/key.pem" "$work/$3/cert.pem" "$work/$1/"
    else
        faketime -f -10d openssl req -x509 -newkey rsa:2048 -nodes -keyout "$work/$1/key.pem" \
            -out "$work/$1/cert.pem" -days 800 -subj "/CN=errnote $1" \
            -addext 'extendedKeyUsage=critical,timeStamping' 2>/dev/null
    fi
    echo 01 >"$work/$1/serial"
    printf '%s\n' '[tsa]' 'default_tsa = config' '[config]' 'serial = serial' \
        'signer_cert = cert.pem' 'signer_key = key.pem' 'signer_digest = sha256' \
        'default_policy = 1.2.3.4.1' 'digests = sha256' 'ess_cert_id_alg = sha256' >"$work/$1/tsa.cnf"
    (cd "$work/$1" && exec "$top/checks/helpers/tsa-server" ${2:+"$2"} >port 2>said) &
    at_exit "kill $!"
    for _ in $(seq 50); do [ -s "$work/$1/port" ] && break; sleep 0.1; done
    [ -s "$work/$1/port" ] || fail "the timestamp authority $1 did not start"
    tsa_url="http://127.0.0.1:$(cat "$work/$1/port")"
}

scripts_in() {
    local extension pattern file first
    case $1 in
    shell) extension=sh pattern='^#!(/usr)?/bin/(env )?(ba)?sh' ;;
    python3) extension=py pattern='^#!.*python3' ;;
    *) fail "scripts_in: no language $1" ;;
    esac
    "$top/scripts/source-files" | while IFS= read -r file; do
        case $file in
        *."$extension") echo "$file" ;;
        *)
            first=
            IFS= read -r first <"$top/$file" 2>/dev/null || true
            if [[ $first =~ $pattern ]]; then echo "$file"; fi
            ;;
        esac
    done
}

built_using_is_linked() {
    local what=$1 deb=$2 map=$3 named linked
    named=$(dpkg-deb -f "$deb" Built-Using | tr ',' '\n' | sed 's/^ *//; /^$/d' | LC_ALL=C sort)
    linked=$("$top/scripts/linked-packages" "$map" | cut -f3,4 | LC_ALL=C sort -u |
        awk -F'\t' '{print $1 " (= " $2 ")"}')
    [ -n "$linked" ] || fail "$what: the program's link map names no package"
    [ "$named" = "$linked" ] ||
        fail "$what: Built-Using names"$'\n'"${named:-nothing}"$'\n'"but the program links in"$'\n'"$linked"
}
