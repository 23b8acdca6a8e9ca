#!/usr/bin/env bash
# The clipboard with another program: pelvado-gif copy and paste on a real X server (Xvfb, started
# here) against xclip.
#
#   clipboard_xclip.sh PELVADO_GIF CORPUS_DIR
#
# 1. pelvado-gif copy of an animated GIF: xclip reads image/gif as exactly the bytes that saving the
#    loaded image writes (pelvado-gif convert of the GIF), all its frames, and image/png as a PNG of
#    the logical screen's size; pelvado-gif paste of it gives the same GIF bytes again.
# 2. A PNG put on the clipboard by xclip: pelvado-gif paste writes a GIF of one frame of its size.
# Exits 77 (skipped) when Xvfb, xclip or the corpus is missing - or fails then, when PELVADO_NO_SKIP=1
# says that everything must be present (CI).
set -u

TOOL=$1
CORPUS=$2

# skip, fail and make_work
. "$(dirname "$0")/../support/test_script.sh"

for tool in Xvfb xclip; do
  command -v "$tool" >/dev/null 2>&1 || skip "$tool is not installed"
done
GIF="$CORPUS/gif/gif-test-suite/animated_loop.gif"
[ -f "$GIF" ] || skip "picture corpus not found at $CORPUS"

make_work

# A display of our own (numbers apart from those of the slide-show test).
for n in $(seq 120 159); do
  [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] || { DISPLAY_NUMBER=$n; break; }
done
[ -n "${DISPLAY_NUMBER:-}" ] || skip "no free X display number"
Xvfb ":$DISPLAY_NUMBER" -screen 0 320x240x24 -nolisten tcp -noreset >"$WORK/xvfb.log" 2>&1 &
PIDS+=($!)
export DISPLAY=":$DISPLAY_NUMBER"
export QT_QPA_PLATFORM=xcb
export XDG_RUNTIME_DIR="$WORK"
unset QT_QPA_PLATFORMTHEME
for _ in $(seq 1 100); do [ -e "/tmp/.X11-unix/X$DISPLAY_NUMBER" ] && break; sleep 0.05; done
[ -e "/tmp/.X11-unix/X$DISPLAY_NUMBER" ] || fail "Xvfb did not start: $(cat "$WORK/xvfb.log")"

frames() { "$TOOL" info "$1" | grep -o '"left":' | wc -l; }
# Width and height of a PNG file, from its header.
png_size() { od -An -tu1 -j16 -N8 "$1" | awk '{ print $1*16777216+$2*65536+$3*256+$4 "x" $5*16777216+$6*65536+$7*256+$8 }'; }
# Waits until the clipboard offers a type.
wait_for_type() {
  for _ in $(seq 1 100); do
    xclip -selection clipboard -t TARGETS -o 2>/dev/null | grep -qx "$1" && return 0
    sleep 0.05
  done
  return 1
}

# ---- 1. An animated GIF copied by pelvado-gif ----
"$TOOL" convert "$GIF" "$WORK/expected.gif" || fail "convert of $GIF"
"$TOOL" copy "$GIF" --seconds 30 >"$WORK/copy.log" 2>&1 &
COPY=$!
PIDS+=($COPY)
wait_for_type image/gif || fail "no image/gif on the clipboard: $(cat "$WORK/copy.log")"
xclip -selection clipboard -t image/gif -o >"$WORK/clip.gif" || fail "xclip could not read image/gif"
cmp -s "$WORK/clip.gif" "$WORK/expected.gif" || fail "image/gif differs from what saving the image writes"
n=$(frames "$WORK/clip.gif")
[ "$n" -gt 1 ] || fail "image/gif has $n frames"
xclip -selection clipboard -t image/png -o >"$WORK/clip.png" || fail "xclip could not read image/png"
[ "$(head -c 8 "$WORK/clip.png" | od -An -tx1 | tr -d ' \n')" = 89504e470d0a1a0a ] || fail "image/png is no PNG"
size=$("$TOOL" info "$GIF" | sed -n 's/.*"width":\([0-9]*\),"height":\([0-9]*\),"background".*/\1x\2/p')
[ "$(png_size "$WORK/clip.png")" = "$size" ] || fail "image/png is $(png_size "$WORK/clip.png"), not $size"
"$TOOL" paste "$WORK/pasted.gif" || fail "paste of the GIF data"
cmp -s "$WORK/pasted.gif" "$WORK/expected.gif" || fail "pasting the GIF data gave other bytes"

# ---- 2. A PNG put there by xclip ----
xclip -selection clipboard -t image/png -i "$WORK/clip.png" &
PIDS+=($!)
# The copy ends once xclip has taken the clipboard over.
for _ in $(seq 1 100); do kill -0 "$COPY" 2>/dev/null || break; sleep 0.05; done
kill -0 "$COPY" 2>/dev/null && fail "pelvado-gif copy still runs after xclip took the clipboard"
wait_for_type image/png || fail "xclip's image/png is not on the clipboard"
"$TOOL" paste "$WORK/from_png.gif" || fail "paste of the PNG"
[ "$(frames "$WORK/from_png.gif")" = 1 ] || fail "the pasted PNG gave $(frames "$WORK/from_png.gif") frames"
pasted=$("$TOOL" info "$WORK/from_png.gif" | sed -n 's/.*"width":\([0-9]*\),"height":\([0-9]*\),"background".*/\1x\2/p')
[ "$pasted" = "$size" ] || fail "the pasted PNG is $pasted, not $size"
echo "clipboard with xclip: passed"
