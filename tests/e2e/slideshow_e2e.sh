#!/usr/bin/env bash
# End-to-end test of the slide-show program on a real X server (Xvfb, started here).
#
#   slideshow_e2e.sh PELVADO DRAG_SOURCE CORPUS_DIR ARTIFACTS_DIR
#
# Two corpus pictures (a JPEG of 227 x 149 and a BMP of 127 x 64) are dragged from another X client
# (DRAG_SOURCE, driven by xdotool through the XTEST extension) onto the "ImageFiles" group box; a drop
# on the picture area must be refused. Then Start is clicked and the screen is read back with
# ImageMagick's import: black at first, the first picture centered at its natural size, the next one
# after one interval, the zoomed size after Enter and Up, and the list again after Escape. Last, a
# transparent still GIF is previewed in list mode and shown on the black screen.
# Screenshots are kept in ARTIFACTS_DIR. Exits 77 (skipped) when Xvfb, xdotool, ImageMagick or the
# corpus is missing - or fails then, when PELVADO_NO_SKIP=1 says that everything must be present (CI).
set -u

PELVADO=$1
DRAG_SOURCE=$2
CORPUS=$3
ARTIFACTS=$4

# skip, fail and make_work
. "$(dirname "$0")/../support/test_script.sh"
note() { echo "e2e: $*"; }

for tool in Xvfb xdotool import convert compare; do
  command -v "$tool" >/dev/null 2>&1 || skip "$tool is not installed"
done
JPEG="$CORPUS/jpeg/libjpeg-turbo/testorig.jpg"
BMP="$CORPUS/bmp/bmpsuite28/g/rgb24.bmp"
[ -f "$JPEG" ] && [ -f "$BMP" ] || skip "picture corpus not found at $CORPUS"

mkdir -p "$ARTIFACTS" || fail "cannot create $ARTIFACTS"
make_work

# A display of our own.
SCREEN_W=1024
SCREEN_H=768
start_xvfb 73 99
export QT_QPA_PLATFORM=xcb
unset QT_QPA_PLATFORMTHEME

