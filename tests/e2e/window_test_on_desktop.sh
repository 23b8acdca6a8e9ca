#!/usr/bin/env bash
# Window tests of tests/app (GoogleTest) on a real desktop instead of Qt's off-screen platform (the test
# program takes the platform from PELVADO_TEST_PLATFORM):
#
#   window_test_on_desktop.sh openbox|wayland TESTS_APP GTEST_FILTER
#     openbox: on an X server of our own (Xvfb) under the openbox window manager (QT_QPA_PLATFORM=xcb).
#     wayland: as a Wayland client of weston (QT_QPA_PLATFORM=wayland), weston on its X11 backend inside
#     Xvfb as in desktop_e2e.sh.
# Exits 77 (skipped) when a tool is missing - or fails then, when PELVADO_NO_SKIP=1 says that
# everything must be present (CI).
set -u

MODE=$1
TESTS=$2
FILTER=$3

# skip, fail, require_desktop_tools, make_work and start_xvfb
. "$(dirname "$0")/../support/test_script.sh"

require_desktop_tools "$MODE" Xvfb xdotool
make_work
SCREEN_W=1024
SCREEN_H=768
# Display numbers apart from those of the other desktop scripts.
start_xvfb 160 189
unset QT_QPA_PLATFORMTHEME QT_SCALE_FACTOR WAYLAND_DISPLAY

case "$MODE" in
  openbox)
    openbox --sm-disable >"$WORK/openbox.log" 2>&1 &
    PIDS+=($!)
    sleep 1
    PELVADO_TEST_PLATFORM=xcb "$TESTS" --gtest_filter="$FILTER" || fail "under openbox"
    ;;
  wayland)
    export XDG_RUNTIME_DIR="$WORK/runtime"
    mkdir -m 700 "$XDG_RUNTIME_DIR" || fail "no runtime folder"
    printf '[core]\nidle-time=0\n[shell]\npanel-position=none\n' >"$WORK/weston.ini"
    weston --config="$WORK/weston.ini" --backend=x11-backend.so --use-pixman --socket=pelvado-window-tests \
      --width=$SCREEN_W --height=$SCREEN_H --idle-time=0 >"$WORK/weston.log" 2>&1 &
    PIDS+=($!)
    for _ in $(seq 1 100); do [ -S "$XDG_RUNTIME_DIR/pelvado-window-tests" ] && break; sleep 0.1; done
    [ -S "$XDG_RUNTIME_DIR/pelvado-window-tests" ] || fail "weston did not start: $(cat "$WORK/weston.log")"
    sleep 1
    # Under the address sanitizer: Qt's Wayland plugin, unloaded at exit, leaves allocations the leak
    # checker cannot name, so leaks are not checked here (the same tests are, on the off-screen platform).
    ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0" WAYLAND_DISPLAY=pelvado-window-tests \
      PELVADO_TEST_PLATFORM=wayland "$TESTS" --gtest_filter="$FILTER" ||
      fail "on Wayland"
    ;;
esac
echo "PASSED: $FILTER under $MODE"
