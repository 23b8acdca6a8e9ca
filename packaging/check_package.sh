#!/bin/sh
# Builds the Debian package, installs it on this machine with apt-get, checks what it installed (the
# programs run from their installed paths and print the project's version, the metadata validates,
# lintian finds no error) and removes it again, also when a check fails. Needs root or sudo.
set -eu
cd "$(dirname "$0")/.."
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO=sudo
APT="$SUDO env DEBIAN_FRONTEND=noninteractive apt-get -y -q -o DPkg::Lock::Timeout=300"

fail() {
  echo "package check FAILED: $*" >&2
  exit 1
}

./build.sh package
deb=$(ls build/pelvado_*_amd64.deb)
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build/CMakeCache.txt)
[ -n "$version" ] || fail "no project version in build/CMakeCache.txt"
[ "$deb" = "build/pelvado_${version}_amd64.deb" ] || fail "the package is $deb, not pelvado_${version}_amd64.deb"

echo "== lintian $deb"
lintian --fail-on error --info "$deb" || fail "lintian reports errors"

echo "== apt-get install ./$deb"
trap '$APT remove pelvado >/dev/null || echo "could not remove the package pelvado" >&2' EXIT
$APT install "./$deb"
installed=$(dpkg-query -W -f='${Version}' pelvado)
[ "$installed" = "$version" ] || fail "installed version $installed, project version $version"

for f in /usr/bin/pelvado /usr/bin/pelvado-gif /usr/share/applications/pelvado.desktop \
  /usr/share/metainfo/io.github.pelvado.Pelvado.metainfo.xml /usr/share/icons/hicolor/scalable/apps/pelvado.svg \
  /usr/share/doc/pelvado/copyright; do
  [ -f "$f" ] || fail "$f is not installed"
done
for size in 16 32 48 64 128 256; do
  icon=/usr/share/icons/hicolor/${size}x${size}/apps/pelvado.png
  file "$icon" | grep -q "PNG image data, $size x $size," || fail "$icon is not a $size x $size PNG"
done
for program in /usr/bin/pelvado /usr/bin/pelvado-gif; do
  if ldd "$program" | grep "not found"; then fail "$program needs libraries the package's dependencies lack"; fi
done

echo "== versions"
# Every installed program prints the project's version.
for program in pelvado pelvado-gif; do
  printed=$("/usr/bin/$program" --version)
  echo "$printed"
  [ "$printed" = "$program $version" ] || fail "$program --version printed '$printed', not '$program $version'"
done

echo "== pelvado starts on an X display (Xvfb) and is still running after 5 seconds"
status=0
QT_QPA_PLATFORM=xcb xvfb-run -a timeout 5 /usr/bin/pelvado || status=$?
[ "$status" -eq 124 ] || fail "/usr/bin/pelvado ended with status $status instead of running"

echo "== pelvado-gif info of a corpus GIF"
corpus=${PELVADO_CORPUS:-../shared/corpus}
gif=$(find "$corpus" -name '*.gif' -type f | sort | head -n 1)
[ -n "$gif" ] || fail "no GIF in the corpus at $corpus"
info=$(/usr/bin/pelvado-gif info "$gif") || fail "pelvado-gif info $gif failed"
case "$info" in "{"*"}") ;; *) fail "pelvado-gif info $gif printed no JSON object" ;; esac
echo "$gif: $(printf '%s' "$info" | wc -c) bytes of JSON"

echo "== metadata"
appstreamcli validate --no-net /usr/share/metainfo/io.github.pelvado.Pelvado.metainfo.xml ||
  fail "the AppStream metadata does not validate"
desktop-file-validate /usr/share/applications/pelvado.desktop || fail "the desktop entry does not validate"
for page in man1/pelvado man1/pelvado-gif ja/man1/pelvado ja/man1/pelvado-gif; do
  file=/usr/share/man/$page.1.gz
  [ -f "$file" ] || fail "$file is not installed"
  warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l "$file" 2>&1 >/dev/null)
  [ -z "$warnings" ] || fail "man reports for $file: $warnings"
done

echo "== apt-get remove pelvado"
trap - EXIT
$APT remove pelvado
[ ! -e /usr/bin/pelvado ] && [ ! -e /usr/bin/pelvado-gif ] || fail "the programs are still there after removing"
echo "package check passed: $deb installed, checked and removed"