shot() { # name -> screenshot file
  import -window root "$ARTIFACTS/e2e_$1.png" 2>/dev/null || fail "screenshot $1"
  echo "$ARTIFACTS/e2e_$1.png"
}
# Bounding box "WxH+X+Y" of what is not black on a screenshot.
content_box() {
  convert "$1" -fuzz 4% -trim -format '%wx%h%X%Y' info: 2>/dev/null
}
# Normalized RMSE between a region of a screenshot and a picture file of the same size (0 .. 1).
difference() { # shot, geometry WxH+X+Y, picture
  convert "$1" -crop "$2" +repage "$WORK/crop.png"
  compare -metric RMSE "$WORK/crop.png" "$3" null: 2>&1 | sed -n 's/.*(\([0-9.e-]*\)).*/\1/p'
}
# Waits until the screen's content box is WxH (up to $2 seconds); prints the box.
wait_for_box() { # expected WxH, seconds, shot name
  local deadline=$((SECONDS + $2)) box=""
  while [ $SECONDS -le $deadline ]; do
    box=$(content_box "$(shot "$3")")
    case "$box" in "$1"+*) echo "$box"; return 0 ;; esac
    sleep 0.2
  done
  echo "$box"
  return 1
}
centered() { # WxH -> expected box
  local w=${1%x*} h=${1#*x}
  echo "${w}x${h}+$(((SCREEN_W - w) / 2))+$(((SCREEN_H - h) / 2))"
}

# ---- The window as a new user meets it: typing, drops on the controls, Escape, dialogs, "Open with".
# Points of the list window's controls (client coordinates of the window at design size).
INTERVAL_BOX_X=71
INTERVAL_BOX_Y=340
OPEN_BUTTON_X=84
OPEN_BUTTON_Y=44

# A crop of the current screen: shot name, geometry -> file.
crop_shot() {
  convert "$(shot "$1")" -crop "$2" +repage "$WORK/$1_crop.png"
  echo "$WORK/$1_crop.png"
}
# Pixels in which two pictures differ.
pixels_differing() {
  compare -metric AE -fuzz 2% "$1" "$2" null: 2>&1 | sed 's/ .*//'
}

# A file dropped on the interval box is refused and leaves the box's text as it was.
check_drop_on_interval_box() {
  local box="49x20+$((WX + 56))+$((WY + 330))" before after result changed
  before=$(crop_shot interval_before "$box")
  result=$(drag_to $((WX + INTERVAL_BOX_X)) $((WY + INTERVAL_BOX_Y)) "$JPEG")
  [ "$result" = refused ] || fail "drop on the interval box: $result"
  xdotool mousemove 5 700
  sleep 0.5
  after=$(crop_shot interval_after "$box")
  changed=$(pixels_differing "$before" "$after")
  note "drop on the interval box refused; its text area changed in $changed pixels"
  [ "${changed:-1}" -lt 10 ] 2>/dev/null || fail "the interval box changed after a drop on it ($changed pixels)"
}

# Escape right after the return to list mode (the window holds the focus): Enter starts the timer
# there and the pictures cycle in the list window; Escape stops them.
check_escape_in_list_mode() {
  local area="481x409+$((WX + 184))+$((WY + 16))" first next changed=0 i
  xdotool key Return
  first=$(crop_shot list_tick_a "$area")
  for i in $(seq 1 30); do
    sleep 0.3
    next=$(crop_shot list_tick_b "$area")
    [ "$(pixels_differing "$first" "$next")" -gt 100 ] 2>/dev/null && { changed=1; break; }
  done
  [ $changed = 1 ] || fail "Enter in list mode started no ticks (the check would prove nothing)"
  xdotool key Escape
  sleep 0.7
  first=$(crop_shot list_stopped_a "$area")
  sleep $((INTERVAL * 2 + 1))
  next=$(crop_shot list_stopped_b "$area")
  changed=$(pixels_differing "$first" "$next")
  note "after Escape in list mode the picture area changed in $changed pixels over two intervals"
  [ "${changed:-1}" -lt 10 ] 2>/dev/null || fail "Escape in list mode did not stop the timer ($changed pixels changed)"
  eval "$(xdotool getwindowgeometry --shell "$WINDOW" 2>/dev/null || true)"
  [ "$X,$Y,$WIDTH,$HEIGHT" = "$WX,$WY,678,442" ] || fail "Escape in list mode moved the window ($X,$Y ${WIDTH}x$HEIGHT)"
}

# "0" typed key by key stays "0": the show starts and no tick ever comes (completed to "0.5" it would
# tick twice a second); Right shows a picture.
check_typed_zero() {
  local box
  xdotool mousemove $((WX + INTERVAL_BOX_X)) $((WY + INTERVAL_BOX_Y)) click --repeat 3 1
  xdotool key ctrl+a BackSpace type "0"
  xdotool mousemove $((WX + 8 + 70)) $((WY + 312 + 48 + 12)) click 1
  sleep 0.5
  xdotool mousemove 5 700
  sleep 1.5
  box=$(content_box "$(shot zero_interval)")
  case "$box" in 1x1[-+]*|0x0*|"") ;; *) fail "a tick came with the interval 0 (content $box)" ;; esac
  xdotool key Right
  sleep 1
  box=$(content_box "$(shot zero_interval_right)")
  case "$box" in 1x1[-+]*|0x0*|"") fail "Right showed nothing with the interval 0" ;; esac
  note "typed 0: no tick in 2 s, Right shows $box"
  xdotool key Escape
  sleep 1.5
}

