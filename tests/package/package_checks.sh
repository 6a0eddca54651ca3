#!/usr/bin/env bash
# Debian's own checks of the package: lintian (no errors; warnings are printed), desktop-file-validate
# on its desktop entry and appstreamcli on its metainfo and the installed tree; then the layout: the
# program finds the bundled libraries in its private folder through its RUNPATH, the icons in every
# size, the man page with its date, Depends computed from the binaries (no ICU, whose library is named
# after each release's version), the Secret Service recommended, and a copyright file that covers every
# piece of the program and of its private library folder.
# usage: package_checks.sh PACKAGE.deb
set -euo pipefail
deb=$(realpath "$1")
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

echo "== lintian"
lintian --fail-on error --display-info --tag-display-limit 0 "$deb" 2>&1 | grep -v '^running with root privileges' |
  tee "$tmp/lintian.txt"
grep -q '^E: ' "$tmp/lintian.txt" && fail "lintian reported errors"
# Debian's hardening flags (relro, bindnow, PIE, fortified functions) in the program; the bundled
# recognition libraries come built as they are.
grep -q 'hardening-no-.*\[usr/bin/tovik\]' "$tmp/lintian.txt" &&
  fail "lintian: $(grep 'hardening-no-.*\[usr/bin/tovik\]' "$tmp/lintian.txt")"

dpkg-deb -x "$deb" "$tmp/root"
echo "== desktop-file-validate"
desktop-file-validate "$tmp/root/usr/share/applications/tovik.desktop"
grep -qx 'MimeType=x-scheme-handler/tovik;' "$tmp/root/usr/share/applications/tovik.desktop" ||
  fail "the desktop entry does not register the tovik: scheme"
echo "== appstreamcli"
appstreamcli validate --no-net --explain "$tmp/root/usr/share/metainfo/app.tovik.Tovik.metainfo.xml"
appstreamcli validate-tree --no-net "$tmp/root"

echo "== layout"
runpath=$(readelf -d "$tmp/root/usr/bin/tovik" | sed -n 's/.*(RUNPATH).*\[\(.*\)\]/\1/p')
[ "$runpath" = '$ORIGIN/../lib/tovik' ] || fail "RUNPATH of /usr/bin/tovik is '$runpath'"
needed=$(readelf -d "$tmp/root/usr/bin/tovik" "$tmp/root/usr/lib/tovik/libsherpa-onnx-c-api.so")
for lib in libsherpa-onnx-c-api.so libonnxruntime.so; do
  [ -f "$tmp/root/usr/lib/tovik/$lib" ] || fail "usr/lib/tovik/$lib missing"
  grep -qF "(NEEDED)             Shared library: [$lib]" <<<"$needed" || fail "nothing needs $lib"
done
for size in 16 22 24 32 48 64 128 256; do
  icon=$tmp/root/usr/share/icons/hicolor/${size}x${size}/apps/tovik.png
  file "$icon" | grep -q "PNG image data, $size x $size," || fail "icon ${size}x${size}: $(file "$icon")"
done
man=$(zcat "$tmp/root/usr/share/man/man1/tovik.1.gz")
grep -q '^\.TH TOVIK 1 "[0-9]\{4\}-[0-9]\{2\}-[0-9]\{2\}" ' <<<"$man" || fail "man page without its date: $(head -1 <<<"$man")"
grep -q 'outlook\.exe' <<<"$man" && fail "the man page names Windows programs as examples"
depends=$(dpkg-deb -f "$deb" Depends)
for needed in libc6 libgtk-3-0 libwebkit2gtk-4.1-0 libcurl4 libsodium23 libpulse0 ca-certificates; do
  grep -q "\b$needed\b" <<<"$depends" || fail "Depends lacks $needed: $depends"
done
grep -q 'libicu' <<<"$depends" && fail "Depends names ICU: $depends"
grep -q '\bgnome-keyring\b' <<<"$(dpkg-deb -f "$deb" Recommends)" || fail "no Secret Service provider recommended"
copyright=$tmp/root/usr/share/doc/tovik/copyright
for piece in 'llama.cpp' 'ggml' 'nlohmann-json' 'date' 'Unicode' 'Bricolage Grotesque' 'Space Mono'; do
  grep -q "$piece" "$copyright" || fail "the copyright file leaves out $piece"
done
for lib in "$tmp"/root/usr/lib/tovik/*; do
  grep -qx "Files: usr/lib/tovik/$(basename "$lib")" "$copyright" || fail "the copyright file leaves out $(basename "$lib")"
done
for license in $(sed -n 's/^License: //p' "$copyright" | tr ' ' '\n' | grep -vx and | sort -u); do
  grep -qx "License: $license" "$copyright" || fail "no paragraph with the text of licence $license"
done
echo ok
