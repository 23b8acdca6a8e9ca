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