# The open dialog in Japanese (Qt's own texts from its translation, whatever the locale); a typed name
# of a file that does not exist is taken without a message and listed.
check_japanese_open_dialog() {
  local dialog="" i before after
  before=$(crop_shot names_before "117x120+$((WX + 8 + 18))+$((WY + 16 + 82))")
  xdotool mousemove $((WX + OPEN_BUTTON_X)) $((WY + OPEN_BUTTON_Y)) click 1
  for i in $(seq 1 50); do
    dialog=$(xdotool search --onlyvisible --name '^開く$' 2>/dev/null | head -n 1)
    [ -n "$dialog" ] && break
    sleep 0.2
  done
  [ -n "$dialog" ] || fail "no open dialog titled 開く (Qt's Japanese texts missing?)"
  sleep 1
  shot open_dialog_ja >/dev/null
  note "open dialog in Japanese: $ARTIFACTS/e2e_open_dialog_ja.png"
  xdotool type "e2e-missing-picture.jpg"
  xdotool key Return
  sleep 1.5
  [ -z "$(xdotool search --onlyvisible --name '^開く$' 2>/dev/null)" ] || fail "the dialog stayed open (a message of its own?)"
  for i in $(xdotool search --onlyvisible --name '.' 2>/dev/null); do
    case "$(xdotool getwindowname "$i" 2>/dev/null)" in
      Pelvado|"drag source"|"") ;;
      *) fail "a window \"$(xdotool getwindowname "$i")\" appeared after a typed name" ;;
    esac
  done
  after=$(crop_shot names_after "117x120+$((WX + 8 + 18))+$((WY + 16 + 82))")
  [ "$(pixels_differing "$before" "$after")" -gt 20 ] 2>/dev/null || fail "the typed name was not listed"
  note "a typed missing name is listed without a message"
}

# "Open with": pelvado FILE... starts with the files in the list in the order given. Run under
# QT_SCALE_FACTOR=2 and the C locale: Start (by keyboard: Tab from the interval box, Space) shows the
# first file given at its natural size in screen pixels, centered, then the second.
check_open_with() {
  local window="" i box
  LC_ALL=C LANG=C QT_SCALE_FACTOR=2 "$PELVADO" "$BMP" "$JPEG" >"$ARTIFACTS/pelvado_open_with.log" 2>&1 &
  PIDS+=($!)
  local pid=$!
  for i in $(seq 1 150); do
    window=$(xdotool search --onlyvisible --pid "$pid" --name '^Pelvado$' 2>/dev/null | head -n 1)
    [ -n "$window" ] && break
    sleep 0.1
  done
  [ -n "$window" ] || fail "the program started with files did not appear"
  sleep 1
  shot open_with_list >/dev/null
  # The window is twice its design size and reaches below the screen, Start with it: a click on the
  # empty part of the list gives the window the focus, then Tab (to the interval box), Tab (to Start)
  # and Space.
  eval "$(xdotool getwindowgeometry --shell "$window")"
  xdotool mousemove $((X + (8 + 16 + 60) * 2)) $((Y + (16 + 80 + 150) * 2)) click 1
  sleep 0.3
  xdotool key Tab Tab space
  sleep 0.3
  xdotool mousemove 1023 767
  FIRST=$(centered 127x64)
  box=$(wait_for_box 127x64 10 open_with_first) || fail "open with: first picture $box, expected $FIRST"
  [ "$box" = "$FIRST" ] || fail "open with: first picture at $box, expected $FIRST (one picture pixel per screen pixel)"
  box=$(wait_for_box 227x149 10 open_with_second) || fail "open with: second picture $box"
  [ "$box" = "$(centered 227x149)" ] || fail "open with: second picture at $box"
  note "open with BMP, JPEG at scale factor 2: shown in that order at natural size, centered"
  kill "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
}
# ---- end of the window's new-user checks.

# The program.
"$PELVADO" >"$ARTIFACTS/pelvado.log" 2>&1 &
PIDS+=($!)
MAIN_PID=$!
WINDOW=""
for _ in $(seq 1 150); do
  WINDOW=$(xdotool search --onlyvisible --name '^Pelvado$' 2>/dev/null | head -n 1)
  [ -n "$WINDOW" ] && break
  sleep 0.1
done
[ -n "$WINDOW" ] || fail "the window did not appear: $(cat "$ARTIFACTS/pelvado.log")"
sleep 1
eval "$(xdotool getwindowgeometry --shell "$WINDOW")"
note "window $WINDOW at $X,$Y size ${WIDTH}x$HEIGHT"
[ "$WIDTH" = 678 ] && [ "$HEIGHT" = 442 ] || fail "client area ${WIDTH}x$HEIGHT, expected 678x442"
WX=$X
WY=$Y

