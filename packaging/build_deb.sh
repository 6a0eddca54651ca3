#!/usr/bin/env bash
# Makes the Debian package from a configured and built folder: installs into a staging root under /usr
# (binaries stripped), adds the Debian changelog, computes Depends with dpkg-shlibdeps and packs the
# root with dpkg-deb. Prints the package's path: OUT_DIR/tovik_<version>_<arch>.deb.
# usage: packaging/build_deb.sh BUILD_DIR [PROGRAM OUT_DIR]
#   (the build target "deb" runs it; PROGRAM, a build of tovik to package instead of the installed one,
#   and OUT_DIR, BUILD_DIR unless given, are for the test package of the target "deb-update-test")
set -euo pipefail
build=$(cd "$1" && pwd)
program=${2:-}
out=$(cd "${3:-$build}" && pwd)
# shellcheck source=/dev/null
. "$build/packaging/package.env"
arch=$(dpkg --print-architecture)
work=$out/deb
root=$work/root
rm -rf "$work"
mkdir -p "$root/DEBIAN"

DESTDIR=$root cmake --install "$build" --prefix /usr >/dev/null
[ -z "$program" ] || cp "$program" "$root/usr/bin/tovik"
libdir=$root/usr/$TOVIK_PRIVATE_LIBDIR
# Debian ships programs and shared objects without symbols (the bundled libraries come with theirs).
strip --strip-unneeded --remove-section=.comment --remove-section=.note "$root/usr/bin/tovik" "$libdir"/*.so

# Every file carries the release's time unless SOURCE_DATE_EPOCH says otherwise.
: "${SOURCE_DATE_EPOCH:=$(date -u -d "$TOVIK_RELEASE_DATE 12:00" +%s)}"
doc=$root/usr/share/doc/tovik
printf 'tovik (%s) stable; urgency=medium\n\n  * Tovik %s: what changed is listed in the program, under What'"'"'s new.\n\n -- %s  %s\n' \
  "$TOVIK_VERSION" "$TOVIK_VERSION" "$TOVIK_PACKAGE_MAINTAINER" "$(LC_ALL=C date -u -R -d "@$SOURCE_DATE_EPOCH")" |
  gzip -9n >"$doc/changelog.gz"

# Depends: what the binaries link, by dpkg-shlibdeps; the bundled libraries are part of this package.
mkdir -p "$work/shlibs/debian"
printf 'Source: tovik\n\nPackage: tovik\nArchitecture: any\n' >"$work/shlibs/debian/control"
shlibs=$(cd "$work/shlibs" && dpkg-shlibdeps -O -l"$libdir" "$root/usr/bin/tovik" "$libdir"/*.so 2>"$work/shlibdeps.log") ||
  { cat "$work/shlibdeps.log" >&2; exit 1; }
shlibs=${shlibs#shlibs:Depends=}

find "$root" -path "$root/DEBIAN" -prune -o -type d -exec chmod 0755 {} +
find "$root/usr" -type f -exec chmod 0644 {} +
chmod 0755 "$root/usr/bin/tovik"
(cd "$root" && find usr -type f -print0 | LC_ALL=C sort -z | xargs -0 md5sum) >"$root/DEBIAN/md5sums"
# HTTPS everywhere (feed, models, accounts) needs the CA certificates, which libcurl only recommends.
cat >"$root/DEBIAN/control" <<CONTROL
Package: tovik
Version: $TOVIK_VERSION
Architecture: $arch
Maintainer: $TOVIK_PACKAGE_MAINTAINER
Installed-Size: $(du -sk --exclude=DEBIAN "$root" | cut -f1)
Depends: $shlibs, ca-certificates
Recommends: pkexec, xdg-utils, hunspell-en-us, gnome-keyring
Section: utils
Priority: optional
Homepage: $TOVIK_SITE_URL
Description: push-to-talk dictation with speech recognised on this computer
 Hold the talk key, speak and let go: Tovik records the microphone,
 recognises the speech on this computer, tidies the words into the text you
 meant and pastes it at the text cursor of the application in front.
CONTROL
chmod 0644 "$root/DEBIAN/control" "$root/DEBIAN/md5sums"
find "$root" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +

deb=$out/tovik_${TOVIK_VERSION}_${arch}.deb
# The test package is only ever read on this machine: not compressed, so it is made in seconds.
compression=xz
[ -z "$program" ] || compression=none
dpkg-deb --root-owner-group -Z"$compression" --build "$root" "$deb" >/dev/null
echo "$deb"
