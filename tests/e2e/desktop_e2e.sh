#!/usr/bin/env bash
# The real program on two desktops other than a bare X server, driven by real input (xdotool through
# the XTEST extension) and read back from the screen (ImageMagick's import):
#
#   desktop_e2e.sh openbox PELVADO CORPUS_DIR ARTIFACTS_DIR
#     Under the openbox window manager: the window's client area (xwininfo) stands after Start and
#     Escape exactly where it stood at start-up; its controls look as before; Right in list mode right
#     after the return draws the next photo in the picture area only; in the show a portrait phone
#     photo is upright, F fits it to the screen, the wheel steps; a damaged file's preview opens an
#     error box. At a scale factor of 2 on a full HD screen the window's frame lies on the screen.
#   desktop_e2e.sh wayland PELVADO CORPUS_DIR ARTIFACTS_DIR
#     As a Wayland client (QT_QPA_PLATFORM=wayland) of weston: start with two files in the list, Start
#     by keyboard, a tick shows the first picture centered, Escape returns to the list; the program
#     writes no warning. Weston runs with its X11 backend inside Xvfb, so that input typed with xdotool
#     reaches it as a seat's keyboard and its output can be read back (its headless backend has no
#     input devices at all).
#
# Screenshots are kept in ARTIFACTS_DIR (desktop_*.png). Exits 77 (skipped) when a tool is missing -
# or fails then, when PELVADO_NO_SKIP=1 says that everything must be present (CI).
set -u

MODE=$1
PELVADO=$2
CORPUS=$3
ARTIFACTS=$4

# skip, fail and make_work
. "$(dirname "$0")/../support/test_script.sh"
note() { echo "e2e $MODE: $*"; }

require_desktop_tools "$MODE" Xvfb xdotool xwininfo xprop import convert compare djpeg
PORTRAIT="$CORPUS/jpeg/exif-orientation/Portrait_6.jpg"    # stored 1800 x 1200, orientation 6
LANDSCAPE="$CORPUS/jpeg/exif-orientation/Landscape_0.jpg"  # 1800 x 1200, no orientation
BMP="$CORPUS/bmp/bmpsuite28/g/rgb24.bmp"                   # 127 x 64
JPEG="$CORPUS/jpeg/libjpeg-turbo/testorig.jpg"             # 227 x 149
for f in "$PORTRAIT" "$LANDSCAPE" "$BMP" "$JPEG"; do [ -f "$f" ] || skip "corpus picture $f not found"; done
mkdir -p "$ARTIFACTS" || fail "cannot create $ARTIFACTS"
make_work

# An X server of our own of SCREEN_W x SCREEN_H; DISPLAY names it.
start_display() { start_xvfb 100 130; }
SCREEN_W=1024
SCREEN_H=768
start_display
unset QT_QPA_PLATFORMTHEME QT_SCALE_FACTOR WAYLAND_DISPLAY

