#!/bin/bash
# The best reduction (pelvado-gif reduce --reduce best) beside pngquant and the octree, on photos.
#
#   bench/reduce_best.sh [BUILD_DIR]      (default: build; needs pelvado-gif, pngquant, ImageMagick)
#
# Each photo is turned into a 24-bit BMP (our input) and a PNG (pngquant's), then reduced to 2^depth
# colors for depths 8, 6 and 4, plain (nearest; pngquant --nofs) and dithered (floydsteinberg;
# pngquant's default dithering). Times are whole programs pinned to one core (PELVADO_BENCH_CPU,
# default 0): the processor time (user + system) of the best of three runs, in milliseconds, which a
# busy machine disturbs less than the wall clock. Each program reads and writes its own format. PSNR is
# measured against the source in sRGB (what the palette optimizes) and in linear light, over all three
# channels. "ratio" is our time over pngquant's.
set -eu
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${1:-$ROOT/build}
TOOL=$BUILD/tools/pelvado-gif
CORPUS=${PELVADO_CORPUS:-$ROOT/../shared/corpus}
CPU=${PELVADO_BENCH_CPU:-0}
PHOTOS=${PELVADO_BENCH_PHOTOS:-"jpeg/wuffs/harvesters.jpeg jpeg/pillow/flower.jpg
  jpeg/large/kde-Path-2560x1600.jpg jpeg/oiio/sky.jpg jpeg/exif-orientation/Landscape_0.jpg
  jpeg/pillow/xmp_test.jpg"}
for need in "$TOOL" pngquant convert compare taskset; do
  command -v "$need" >/dev/null 2>&1 || { echo "reduce_best.sh: $need not found" >&2; exit 1; }
done
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT

# Processor milliseconds of the fastest of three runs of the command on one core.
best_of_three() {
  local best="" ms TIMEFORMAT='%3U %3S'
  for _ in 1 2 3; do
    ms=$( { time taskset -c "$CPU" "$@" >/dev/null 2>&1 || echo "failed" >&2; } 2>&1 |
      awk '/failed/ { bad = 1 } NF == 2 { ms = int(($1 + $2) * 1000 + 0.5) } END { print bad ? -1 : ms }')
    [ "$ms" -ge 0 ] || { echo "reduce_best.sh: failed: $*" >&2; exit 1; }
    if [ -z "$best" ] || [ "$ms" -lt "$best" ]; then best=$ms; fi
  done
  echo "$best"
}

# PSNR of picture $2 against $1 in sRGB; of picture $1 in linear light against $2 (already linear).
psnr() {
  compare -metric PSNR "$1" "$2" null: 2>&1 | awk '{ printf "%.2f", $1 }'
}
psnr_linear() {
  convert "$1" -colorspace RGB "$WORK/linear.miff"
  compare -metric PSNR "$2" "$WORK/linear.miff" null: 2>&1 | awk '{ printf "%.2f", $1 }'
}

printf '%-22s %5s %-6s | %8s %8s %7s | %8s %8s %7s | %6s | %8s %7s\n' photo depth dither \
  "best dB" "lin dB" "best ms" "pngq dB" "lin dB" "pngq ms" ratio "octr dB" "octr ms"
for photo in $PHOTOS; do
  name=$(basename "${photo%.*}")
  # (ImageMagick warns about the XMP block of some photos; the pixels are read all the same.)
  convert "$CORPUS/$photo" -strip -type TrueColor "BMP3:$WORK/$name.bmp" 2>/dev/null
  convert "$CORPUS/$photo" -strip "PNG24:$WORK/$name.png" 2>/dev/null
  convert "$WORK/$name.bmp" -colorspace RGB "$WORK/$name.linear.miff"
  for depth in 8 6 4; do
    colors=$((1 << depth))
    for dither in nearest floydsteinberg; do
      if [ "$dither" = nearest ]; then nofs=--nofs; else nofs=""; fi
      ours=$WORK/ours.bmp octree=$WORK/octree.bmp theirs=$WORK/theirs.png
      ours_ms=$(best_of_three "$TOOL" reduce "$WORK/$name.bmp" "$ours" --reduce best --depth "$depth" \
        --dither "$dither")
      octree_ms=$(best_of_three "$TOOL" reduce "$WORK/$name.bmp" "$octree" --reduce quantize \
        --depth "$depth" --dither "$dither")
      # shellcheck disable=SC2086
      theirs_ms=$(best_of_three pngquant "$colors" $nofs --force --output "$theirs" "$WORK/$name.png")
      printf '%-22s %5s %-6s | %8s %8s %7s | %8s %8s %7s | %6s | %8s %7s\n' "$name" "$depth" \
        "$(echo "$dither" | cut -c1-6)" \
        "$(psnr "$WORK/$name.bmp" "$ours")" "$(psnr_linear "$ours" "$WORK/$name.linear.miff")" "$ours_ms" \
        "$(psnr "$WORK/$name.bmp" "$theirs")" "$(psnr_linear "$theirs" "$WORK/$name.linear.miff")" \
        "$theirs_ms" "$(awk -v a="$ours_ms" -v b="$theirs_ms" 'BEGIN { printf "%.2f", a / b }')" \
        "$(psnr "$WORK/$name.bmp" "$octree")" "$octree_ms"
    done
  done
done