# Drags the files from the drag source to a point of the window; prints accepted / refused.
drag_to() { # x y files...
  local tx=$1 ty=$2
  shift 2
  coproc SOURCE { "$DRAG_SOURCE" "$@" 2>"$WORK/drag.log"; }
  local source_pid=$SOURCE_PID line=""
  read -r -t 20 line <&"${SOURCE[0]}" || true
  [ "$line" = ready ] || { echo "no-source"; return; }
  xdotool mousemove 60 60
  sleep 0.3
  xdotool mousedown 1
  sleep 0.3
  local i
  for i in 1 2 3 4 5 6 7 8 9 10; do
    xdotool mousemove $((60 + (tx - 60) * i / 10)) $((60 + (ty - 60) * i / 10))
    sleep 0.1
  done
  xdotool mousemove "$tx" "$ty"
  sleep 0.5
  xdotool mouseup 1
  line=""
  read -r -t 20 line <&"${SOURCE[0]}" || true
  wait "$source_pid" 2>/dev/null
  echo "${line:-no-answer}"
}

# A drop on the picture area is refused, one on the "ImageFiles" group box (over its list) is taken.
result=$(drag_to $((WX + 400)) $((WY + 200)) "$JPEG")
[ "$result" = refused ] || fail "drop on the picture area: $result"
result=$(drag_to $((WX + 60)) $((WY + 200)) "$JPEG" "$BMP")
[ "$result" = accepted ] || fail "drop on the ImageFiles group box: $result"
check_drop_on_interval_box
sleep 0.5
xdotool mousemove 5 700
sleep 0.5
LIST_SHOT=$(shot list)
convert "$LIST_SHOT" -crop "153x289+$((WX + 8))+$((WY + 16))" +repage "$WORK/list_before.png"
# The two names are written in the list box (dark text pixels on its white ground).
text_pixels=$(convert "$LIST_SHOT" -crop "117x60+$((WX + 8 + 18))+$((WY + 16 + 82))" +repage -colorspace gray \
  -threshold 50% -negate -format '%[fx:int(mean*w*h+0.5)]' info:)
note "list box text pixels after the drop: $text_pixels"
[ "$text_pixels" -gt 40 ] || fail "the dropped names are not in the list"

# The interval: 2.0 s, typed into the combo box.
xdotool mousemove $((WX + 8 + 48 + 15)) $((WY + 312 + 18 + 10)) click --repeat 3 1
xdotool key ctrl+a type "2.0"
INTERVAL=2
now() { date +%s.%N; }

# Start: black at once, the first picture one interval later.
xdotool mousemove $((WX + 8 + 70)) $((WY + 312 + 48 + 12)) click 1
START=$(now)
box=$(content_box "$(shot black)")
elapsed=$(awk -v a="$START" -v b="$(now)" 'BEGIN { print b - a }')
if awk -v e="$elapsed" -v i="$INTERVAL" 'BEGIN { exit !(e < i * 0.75) }'; then
  case "$box" in 1x1[-+]*|0x0*|"") ;; *) fail "the screen is not black right after Start (content $box)" ;; esac
  note "black screen ${elapsed}s after Start"
else
  note "machine too slow to see the black screen before the first tick (${elapsed}s); not judged"
fi
FIRST=$(centered 227x149)
box=$(wait_for_box 227x149 20 first) || fail "first picture: content $box, expected $FIRST"
T1=$(now)
[ "$box" = "$FIRST" ] || fail "first picture at $box, expected $FIRST"
diff1=$(difference "$ARTIFACTS/e2e_first.png" "$FIRST" "$JPEG")
note "first picture centered at $box, difference to the file $diff1"
awk -v d="$diff1" 'BEGIN { exit !(d < 0.05) }' || fail "first picture differs from the file ($diff1)"