shot() { # name -> screenshot file
  import -window root "$ARTIFACTS/desktop_${MODE}_$1.png" 2>/dev/null || fail "screenshot $1"
  echo "$ARTIFACTS/desktop_${MODE}_$1.png"
}
# Bounding box "WxH+X+Y" of what is not black on a screenshot.
content_box() { convert "$1" -fuzz 4% -trim -format '%wx%h%X%Y' info: 2>/dev/null; }
# Waits until the screen's content box is WxH+X+Y (up to $2 seconds); prints the box.
wait_for_box() { # expected, seconds, shot name
  local deadline=$((SECONDS + $2)) box=""
  while [ $SECONDS -le $deadline ]; do
    box=$(content_box "$(shot "$3")")
    [ "$box" = "$1" ] && { echo "$box"; return 0; }
    sleep 0.2
  done
  echo "$box"
  return 1
}
# Bounding box of the pixels of the window's background color (Qt's light gray) on a screenshot, the
# corners where the pointer may rest left out.
window_box() {
  convert "$1" -crop 984x728+20+20 +repage -fill black +opaque "rgb(239,239,239)" -fill white -opaque "rgb(239,239,239)" -trim \
    -format '%wx%h%X%Y' info: 2>/dev/null
}
crop() { # file, geometry, name -> cropped file
  convert "$1" -crop "$2" +repage "$WORK/$3.png"
  echo "$WORK/$3.png"
}
pixels_differing() { compare -metric AE -fuzz 4% "$1" "$2" null: 2>&1 | sed 's/ .*//'; }
# Pixels in which two crops of the controls differ, the interval box left out (its text is typed, and
# its focus frame goes to the window itself on the return from a show).
controls_differing() {
  convert "$1" -fill black -draw "rectangle 54,328 106,351" "$WORK/controls_a.png"
  convert "$2" -fill black -draw "rectangle 54,328 106,351" "$WORK/controls_b.png"
  pixels_differing "$WORK/controls_a.png" "$WORK/controls_b.png"
}
rmse() { compare -metric RMSE "$1" "$2" null: 2>&1 | sed -n 's/.*(\([0-9.e-]*\)).*/\1/p'; }
# The client area of a window: "X Y W H" in screen coordinates.
client_area() {
  xwininfo -id "$1" 2>/dev/null | awk '/Absolute upper-left X/ { x = $4 } /Absolute upper-left Y/ { y = $4 }
    /Width:/ { w = $2 } /Height:/ { h = $2 } END { print x, y, w, h }'
}
# The outer rectangle of a managed window: "LEFT TOP RIGHT BOTTOM" (right and bottom exclusive), the
# client area grown by the frame the window manager says it drew (_NET_FRAME_EXTENTS).
frame_rect() {
  local x y w h extents l r t b
  read -r x y w h <<<"$(client_area "$1")"
  extents=$(xprop -id "$1" _NET_FRAME_EXTENTS 2>/dev/null | sed -n 's/.*= *//p' | tr -d ',')
  read -r l r t b <<<"${extents:-0 0 0 0}"
  echo "$((x - l)) $((y - t)) $((x + w + r)) $((y + h + b))"
}
find_window() { # pid -> window id
  local window="" i
  for i in $(seq 1 150); do
    window=$(xdotool search --onlyvisible --pid "$1" --name '^Pelvado$' 2>/dev/null | head -n 1)
    [ -n "$window" ] && break
    sleep 0.1
  done
  echo "$window"
}

