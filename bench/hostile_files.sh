#!/bin/bash
# Every command of two builds of pelvado-gif over the hostile files (tests/support/hostile_files.h):
# small crafted files that ask for far more than they hold.
#   bench/hostile_files.sh TOOL_BEFORE TOOL_AFTER [WRITER]
# WRITER is pelvado-hostile-files (default build/tests/pelvado-hostile-files), which writes the files.
# Each run goes through /usr/bin/time (elapsed seconds, peak resident memory) with a limit of 60 s
# (TIMEOUT=seconds to change it; a run past it is killed and shown as "killed"); copy runs on Qt's
# off-screen platform and serves its clipboard for no time. The two builds run side by side, one
# command each at a time. Prints one row per file and command: exit status, peak MiB, seconds and the
# first line of standard error, before and after; then the files, with their sizes.
set -u
here=$(cd "$(dirname "$0")/.." && pwd)
[ $# -ge 2 ] || { echo "usage: bench/hostile_files.sh TOOL_BEFORE TOOL_AFTER [WRITER]" >&2; exit 2; }
before=$1
after=$2
writer=${3:-$here/build/tests/pelvado-hostile-files}
limit=${TIMEOUT:-60}
for t in "$before" "$after" "$writer"; do [ -x "$t" ] || { echo "not found: $t" >&2; exit 2; }; done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$writer" "$work/files" >"$work/files.txt" || exit 1

commands=("info" "render OUT.png" "frames OUTDIR" "frames OUTDIR --composed" "convert OUT.gif"
  "reduce OUT.bmp" "optimize OUT.gif" "optimize OUT.gif --best" "copy --seconds 0")

# run TOOL SIDE FILE COMMAND -> "status|MiB|seconds|message" on standard output
run() {
  local tool=$1 side=$2 file=$3 command=$4 out="$work/$2" words=() status
  rm -rf "$out" && mkdir -p "$out"
  read -r -a words <<<"$command"
  local args=("${words[0]}" "$file")
  for w in "${words[@]:1}"; do
    case $w in
      OUT.*) args+=("$out/out.${w#OUT.}") ;;
      OUTDIR) args+=("$out/frames") ;;
      *) args+=("$w") ;;
    esac
  done
  QT_QPA_PLATFORM=offscreen /usr/bin/time -f '%e %M' -o "$out/time" \
    timeout --foreground -s KILL "$limit" "$tool" "${args[@]}" >/dev/null 2>"$out/err"
  status=$?
  local seconds kib message
  read -r seconds kib < <(tail -1 "$out/time")
  [ "$status" -eq 137 ] && status="killed"
  # The tool's own first line (Qt's notes about the environment left out), without the folders.
  message=$(grep -v -e '^QStandardPaths' -e '^libpng error' "$out/err" | head -1 |
    sed -e "s|$work/files/||g" -e "s|$out/||g" -e 's/|/\\|/g')
  printf '%s|%s|%s|%s\n' "$status" "$((kib / 1024))" "$seconds" "$message"
}

printf '| file | command | before: exit | MiB | s | message | after: exit | MiB | s | message |\n'
printf '|---|---|---|---|---|---|---|---|---|---|\n'
while IFS=$'\t' read -r name _; do
  for command in "${commands[@]}"; do
    run "$before" before "$work/files/$name" "$command" >"$work/row.before" &
    run "$after" after "$work/files/$name" "$command" >"$work/row.after"
    wait
    IFS='|' read -r bs bm bt bmsg <"$work/row.before"
    IFS='|' read -r as am at amsg <"$work/row.after"
    label=$(echo "$command" | sed -e 's/ OUT[^ ]*//' -e 's/ --seconds 0//')
    printf '| %s | %s | %s | %s | %s | %s | %s | %s | %s | %s |\n' "$name" "$label" \
      "$bs" "$bm" "$bt" "$bmsg" "$as" "$am" "$at" "$amsg"
  done
done <"$work/files.txt"
echo
echo "before: $before"
echo "after:  $after"
echo "files:"
sed 's/^/  /' "$work/files.txt"
