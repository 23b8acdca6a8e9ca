#!/usr/bin/env bash
# The program's own options, run as a user types them, with no display at all: --help and --version
# print on standard output and exit 0; an unknown "--" option says so on standard error and exits 2.
#
#   command_line.sh PELVADO VERSION
set -u
PELVADO=$1
VERSION=$2
. "$(dirname "$0")/../support/test_script.sh"
make_work

run() { # arguments... -> $status, $WORK/out, $WORK/err
  env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM XDG_RUNTIME_DIR="$WORK" \
    timeout 20 "$PELVADO" "$@" >"$WORK/out" 2>"$WORK/err"
  status=$?
}

run --help
[ $status = 0 ] || fail "--help exited $status: $(cat "$WORK/err")"
grep -q '^使い方: pelvado \[オプション\] \[ファイル...\]$' "$WORK/out" || fail "--help printed: $(cat "$WORK/out")"
grep -q -- '--version' "$WORK/out" || fail "--help does not name --version"
[ ! -s "$WORK/err" ] || fail "--help wrote to standard error: $(cat "$WORK/err")"

run a.jpg --version
[ $status = 0 ] || fail "--version exited $status: $(cat "$WORK/err")"
[ "$(cat "$WORK/out")" = "pelvado $VERSION" ] || fail "--version printed: $(cat "$WORK/out")"

run --x
[ $status = 2 ] || fail "--x exited $status"
[ ! -s "$WORK/out" ] || fail "--x wrote to standard output: $(cat "$WORK/out")"
grep -q -- '不明なオプションです: --x' "$WORK/err" || fail "--x said: $(cat "$WORK/err")"

echo "PASSED: --help, --version, unknown option, without a display"