# ---- Under openbox.
run_openbox() {
  openbox --sm-disable >"$WORK/openbox.log" 2>&1 &
  PIDS+=($!)
  sleep 1
  # A damaged picture whose path holds markup: the file h1>x.jpg in the folder <h1>BIG<.
  mkdir "$WORK/<h1>BIG<" && printf 'not a JPEG' >"$WORK/<h1>BIG</h1>x.jpg" || fail "cannot write the damaged file"
  QT_QPA_PLATFORM=xcb "$PELVADO" "$PORTRAIT" "$LANDSCAPE" "$WORK/<h1>BIG</h1>x.jpg" \
    >"$ARTIFACTS/pelvado_openbox.log" 2>&1 &
  PIDS+=($!)
  local pid=$! window start back wx wy ww wh
  window=$(find_window "$pid")
  [ -n "$window" ] || fail "the window did not appear under openbox: $(cat "$ARTIFACTS/pelvado_openbox.log")"
  sleep 1.5
  start=$(client_area "$window")
  read -r wx wy ww wh <<<"$start"
  note "client area at start-up: $start"
  [ "$ww $wh" = "678 442" ] || fail "client area ${ww}x$wh, expected 678x442"
  # The controls (the window left of the picture area), as they look at start-up.
  local controls="176x442+$wx+$wy" picture="481x409+$((wx + 184))+$((wy + 16))" before after changed
  before=$(crop "$(shot start)" "$controls" controls_start)

  # Start with an interval of 3 s (typed into the interval box, which has the focus): the first tick
  # shows the portrait photo upright at its natural size (1200 x 1800, larger than the screen); Enter
  # pauses, F fits it to the screen.
  xdotool key ctrl+a type "3.0"
  xdotool mousemove $((wx + 78)) $((wy + 372)) click 1
  xdotool mousemove $((SCREEN_W - 1)) $((SCREEN_H - 1))
  local box fitted="512x768+256+0"
  box=$(wait_for_box "${SCREEN_W}x$SCREEN_H+0+0" 10 show_natural) || fail "the 1200 x 1800 photo does not cover the screen ($box)"
  xdotool key Return
  note "show at natural size: content $box"
  xdotool key f
  box=$(wait_for_box "$fitted" 5 show_fitted) || fail "F: the photo fitted at $box, expected $fitted"
  # Upright: the screen matches djpeg's pixels turned a quarter to the right, not the other way.
  djpeg -dct float -outfile "$WORK/portrait.ppm" "$PORTRAIT" || fail "djpeg"
  convert "$WORK/portrait.ppm" -rotate 90 -resize '512x768!' "$WORK/upright.png"
  convert "$WORK/portrait.ppm" -rotate 270 -resize '512x768!' "$WORK/upside_down.png"
  local shown right wrong
  shown=$(crop "$ARTIFACTS/desktop_${MODE}_show_fitted.png" "$fitted" fitted)
  right=$(rmse "$shown" "$WORK/upright.png")
  wrong=$(rmse "$shown" "$WORK/upside_down.png")
  note "fitted photo: difference $right to the upright photo, $wrong to it turned the other way"
  awk -v r="$right" -v w="$wrong" 'BEGIN { exit !(r < 0.08 && r * 3 < w) }' || fail "the portrait photo is not upright"

  # The wheel turned towards the user steps as Right: the landscape photo, fitted (1800 x 1200 as
  # 1024 x 682); turned away as Left, which shows that one again (the position goes back to it).
  local landscape_fitted="1024x682+0+43"
  xdotool click 5
  box=$(wait_for_box "$landscape_fitted" 5 wheel_right) || fail "wheel: $box, expected the landscape photo at $landscape_fitted"
  xdotool click 4
  sleep 0.5
  box=$(content_box "$(shot wheel_left)")
  [ "$box" = "$landscape_fitted" ] || fail "wheel away: $box, expected $landscape_fitted"
  note "the wheel stepped to the landscape photo, fitted at $box"

  # Escape: the window stands where it stood at start-up, its controls as they were.
  xdotool key Escape
  sleep 1.5
  window=$(find_window "$pid")
  back=$(client_area "$window")
  note "client area after the show: $back"
  [ "$back" = "$start" ] || fail "after Start and Escape the client area is at $back, at start-up it was at $start"
  after=$(crop "$(shot after_show)" "$controls" controls_after)
  changed=$(controls_differing "$before" "$after")
  note "controls after the show differ from those at start-up in $changed pixels"
  [ "${changed:-99999}" -lt 30 ] 2>/dev/null || fail "the controls look different after the show ($changed pixels)"

  # Right right after the return (the window holds the focus): the landscape photo in the picture area,
  # nothing behind the controls.
  xdotool key Right
  sleep 1
  local list_shot
  list_shot=$(shot preview_after_right)
  after=$(crop "$list_shot" "$controls" controls_right)
  changed=$(controls_differing "$before" "$after")
  note "controls after Right in list mode differ in $changed pixels"
  [ "${changed:-99999}" -lt 30 ] 2>/dev/null || fail "Right in list mode drew behind the controls ($changed pixels)"
  djpeg -dct float -outfile "$WORK/landscape.ppm" "$LANDSCAPE" || fail "djpeg"
  convert "$WORK/landscape.ppm" -resize '481x409!' "$WORK/landscape_area.png"
  right=$(rmse "$(crop "$list_shot" "$picture" preview)" "$WORK/landscape_area.png")
  note "preview after Right: difference $right to the photo stretched over the picture area"
  awk -v r="$right" 'BEGIN { exit !(r < 0.08) }' || fail "the preview after Right is not the photo over the picture area ($right)"

  # A click on the damaged file's name: an error box (a second window called Pelvado) names it.
  xdotool mousemove $((wx + 60)) $((wy + 96 + 2 * 13 + 6)) click 1
  local i boxes=0
  for i in $(seq 1 30); do
    boxes=$(xdotool search --onlyvisible --pid "$pid" --name '^Pelvado$' 2>/dev/null | wc -l)
    [ "$boxes" -ge 2 ] && break
    sleep 0.2
  done
  [ "$boxes" -ge 2 ] || fail "no error box for the damaged file"
  sleep 0.5
  shot error_box >/dev/null
  note "error box for the damaged file: $ARTIFACTS/desktop_${MODE}_error_box.png"
  kill "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
  echo "PASSED: under openbox the window returns to its place, controls unchanged, Right previews in the" \
    "picture area, a portrait photo upright and fitted by F, the wheel steps, an error box for a damaged file"
}

