#!/usr/bin/env bash
# A clean Debian root for the package tests, made on first use and kept as a tar file: debootstrap
# --variant=minbase of the release (bookworm, Debian 12, or trixie, Debian 13) from the Debian mirror this
# machine's apt is configured with, that mirror's sources for the release (the release, its updates and
# its security updates: the machine's own lines with the release's name), package lists fetched, GLib's
# gio tool (the tests ask it which program opens tovik: links) and desktop-file-utils (which every
# desktop has: it keeps the table of which program opens which link). Prints the tar file's path.
# usage: debian_root.sh CODENAME [CACHE_DIR]  (CACHE_DIR: ~/.cache/tovik-deps unless TOVIK_DEPS says otherwise)
set -euo pipefail
codename=$1
case $codename in
  bookworm) number=12 ;;
  trixie) number=13 ;;
  *) echo "debian_root: unknown release '$codename' (bookworm or trixie)" >&2; exit 2 ;;
esac
DEPS=${2:-${TOVIK_DEPS:-$HOME/.cache/tovik-deps}}
ROOT_VERSION=2
dir=$DEPS/debian$number-root-$ROOT_VERSION
tarball=$dir/root.tar
mkdir -p "$dir"
exec 9>"$dir/lock"
flock 9
if [ -f "$tarball" ]; then echo "$tarball"; exit 0; fi

# The machine's Debian sources for its own release (one-line and deb822 forms), renamed to the root's
# release; the mirror is the first one's.
host=$(. /etc/os-release && echo "$VERSION_CODENAME")
sources=$(/usr/bin/python3 - "$host" "$codename" <<'PY'
import glob, re, sys
host, target = sys.argv[1], sys.argv[2]
stanzas, lines = [], []
for path in ["/etc/apt/sources.list"] + sorted(glob.glob("/etc/apt/sources.list.d/*.list")):
    try:
        text = open(path).read()
    except OSError:
        continue
    for line in text.splitlines():
        m = re.match(r"\s*deb\s+(\[[^\]]*\]\s+)?(\S+)\s+(" + host + r")((-updates|-security)?\s.*)", line + " ")
        if m:
            lines.append((m.group(2), (line[:m.start(3)] + target + m.group(4)).strip()))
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
        if suites and all(re.fullmatch(host + r"(-updates|-security)?", s) for s in suites):
            uri = fields.get("URIs", "").split()[0]
            for suite in suites:
                suite = target + suite[len(host):]
                lines.append((uri, f"deb {uri} {suite} {fields.get('Components', 'main')}"))
main = [uri for uri, line in lines if re.search(r"\s" + target + r"\s", line + " ")]
if not main:
    raise SystemExit(f"no Debian {host} mirror in /etc/apt/sources.list(.d)")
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
echo "debian_root: debootstrap $codename from $mirror" >&2
debootstrap --variant=minbase "$codename" "$work/root" "$mirror" >"$work/debootstrap.log" 2>&1 ||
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
