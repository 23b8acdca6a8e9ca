#!/bin/sh
# pelvado-gif optimize --best beside gifsicle -O3 on every animation of the corpus's GIF folder (files
# of two or more frames, as gifsicle counts them), each program on one core (taskset -c CORE).
#   bench/optimize_best.sh [TOOL] [CORPUS_GIF_DIR] [CORE]
# Prints one row per file: input bytes, ours, gifsicle's (-O3 --no-comments --no-extensions), ours over
# gifsicle's, and the seconds each took; then the totals. "-" where a program refuses a file.
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
tool=${1:-$here/build/tools/pelvado-gif}
dir=${2:-$here/../shared/corpus/gif}
core=${3:-0}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
now() { date +%s.%N; }
printf '| file | input | ours | gifsicle -O3 | ours/gifsicle | ours s | gifsicle s |\n|---|---|---|---|---|---|---|\n'
tin=0 tours=0 tgs=0 sours=0 sgs=0 n=0 larger=0 over1=0
for f in $(find "$dir" -name '*.gif' | sort); do
  frames=$(gifsicle --info "$f" 2>/dev/null | head -1 | sed -n 's/.* \([0-9][0-9]*\) images.*/\1/p')
  [ -n "$frames" ] && [ "$frames" -ge 2 ] || continue
  in=$(stat -c %s "$f")
  t0=$(now)
  if taskset -c "$core" "$tool" optimize "$f" "$work/ours.gif" --best 2>/dev/null; then
    ours=$(stat -c %s "$work/ours.gif")
  else
    ours=-
  fi
  t1=$(now)
  if taskset -c "$core" gifsicle -O3 --no-comments --no-extensions "$f" -o "$work/gs.gif" 2>/dev/null; then
    gs=$(stat -c %s "$work/gs.gif")
  else
    gs=-
  fi
  t2=$(now)
  so=$(echo "$t1 - $t0" | bc)
  sg=$(echo "$t2 - $t1" | bc)
  name=${f#"$dir"/}
  if [ "$ours" != - ] && [ "$gs" != - ]; then
    ratio=$(echo "scale=4; $ours / $gs" | bc)
    n=$((n + 1))
    tin=$((tin + in)) tours=$((tours + ours)) tgs=$((tgs + gs))
    sours=$(echo "$sours + $so" | bc)
    sgs=$(echo "$sgs + $sg" | bc)
    [ "$ours" -gt "$in" ] && larger=$((larger + 1))
    [ "$(echo "$ours > $gs * 1.01" | bc)" = 1 ] && over1=$((over1 + 1))
  else
    ratio=-
  fi
  printf '| %s | %s | %s | %s | %s | %.2f | %.2f |\n' "$name" "$in" "$ours" "$gs" "$ratio" "$so" "$sg"
done
printf '| **total (%d files)** | %d | %d | %d | %s | %.2f | %.2f |\n' "$n" "$tin" "$tours" "$tgs" \
  "$(echo "scale=4; $tours / $tgs" | bc)" "$sours" "$sgs"
echo
echo "files larger than their input: $larger; more than 1 % larger than gifsicle's: $over1"