# ---- Under openbox at a scale factor of 2 on a full HD screen: the window's frame lies on the screen,
# at start-up and after a show (the design place would put its bottom 36 pixels below it).
run_openbox_scale2() {
  SCREEN_W=1920
  SCREEN_H=1080
  start_display
  openbox --sm-disable >"$WORK/openbox2.log" 2>&1 &
  PIDS+=($!)
  sleep 1
  QT_QPA_PLATFORM=xcb QT_SCALE_FACTOR=2 "$PELVADO" "$BMP" >"$ARTIFACTS/pelvado_openbox_scale2.log" 2>&1 &
  PIDS+=($!)
  local pid=$! window frame when
  window=$(find_window "$pid")
  [ -n "$window" ] || fail "the window did not appear at scale 2"
  for when in start-up after-a-show; do
    sleep 1.5
    window=$(find_window "$pid")
    frame=$(frame_rect "$window")
    note "scale 2, $when: frame (left top right bottom) $frame on a ${SCREEN_W}x$SCREEN_H screen"
    read -r left top right bottom <<<"$frame"
    [ "$left" -ge 0 ] && [ "$top" -ge 0 ] && [ "$right" -le "$SCREEN_W" ] && [ "$bottom" -le "$SCREEN_H" ] ||
      fail "at scale 2 the window's frame ($frame) leaves the screen ($when)"
    [ $when = after-a-show ] && break
    shot scale2_start >/dev/null
    local x y w h
    read -r x y w h <<<"$(client_area "$window")"
    xdotool mousemove $((x + 78 * 2)) $((y + 372 * 2)) click 1
    xdotool mousemove $((SCREEN_W - 1)) $((SCREEN_H - 1))
    local shown="127x64+$(((SCREEN_W - 127) / 2))+$(((SCREEN_H - 64) / 2))" box
    box=$(wait_for_box "$shown" 10 scale2_show) || fail "at scale 2 the show showed $box, expected $shown"
    xdotool key Escape
  done
  shot scale2_after_show >/dev/null
  kill "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
  echo "PASSED: at scale 2 under openbox the window's frame stays on the screen"
}

# ---- On Wayland.
run_wayland() {
  export XDG_RUNTIME_DIR="$WORK/runtime"
  mkdir -m 700 "$XDG_RUNTIME_DIR" || fail "no runtime folder"
  # A black desktop without a panel: what is not black on the screen is the program's.
  printf '[core]\nidle-time=0\n[shell]\nbackground-color=0xff000000\npanel-position=none\n' >"$WORK/weston.ini"
  weston --config="$WORK/weston.ini" --backend=x11-backend.so --use-pixman --socket=pelvado-e2e --width=$SCREEN_W --height=$SCREEN_H \
    --idle-time=0 >"$WORK/weston.log" 2>&1 &
  PIDS+=($!)
  local i
  for i in $(seq 1 100); do [ -S "$XDG_RUNTIME_DIR/pelvado-e2e" ] && break; sleep 0.1; done
  [ -S "$XDG_RUNTIME_DIR/pelvado-e2e" ] || fail "weston did not start: $(cat "$WORK/weston.log")"
  sleep 1  # its shell and panel
  local log="$ARTIFACTS/pelvado_wayland.log"
  WAYLAND_DISPLAY=pelvado-e2e QT_QPA_PLATFORM=wayland "$PELVADO" "$BMP" "$JPEG" >"$log" 2>&1 &
  PIDS+=($!)
  local pid=$! box
  xdotool mousemove $((SCREEN_W - 1)) $((SCREEN_H - 1))
  sleep 3
  kill -0 "$pid" 2>/dev/null || fail "the program ended on Wayland: $(cat "$log")"
  local box_list
  box_list=$(window_box "$(shot list)")
  note "list window shown: $box_list"
  # The window with the frame weston's shell draws for Qt (client-side decorations) around it.
  case "$box_list" in 6[7-9][0-9]x4[4-9][0-9]+*) ;; *) fail "no list window on the screen ($box_list)" ;; esac
  # Weston's X window takes the keys (the pointer rests on it). The interval box has the focus at start:
  # Tab to Start, Space; the first tick (1 s) shows the first picture centered on the black screen.
  xdotool key Tab space
  local first="127x64+$(((SCREEN_W - 127) / 2))+$(((SCREEN_H - 64) / 2))"
  box=$(wait_for_box "$first" 10 tick) || fail "on Wayland the first tick showed $box, expected $first"
  note "a tick shows the first picture at $box"
  xdotool key Escape
  sleep 1.5
  # The list window again, as large as before Start (the desktop is black, without a panel).
  local back_box
  back_box=$(window_box "$(shot back)")
  note "after Escape the screen shows $back_box"
  [ "${back_box%%+*}" = "${box_list%%+*}" ] || fail "Escape did not return to the list window ($back_box)"
  kill -0 "$pid" 2>/dev/null || fail "the program ended on Wayland: $(cat "$log")"
  kill "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
  if [ -s "$log" ]; then
    fail "the program wrote on Wayland: $(cat "$log")"
  fi
  echo "PASSED: on Wayland start, list, Start, a tick, Escape, no warnings"
}

"run_$MODE"
[ "$MODE" = openbox ] && run_openbox_scale2
exit 0
