#!/bin/sh
# The layering of the libraries, checked from what each source file includes: the compiler lists every
# header a file reads (-M), with nothing on the include path but the checkout, and the files of each
# library may reach only the outside headers their layer allows.
#   platform/base, platform/graphics: no Qt, no libjpeg, no libpng, no zlib
#   platform/formats, color, gif:     no Qt
# Usage: layering_test.sh SOURCE_DIR [CXX]
set -eu
ROOT=$1
CXX=${2:-c++}
status=0

check() { # folder, pattern of forbidden headers, what they are
  folder=$1 forbidden=$2 what=$3
  for f in "$ROOT/$folder"/*.cpp; do
    deps=$("$CXX" -std=c++20 -M -I"$ROOT" "$f" 2>&1) || {
      echo "FAILED: $folder/$(basename "$f") does not build with the checkout alone on the include path:"
      echo "$deps" | head -5
      status=1
      continue
    }
    bad=$(echo "$deps" | tr ' \\' '\n\n' | grep -E "$forbidden" || true)
    if [ -n "$bad" ]; then
      echo "FAILED: $folder/$(basename "$f") reaches $what:"
      echo "$bad" | sed 's/^/  /'
      status=1
    fi
  done
}

QT='/qt6/|/Qt[A-Za-z]+/'
IMAGE_LIBS='/jpeglib\.h|/png\.h|/zlib\.h'
check platform/base "$QT|$IMAGE_LIBS" "Qt or an image library"
check platform/graphics "$QT|$IMAGE_LIBS" "Qt or an image library"
check platform/formats "$QT" "Qt"
check color "$QT" "Qt"
check gif "$QT" "Qt"
[ "$status" -eq 0 ] && echo "layering holds"
exit "$status"
