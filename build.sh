#!/bin/sh
# Pelvado's one entry point for setting up, building, running and testing.
#   ./build.sh run     install what building and running need, build, start the program
#   ./build.sh test    install what is missing, build, run every test
#   ./build.sh package build the Debian package build/pelvado_<version>_amd64.deb
#   ./build.sh package-check   build it, install it, check the installed program and its metadata,
#                      remove it again (needs root or sudo)
#   ./build.sh asan    test suite under the address + undefined-behaviour sanitizers
#   ./build.sh tsan    test suite under the thread sanitizer
#   ./build.sh bench   build and run the benchmarks (peer libraries linked only there)
#   ./build.sh fuzz    build the libFuzzer targets with clang
#   ./build.sh fuzz TARGET MINUTES [cost]   build them and run one (e.g. fuzz_bmp) for that long (cost:
#                      inputs up to 4 MB, slow or greedy inputs are findings), keeping
#                      the grown corpus and findings in build-fuzz/corpus and build-fuzz/findings
#   ./build.sh soak    build and run the soak test of the slide show (10,000 ticks over the corpus)
#   ./build.sh format-check   fails when a C++ file differs from .clang-format (clang-format 14)
#   ./build.sh deps    only install what is missing
# PELVADO_JOBS=N limits the parallel compile and test jobs (default: the number of cores).
set -eu
cd "$(dirname "$0")"
ROOT=$(pwd)
JOBS=${PELVADO_JOBS:-$(nproc 2>/dev/null || echo 2)}
# ccache (used by CMakeLists.txt when installed): paths inside the checkout are hashed relative to it,
# so that clones in other folders and the several build folders share compiled objects.
export CCACHE_BASEDIR="$ROOT" CCACHE_NOHASHDIR=1

# What building and running the program needs ('./build.sh run'): compiler and build tools, Qt 6 with
# its translations, the picture libraries, a Japanese font, the icon renderer.
RUN_PACKAGES="build-essential cmake ninja-build pkg-config git
  qt6-base-dev qt6-base-dev-tools qt6-translations-l10n libgl-dev libjpeg62-turbo-dev libpng-dev zlib1g-dev
  libxss-dev libexif-dev qt6-wayland fonts-ipafont-gothic fonts-ipafont-mincho librsvg2-bin"
# What the tests, benchmarks, fuzzing and the package checks need besides ('./build.sh test' and the
# other commands): GoogleTest, Google Benchmark, the peer libraries, the display and desktop tools of
# the end-to-end tests, clang for the sanitizers and fuzzing, and the package's validators.
TEST_PACKAGES="libgtest-dev libgmock-dev googletest libbenchmark-dev
  xvfb xauth x11-utils xdotool xclip dbus-daemon openbox weston
  libgif-dev libstb-dev libimagequant-dev libjpeg-turbo-progs imagemagick gifsicle pngquant
  clang clang-format libclang-rt-14-dev ccache
  file lintian appstream desktop-file-utils man-db"
PACKAGES="$RUN_PACKAGES $TEST_PACKAGES"

install_missing() { # [package set] (default: every package)
  missing=""
  for p in ${1:-$PACKAGES}; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
  done
  [ -z "$missing" ] && return 0
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO=sudo
  echo "Installing:$missing"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends $missing
}

configure_build() { # dir, extra cmake args...
  dir=$1; shift
  cmake -S "$ROOT" -B "$dir" -G Ninja "$@" >/dev/null
  cmake --build "$dir" -j "$JOBS"
}

# Runs the tests of a build. With PELVADO_NO_SKIP=1 (set by .ci/run) a skipped test is a failure: the
# tests' own skip helper fails instead of skipping, and any test that ctest still reports as skipped
# (GTEST_SKIP called directly, exit code 77 of a script) fails the run here.
run_tests() { # dir
  results="$ROOT/$1/ctest-results.xml"
  rm -f "$results"
  status=0
  QT_QPA_PLATFORM=offscreen ctest --test-dir "$1" --output-on-failure -j "$JOBS" --timeout 900 \
    --output-junit "$results" || status=$?
  case "${PELVADO_NO_SKIP:-}" in "" | 0) return "$status" ;; esac
  [ -f "$results" ] || { echo "no test results in $results" >&2; return 1; }
  skipped=$(awk '/<testcase /{ sub(/.*<testcase name="/, ""); sub(/".*/, ""); name = $0 }
                 /<skipped/{ print name }' "$results")
  if [ -n "$skipped" ]; then
    echo "FAILED: these tests were skipped, and PELVADO_NO_SKIP=1 allows no skipped test:" >&2
    echo "$skipped" | sed 's/^/  /' >&2
    return 1
  fi
  return "$status"
}

cmd=${1:-}
case "$cmd" in
  deps) install_missing ;;
  format-check)
    install_missing
    git ls-files '*.cpp' '*.h' | xargs clang-format --dry-run --Werror
    echo "format-check: every C++ file matches .clang-format"
    ;;
  run)
    install_missing "$RUN_PACKAGES"
    # The tests are left out: GoogleTest is not installed for running.
    configure_build build -DCMAKE_BUILD_TYPE=Release -DPELVADO_TESTS=OFF
    exec ./build/app/pelvado
    ;;
  test)
    install_missing
    configure_build build -DCMAKE_BUILD_TYPE=Release -DPELVADO_TESTS=ON
    run_tests build
    ;;
  package)
    install_missing
    configure_build build -DCMAKE_BUILD_TYPE=Release
    rm -f build/pelvado_*.deb
    (cd build && cpack -G DEB)
    ls build/pelvado_*.deb
    ;;
  package-check)
    exec packaging/check_package.sh
    ;;
  asan)
    install_missing
    configure_build build-asan -DCMAKE_BUILD_TYPE=Debug -DPELVADO_SANITIZE=address
    ASAN_OPTIONS=detect_leaks=1 LSAN_OPTIONS=suppressions="$ROOT/tests/lsan.supp" UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 run_tests build-asan
    ;;
  tsan)
    install_missing
    configure_build build-tsan -DCMAKE_BUILD_TYPE=Debug -DPELVADO_SANITIZE=thread -DPELVADO_APP=OFF
    TSAN_OPTIONS="halt_on_error=1 suppressions=$ROOT/tests/tsan.supp" run_tests build-tsan
    ;;
  bench)
    install_missing
    configure_build build-bench -DCMAKE_BUILD_TYPE=Release -DPELVADO_BENCH=ON -DPELVADO_TESTS=OFF
    for b in build-bench/bench/bench_*; do [ -x "$b" ] && "$b"; done
    ;;
  fuzz)
    install_missing
    CC=clang CXX=clang++ configure_build build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPELVADO_FUZZ=ON \
      -DPELVADO_TESTS=OFF -DPELVADO_APP=OFF
    if [ $# -ge 2 ]; then
      exec fuzz/campaign.sh "$ROOT/build-fuzz" "$2" "${3:-10}" ${4:+"$4"}
    fi
    ;;
  soak)
    install_missing
    configure_build build -DCMAKE_BUILD_TYPE=Release
    shift
    exec ./build/tests/pelvado-soak "$@"
    ;;
  *)
    echo "usage: ./build.sh run|test|package|package-check|asan|tsan|bench|fuzz [TARGET MINUTES]|soak|format-check|deps" >&2
    exit 2
    ;;
esac
