#!/usr/bin/env bash
# run_host.sh HOST SAMPLE WORK: the example host converts the sample, and
# prints the library's reason for a file it cannot describe or convert.
set -uo pipefail
host=$1 sample=$2 work=$3
rm -rf "$work" && mkdir -p "$work"
fail() { echo "FAIL: $*" >&2; exit 1; }

# expect STATUS PATTERN -- ARGS: exit status and a line of its output.
expect() {
    local status=$1 pattern=$2
    shift 3
    out=$("$host" "$@" 2>&1)
    local got=$?
    [ "$got" -eq "$status" ] || fail "$* exited $got, not $status: $out"
    grep -qE -- "$pattern" <<<"$out" || fail "$* did not say /$pattern/: $out"
}

expect 0 "^$sample: [0-9]+ x [0-9]+, depth [0-9]+$" -- "$sample" "$work/sample.ppm"
[ "$(head -c 2 "$work/sample.ppm")" = P6 ] || fail "no PPM written"

# A file that is no XWD shows no numbers read from its first bytes.
printf '\x89PNG\r\n\x1a\n' >"$work/picture.png"
head -c 200 /dev/zero >>"$work/picture.png"
out=$("$host" "$work/picture.png" "$work/picture.ppm" 2>&1)
grep -q depth <<<"$out" && fail "a PNG was described before its refusal: $out"

seq 1 2000 >"$work/numbers.txt"
expect 1 "numbers.txt: file_version 856306698 is not 7 \(status -24\)$" -- \
    "$work/numbers.txt" "$work/numbers.ppm"
[ ! -e "$work/numbers.ppm" ] || fail "a refused file left an output"

head -c 60 "$sample" >"$work/short.xwd"
expect 1 "short.xwd: the file's 60 bytes are too few for the 100-byte XWD header \(status -23\)$" \
    -- "$work/short.xwd" "$work/short.ppm"

expect 1 "the input cannot be opened: No such file or directory" -- \
    "$work/missing.xwd" "$work/missing.ppm"
expect 2 "^usage: xwd_host IN.xwd OUT.ppm$" -- "$sample"
echo "example host: all cases as expected"
