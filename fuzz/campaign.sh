#!/bin/sh
# Runs one libFuzzer target for a number of minutes, under the address and undefined-behaviour
# sanitizers, and keeps what it finds.
#
#   fuzz/campaign.sh BUILD_DIR TARGET MINUTES [cost]
#
# Two settings:
# - the default looks for faults: inputs of up to 64 KB, a timeout of 120 s, 3 GB of memory;
# - "cost" looks for inputs that cost too much: inputs of up to 4 MB, and an input that takes more
#   than 30 s (the program's rule is 10 s for any file; the sanitizers make it two to three times
#   slower), more than 2 GB of memory in all (1 GiB, plus what the sanitizers keep) or one allocation
#   of more than 1 GiB is a finding. Its findings go to BUILD_DIR/findings/TARGET-cost/.
#
# - Seeds: the corpus folders named in fuzz/TARGET.seeds (one per line, relative to the picture corpus
#   at $PELVADO_CORPUS or ../shared/corpus), files of up to 256 KB, "_ref" folders left out.
# - Dictionary: fuzz/TARGET.dict when there is one.
# - The growing corpus is kept in BUILD_DIR/corpus/TARGET, so that the next run starts where this one
#   stopped; crashes, leaks, timeouts and out-of-memory inputs go to BUILD_DIR/findings/TARGET/.
#   An input is a timeout after 120 s of wall-clock time (the machine may be shared, and the fuzzer runs
#   at whatever priority it was started with); inputs slower than 20 s are kept as slow-unit-* files
#   beside the findings, to be looked at, but not counted as findings.
# - After a finding the target starts again for the rest of the time, so that one fault does not end
#   the campaign. The last line sums up: target, minutes, executions, findings.
# Exits 1 when there are findings (new or from earlier runs still in the findings folder).
set -eu
BUILD=$1
TARGET=$2
MINUTES=$3
SETTING=${4:-faults}
case "$SETTING" in
  faults) LIMITS="-max_len=65536 -timeout=120 -report_slow_units=20 -rss_limit_mb=3072"; SUFFIX="" ;;
  cost) LIMITS="-max_len=4194304 -timeout=30 -report_slow_units=10 -rss_limit_mb=2048 -malloc_limit_mb=1024"
    SUFFIX="-cost" ;;
  *) echo "the setting is faults (default) or cost" >&2; exit 2 ;;
esac
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BIN="$BUILD/fuzz/$TARGET"
[ -x "$BIN" ] || { echo "no fuzz target $TARGET in $BUILD/fuzz" >&2; exit 2; }
case "$MINUTES" in '' | *[!0-9]*) echo "MINUTES must be a whole number" >&2; exit 2 ;; esac

CORPUS_ROOT=${PELVADO_CORPUS:-$ROOT/../shared/corpus}
WORK="$BUILD/corpus/$TARGET"
SEEDS="$BUILD/seeds/$TARGET"
FINDINGS="$BUILD/findings/$TARGET$SUFFIX"
LOGS="$BUILD/logs/$TARGET$SUFFIX"
mkdir -p "$WORK" "$FINDINGS" "$LOGS"
rm -rf "$SEEDS"
mkdir -p "$SEEDS"
if [ -f "$ROOT/fuzz/$TARGET.seeds" ]; then
  while read -r folder; do
    case "$folder" in '' | '#'*) continue ;; esac
    [ -d "$CORPUS_ROOT/$folder" ] || { echo "seed folder $CORPUS_ROOT/$folder not found; fuzzing without it" >&2; continue; }
    find "$CORPUS_ROOT/$folder" -name _ref -prune -o -type f -size -257k -print |
      while read -r f; do cp "$f" "$SEEDS/$(echo "${f#"$CORPUS_ROOT"/}" | tr '/' '_')"; done
  done <"$ROOT/fuzz/$TARGET.seeds"
fi
DICT=""
[ -f "$ROOT/fuzz/$TARGET.dict" ] && DICT="-dict=$ROOT/fuzz/$TARGET.dict"

export ASAN_OPTIONS="detect_leaks=1:allocator_may_return_null=1:${ASAN_OPTIONS:-}"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:${UBSAN_OPTIONS:-}"
export QT_QPA_PLATFORM=offscreen

count_findings() { find "$FINDINGS" -type f ! -name 'slow-unit-*' | wc -l; }
before=$(count_findings)
end=$(($(date +%s) + MINUTES * 60))
executions=0
round=0
while :; do
  left=$((end - $(date +%s)))
  [ "$left" -gt 0 ] || break
  round=$((round + 1))
  log="$LOGS/run-$round.log"
  # shellcheck disable=SC2086  # DICT is one word or none; LIMITS are several words
  "$BIN" "$WORK" "$SEEDS" $DICT -max_total_time="$left" $LIMITS \
    -artifact_prefix="$FINDINGS/" -print_final_stats=1 -reload=0 >"$log" 2>&1 || true
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  if [ -z "$runs" ]; then
    # A crash ends the run before the final statistics; take the last progress line.
    runs=$(sed -n 's/^#\([0-9]*\).*/\1/p' "$log" | tail -n 1)
  fi
  executions=$((executions + ${runs:-0}))
  grep -q "^==[0-9]*==ERROR\|^SUMMARY: \|runtime error:\|ALARM: working on the last Unit\|out-of-memory" "$log" &&
    echo "$TARGET: finding in round $round, see $log" >&2
done
after=$(count_findings)
slow=$(find "$FINDINGS" -type f -name 'slow-unit-*' | wc -l)
echo "fuzz summary: target=$TARGET setting=$SETTING minutes=$MINUTES executions=$executions new_findings=$((after - before))" \
  "open_findings=$after slow_units=$slow findings_dir=$FINDINGS"
[ "$after" -eq 0 ]
