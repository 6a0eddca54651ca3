#!/usr/bin/env bash
# A clean Debian 12 root for the package tests, made once per machine and kept as a tar file:
# debootstrap --variant=minbase bookworm from the Debian mirror this machine's apt is configured with,
# the machine's Debian sources (bookworm and its updates), package lists fetched, GLib's gio tool (the
# tests ask it which program opens tovik: links) and desktop-file-utils (which every desktop has: it
# keeps the table of which program opens which link). Prints the tar file's path.
# usage: debian_root.sh [CACHE_DIR]      (CACHE_DIR: ~/.cache/tovik-deps unless TOVIK_DEPS says otherwise)
set -euo pipefail
DEPS=${1:-${TOVIK_DEPS:-$HOME/.cache/tovik-deps}}
ROOT_VERSION=2
dir=$DEPS/debian12-root-$ROOT_VERSION
tarball=$dir/root.tar
mkdir -p "$dir"
exec 9>"$dir/lock"
flock 9
if [ -f "$tarball" ]; then echo "$tarball"; exit 0; fi

# The machine's Debian sources for bookworm (one-line and deb822 forms); the mirror is the first one's.
sources=$(/usr/bin/python3 - <<'PY'
import glob, re
stanzas, lines = [], []
for path in ["/etc/apt/sources.list"] + sorted(glob.glob("/etc/apt/sources.list.d/*.list")):
    try:
        text = open(path).read()
    except OSError:
        continue
    for line in text.splitlines():
        m = re.match(r"\s*deb\s+(\[[^\]]*\]\s+)?(\S+)\s+(bookworm(-updates|-security)?)\s", line + " ")
        if m:
            lines.append((m.group(2), line.strip()))
for path in sorted(glob.glob("/etc/apt/sources.list.d/*.sources")):
    for block in re.split(r"\n\s*\n", open(path).read()):
        fields = {}
        for raw in block.splitlines():
            if raw.startswith("#") or ":" not in raw:
                continue
            key, value = raw.split(":", 1)
            fields[key.strip()] = value.strip()
        suites = fields.get("Suites", "").split()
        if "deb" not in fields.get("Types", "").split() or fields.get("Enabled", "yes") == "no":
            continue
        if suites and all(re.fullmatch(r"bookworm(-updates|-security)?", s) for s in suites):
            uri = fields.get("URIs", "").split()[0]
            for suite in suites:
                lines.append((uri, f"deb {uri} {suite} {fields.get('Components', 'main')}"))
main = [uri for uri, line in lines if re.search(r"\sbookworm\s", line + " ")]
if not main:
    raise SystemExit("no Debian bookworm mirror in /etc/apt/sources.list(.d)")
print(main[0])
for _, line in lines:
    print(line)
PY
)
mirror=$(head -1 <<<"$sources")

work=$(mktemp -d "$dir/make.XXXXXX")
cleanup() {
  umount -R "$work/root/proc" 2>/dev/null || true
  rm -rf --one-file-system "$work"
}
trap cleanup EXIT
echo "debian_root: debootstrap bookworm from $mirror" >&2
debootstrap --variant=minbase bookworm "$work/root" "$mirror" >"$work/debootstrap.log" 2>&1 ||
  { tail -20 "$work/debootstrap.log" >&2; exit 1; }
tail -n +2 <<<"$sources" >"$work/root/etc/apt/sources.list"
# No service starts inside the root.
printf '#!/bin/sh\nexit 101\n' >"$work/root/usr/sbin/policy-rc.d"
chmod 755 "$work/root/usr/sbin/policy-rc.d"
mount -t proc proc "$work/root/proc"
chroot "$work/root" env DEBIAN_FRONTEND=noninteractive sh -c \
  'apt-get update -qq && apt-get install -y -qq --no-install-recommends libglib2.0-bin desktop-file-utils >/dev/null && apt-get clean'
umount "$work/root/proc"
tar -C "$work/root" --numeric-owner -cf "$work/root.tar" .
mv "$work/root.tar" "$tarball"
echo "$tarball"