# The next picture one interval later (not at once: the first stays for about the interval).
SECOND=$(centered 127x64)
box=$(wait_for_box 127x64 20 second) || fail "second picture: content $box, expected $SECOND"
T2=$(now)
[ "$box" = "$SECOND" ] || fail "second picture at $box, expected $SECOND"
diff2=$(difference "$ARTIFACTS/e2e_second.png" "$SECOND" "$BMP")
gap=$(awk -v a="$T1" -v b="$T2" 'BEGIN { print b - a }')
note "second picture centered at $box, seen ${gap}s after the first, difference $diff2"
awk -v d="$diff2" 'BEGIN { exit !(d < 0.02) }' || fail "second picture differs from the file ($diff2)"
# The first was seen at most one polling round after it appeared: the gap is an interval, give or
# take that round (generous bounds for a loaded machine).
awk -v g="$gap" -v i="$INTERVAL" 'BEGIN { exit !(g > i * 0.4) }' || fail "second picture came too soon (${gap}s)"

# Enter pauses; Up zooms the picture on screen by 1.1 (each side truncated), centered.
xdotool key Return
sleep 1.5
box=$(content_box "$(shot paused)")
w=${box%%x*}
rest=${box#*x}
h=${rest%%+*}
case "$w$h" in 227149|12764) ;; *) fail "paused on an unexpected content $box" ;; esac
xdotool key Up
ZOOMED=$(centered "$((w * 11 / 10))x$((h * 11 / 10))")
box=$(wait_for_box "${ZOOMED%%+*}" 5 zoomed) || fail "zoomed: content $box, expected $ZOOMED"
[ "$box" = "$ZOOMED" ] || fail "zoomed picture at $box, expected $ZOOMED"
note "zoomed from ${w}x$h to $box"
sleep 2.5
box=$(content_box "$(shot still_paused)")
[ "$box" = "$ZOOMED" ] || fail "the paused show moved on: $box"

# Escape: the list window again, in its place, with the list as it was.
xdotool key Escape
sleep 1.5
eval "$(xdotool getwindowgeometry --shell "$WINDOW" 2>/dev/null || true)"
BACK_SHOT=$(shot back)
[ "$X,$Y,$WIDTH,$HEIGHT" = "$WX,$WY,678,442" ] || fail "window after Escape at $X,$Y ${WIDTH}x$HEIGHT"
convert "$BACK_SHOT" -crop "153x289+$((WX + 8))+$((WY + 16))" +repage "$WORK/list_after.png"
listdiff=$(compare -metric AE -fuzz 2% "$WORK/list_before.png" "$WORK/list_after.png" null: 2>&1)
note "list area after Escape differs from before Start in $listdiff pixels"
[ "${listdiff%% *}" -lt 200 ] 2>/dev/null || fail "the list after Escape is not the list before Start ($listdiff)"
# Show mode covered the whole screen; list mode does not.
box=$(content_box "$BACK_SHOT")
note "screen content after Escape: $box"

# A still GIF with transparent pixels (a green disc on a transparent square of 100 x 100): dropped onto
# the list, previewed in list mode over the window's background, then shown centered on the black
# show screen with the black showing through, compared pixel for pixel.
GIF="$CORPUS/gif/gif-test-suite/static_transparent.gif"
[ -f "$GIF" ] || fail "transparent GIF not found at $GIF"
result=$(drag_to $((WX + 60)) $((WY + 200)) "$GIF")
[ "$result" = accepted ] || fail "drop of the GIF on the ImageFiles group box: $result"
sleep 0.5
# Select the last entry (the GIF): its preview appears in list mode.
xdotool mousemove $((WX + 60)) $((WY + 200)) click 1
xdotool key End
xdotool mousemove 5 700
sleep 1
PREVIEW_SHOT=$(shot gif_preview)
convert "$PREVIEW_SHOT" -fill black +opaque 'rgb(143,188,143)' -fill white -opaque 'rgb(143,188,143)' "$WORK/disc.png"
disc=$(convert "$WORK/disc.png" -trim -format '%wx%h%X%Y' info: 2>/dev/null)
note "GIF preview: disc at $disc"
case "$disc" in [0-9]*x[0-9]*+[0-9]*+[0-9]*) ;; *) fail "the GIF's disc is not in the list preview ($disc)" ;; esac
# The preview stretches the picture over the picture area. Within the disc's bounding box there are
# exactly two colors, the disc's and the window's background (the corners lie outside the disc).
WINDOW_BG=$(convert "$PREVIEW_SHOT" -format "%[pixel:p{$((WX + 2)),$((WY + 442 - 3))}]" info:)
convert "$PREVIEW_SHOT" -crop "$disc" +repage "$WORK/disc_box.png"
corner=$(convert "$WORK/disc_box.png" -format '%[pixel:p{0,0}]' info:)
colors=$(convert "$WORK/disc_box.png" -unique-colors -format '%w' info:)
note "preview: window background $WINDOW_BG, disc box corner $corner, $colors colors in the box"
[ "$corner" = "$WINDOW_BG" ] || fail "the GIF's transparent pixels show $corner, not the window background $WINDOW_BG"
[ "$colors" = 2 ] || fail "the GIF preview holds $colors colors, expected the disc and the background"

