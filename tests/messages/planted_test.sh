#!/bin/sh
# The messages check itself: over a planted tree (tests/messages/planted) it must fail and name exactly
# the four texts thrown outside its messages header, at their lines.
# Usage: planted_test.sh SOURCE_DIR
set -eu
HERE=$1/tests/messages
status=0
out=$("$HERE/messages_test.sh" "$HERE/planted") && status=$? || status=$?
found=$(echo "$out" | sed -n 's/^FAILED: \([^:]*:[0-9]*\):.*/\1/p' | tr '\n' ' ')
expected="gif/planted.cpp:8 gif/planted.cpp:12 gif/planted.cpp:16 tools/planted.h:4 "
if [ "$status" -ne 1 ] || [ "$found" != "$expected" ]; then
  echo "FAILED: the check over the planted tree exited $status and named: $found"
  echo "expected: $expected"
  echo "$out"
  exit 1
fi
echo "the check names every planted text and nothing else"
