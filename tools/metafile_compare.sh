#!/bin/sh
# Cross-check of the metafile player against independent converters.
#
#   tools/metafile_compare.sh BUILD_DIR OUT_DIR [CORPUS_DIR]
#
# Renders every EMF and WMF of the corpus at its natural size with our player (through the corpus test,
# which writes PPM files when PELVADO_METAFILE_RENDER_DIR is set), renders the same files with
# libemf2svg's emf2svg-conv (EMF) or libwmf's wmf2svg (WMF), rasterizes those SVGs with rsvg-convert at
# the same size on white, and prints the mean absolute difference per file (0..255 over the color
# channels, ImageMagick's MAE). Where the corpus holds a reference rendering of its source project
# (_ref/<name>_<ext>_ref.png) that is compared too, scaled to our size. Needs: emf2svg, libwmf-bin,
# librsvg2-bin, imagemagick, netpbm.
set -u
BUILD=${1:?build directory}
OUT=${2:?output directory}
CORPUS=${3:-$(dirname "$0")/../../shared/corpus}
mkdir -p "$OUT/ours" "$OUT/ref"
PELVADO_CORPUS="$CORPUS" PELVADO_METAFILE_RENDER_DIR="$OUT/ours" QT_QPA_PLATFORM=offscreen \
  "$BUILD/tests/tests_platform" --gtest_filter='MetafileCorpus.*' >"$OUT/test.log" 2>&1

printf '%-58s %11s %8s  %s\n' file size MAD reference
mad() {
  m=$(compare -metric MAE "$1" "$2" null: 2>&1 | sed -n 's/.*(\([0-9.e-]*\)).*/\1/p')
  awk -v m="${m:-0}" 'BEGIN { printf "%.2f", m * 255 }'
}
find "$CORPUS/emf" "$CORPUS/wmf" -path '*/_ref' -prune -o -type f \( -name '*.emf' -o -name '*.wmf' \) -print |
  sort | while read -r f; do
  name=$(basename "$f")
  rel=${f#"$CORPUS"/}
  ppm="$OUT/ours/$name.ppm"
  if [ ! -f "$ppm" ]; then
    printf '%-58s %11s %8s  %s\n' "$rel" - - "refused as damaged by our player"
    continue
  fi
  pnmtopng "$ppm" >"$OUT/ours/$name.png" 2>/dev/null
  size=$(head -c 40 "$ppm" | sed -n 2p | tr ' ' x)
  w=${size%x*}
  h=${size#*x}
  svg="$OUT/ref/$name.svg"
  case "$name" in
    *.emf) timeout 120 emf2svg-conv -i "$f" -o "$svg" >/dev/null 2>&1; tool=emf2svg ;;
    *.wmf) timeout 120 wmf2svg -o "$svg" "$f" >/dev/null 2>&1; tool=wmf2svg ;;
  esac
  if [ ! -s "$svg" ] || ! timeout 120 rsvg-convert -w "$w" -h "$h" -b white -o "$OUT/ref/$name.png" "$svg" 2>/dev/null; then
    printf '%-58s %11s %8s  %s\n' "$rel" "$size" - "$tool failed"
    continue
  fi
  printf '%-58s %11s %8s  %s\n' "$rel" "$size" "$(mad "$OUT/ours/$name.png" "$OUT/ref/$name.png")" "$tool"
done
# Reference renderings shipped with the corpus.
find "$CORPUS/emf" "$CORPUS/wmf" -path '*/_ref/*_ref.png' | sort | while read -r ref; do
  base=$(basename "$ref" _ref.png)
  name="${base%_*}.${base##*_}"
  ours="$OUT/ours/$name.png"
  [ -f "$ours" ] || continue
  size=$(identify -format '%wx%h' "$ours")
  convert "$ref" -resize "$size!" -background white -flatten "$OUT/ref/$name.project.png"
  printf '%-58s %11s %8s  %s\n' "${ref#"$CORPUS"/}" "$size" "$(mad "$ours" "$OUT/ref/$name.project.png")" "project reference"
done