# Start from the selected GIF: it is the first picture of the show.
xdotool mousemove $((WX + 8 + 70)) $((WY + 312 + 48 + 12)) click 1
GIF_BOX=$(centered 100x100)
gx=${GIF_BOX#*+}
gy=${gx#*+}
gx=${gx%%+*}
box=$(wait_for_box 87x87 20 gif_show) || fail "GIF in the show: content $box, expected the disc of 87x87"
[ "$box" = "87x87+$((gx + 7))+$((gy + 7))" ] || fail "GIF disc at $box, expected 87x87+$((gx + 7))+$((gy + 7))"
convert -size 100x100 xc:black "$GIF" -composite "$WORK/gif_on_black.png"
diffg=$(difference "$ARTIFACTS/e2e_gif_show.png" "$GIF_BOX" "$WORK/gif_on_black.png")
note "GIF centered at $GIF_BOX (disc $box), difference to the file over black $diffg"
awk -v d="$diffg" 'BEGIN { exit !(d < 0.001) }' || fail "GIF in the show differs from the file over black ($diffg)"
xdotool key Escape
sleep 1

# The window as a new user meets it (see the functions above), before the
# animation: an animated preview would change the screen without any tick.
check_escape_in_list_mode
check_typed_zero
check_japanese_open_dialog

# Animation: an animated GIF dropped on the list and picked in it plays in the preview; screenshots
# taken one after another show different frames.
ANIMATED="$CORPUS/gif/gif-test-suite/animated_loop.gif"
if [ -f "$ANIMATED" ]; then
  result=$(drag_to $((WX + 60)) $((WY + 200)) "$ANIMATED")
  [ "$result" = accepted ] || fail "drop of the animated GIF: $result"
  sleep 0.5
  # A click on the list's first name, then End: the last entry (the GIF) is shown as the preview.
  xdotool mousemove $((WX + 60)) $((WY + 105)) click 1
  sleep 0.5
  xdotool key End
  sleep 1
  frames_seen=1
  prev=""
  for i in 1 2 3 4 5 6 7 8; do
    cur=$(shot "animation_$i")
    convert "$cur" -crop "490x420+$((WX + 180))+$((WY + 8))" +repage "$WORK/anim_$i.png"
    if [ -n "$prev" ]; then
      changed=$(compare -metric AE -fuzz 4% "$prev" "$WORK/anim_$i.png" null: 2>&1)
      [ "${changed%% *}" -gt 500 ] 2>/dev/null && frames_seen=$((frames_seen + 1))
    fi
    prev="$WORK/anim_$i.png"
    sleep 0.3
  done
  note "the animated preview changed $((frames_seen - 1)) times in 8 screenshots"
  [ "$frames_seen" -ge 3 ] || fail "the animated GIF does not play (changed $((frames_seen - 1)) times)"
else
  skip "animated GIF not found at $ANIMATED"
fi

kill "$MAIN_PID" 2>/dev/null
wait "$MAIN_PID" 2>/dev/null
check_open_with

echo "PASSED: drop, black screen, first and second picture centered, zoom, list restored," \
  "transparent GIF, animation, drop on the interval box, Escape in list mode, typed 0, Japanese open dialog, open with"
exit 0
