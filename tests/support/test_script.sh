# Shared by the shell tests: sourced after `set -u`.
#
# skip MESSAGE: exits 77 (skipped in ctest), or fails when PELVADO_NO_SKIP=1 says that everything must
# be present (CI). fail MESSAGE: exits 1.
skip() {
  case "${PELVADO_NO_SKIP:-}" in
    "" | 0) echo "SKIPPED: $*"; exit 77 ;;
    *) echo "FAILED: $* (PELVADO_NO_SKIP is set: nothing may be skipped)"; exit 1 ;;
  esac
}
fail() { echo "FAILED: $*"; exit 1; }

# make_work: a temporary folder WORK; at exit the processes whose ids are in PIDS are ended and the
# folder removed.
make_work() {
  WORK=$(mktemp -d) || fail "no temporary folder"
  PIDS=()
  trap 'for pid in "${PIDS[@]}"; do kill "$pid" 2>/dev/null; done; wait 2>/dev/null; rm -rf "$WORK"' EXIT
}

# start_xvfb FIRST LAST: an X server of our own of SCREEN_W x SCREEN_H on the first free display number
# from FIRST to LAST (scripts that may run at once take different ranges), ended at exit with the
# processes of PIDS; DISPLAY names it. Needs make_work and xdotool. -noreset: without it the server
# starts over whenever its last client leaves (the readiness probe below), and a client connecting in
# that moment is refused.
start_xvfb() {
  local n number=""
  for n in $(seq "$1" "$2"); do
    [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] || { number=$n; break; }
  done
  [ -n "$number" ] || skip "no free X display number"
  Xvfb ":$number" -screen 0 "${SCREEN_W}x${SCREEN_H}x24" -nolisten tcp -noreset >"$WORK/xvfb.log" 2>&1 &
  PIDS+=($!)
  export DISPLAY=":$number"
  for _ in $(seq 1 100); do xdotool getmouselocation >/dev/null 2>&1 && break; sleep 0.1; done
  xdotool getmouselocation >/dev/null 2>&1 || fail "Xvfb did not start: $(cat "$WORK/xvfb.log")"
}

# require_desktop_tools MODE TOOL...: MODE is openbox or wayland (anything else fails); skips unless the
# tools given, and openbox or weston for the mode, are installed.
require_desktop_tools() {
  local mode=$1 tool
  shift
  case "$mode" in
    openbox) set -- "$@" openbox ;;
    wayland) set -- "$@" weston ;;
    *) fail "unknown mode $mode (openbox or wayland)" ;;
  esac
  for tool in "$@"; do
    command -v "$tool" >/dev/null 2>&1 || skip "$tool is not installed"
  done
}
