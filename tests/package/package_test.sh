#!/usr/bin/env bash
# The Debian package as a user gets it: built once from a clean copy of the checkout, checked by
# lintian and the desktop, AppStream and man page tools, then installed with apt into a minimal
# Debian (debootstrap --variant=minbase from this machine's own Debian source), run there and
# purged. A runtime dependency the package does not declare fails it there.
#   tests/package/package_test.sh            build the package into build-deb/ and test it
#   TAVO_DEB_DIR=DIR tests/package/...       test the package already built in DIR
# Needs root (debootstrap, chroot, mounts). The minimal root is kept as a tarball in
# $TAVO_CI_CACHE (default /var/cache/tavo-ci) beside the packages apt fetched into it, so later
# runs neither bootstrap nor download again.
set -euo pipefail
cd "$(dirname "$0")/../.."
[ "$(id -u)" -eq 0 ] || exec sudo --preserve-env=TAVO_DEB_DIR,TAVO_CI_CACHE "$0" "$@"

fail() { echo "package test: FAIL: $*" >&2; exit 1; }
step() { echo "-- $*"; }

# One version: CMake's project version, the package changelog, and every program's --version.
cmake_version=$(sed -n 's/^project([A-Za-z]* VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
changelog_version=$(dpkg-parsechangelog -S Version)
[ -n "$cmake_version" ] || fail "no project version in CMakeLists.txt"
[ "$changelog_version" = "$cmake_version" ] ||
  fail "debian/changelog says $changelog_version, CMakeLists.txt $cmake_version"

debdir=${TAVO_DEB_DIR:-}
if [ -z "$debdir" ]; then
  debdir=build-deb
  step "building the package"
  scripts/dev deb "$debdir"
fi
deb=$(ls "$debdir"/tavo-studio_"$cmake_version"_*.deb 2>/dev/null | head -n1)
[ -n "$deb" ] || fail "no tavo-studio_${cmake_version}_*.deb in $debdir"
deb=$(cd "$(dirname "$deb")" && pwd)/$(basename "$deb")

work=$(mktemp -d /var/tmp/tavo-package-test.XXXXXX)
root=$work/root
mounted=()
codec_pid=
cleanup() {
  local m
  for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do
    m=${mounted[i]}
    timeout 20 umount "$m" 2>/dev/null || timeout 20 umount -l "$m" 2>/dev/null || true
  done
  # Never remove anything while a host file system is still mounted inside the root.
  if findmnt -rn -o TARGET | grep -q "^$root"; then
    echo "package test: $root still has mounts; left in place" >&2
  else
    rm -rf --one-file-system "$work"
  fi
}
trap cleanup EXIT

step "lintian"
lintian_out=$work/lintian.txt
timeout 600 lintian --fail-on error,warning --info "$debdir"/*.changes >"$lintian_out" 2>&1 ||
  { cat "$lintian_out"; fail "lintian"; }
cat "$lintian_out"

step "the package's files"
mkdir -p "$work/x"
dpkg-deb -x "$deb" "$work/x"
desktop-file-validate "$work"/x/usr/share/applications/*.desktop || fail "desktop-file-validate"
appstreamcli validate --no-net "$work"/x/usr/share/metainfo/*.xml || fail "appstreamcli validate"
for page in "$work"/x/usr/share/man/man1/*.1.gz; do
  warnings=$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null) || fail "man -l $page"
  [ -z "$warnings" ] || fail "man -l $page: $warnings"
done
for prog in tavo-studio tavo-studio-setup tavoctl; do
  [ "$("$work/x/usr/bin/$prog" --version)" = "$prog $cmake_version" ] ||
    fail "$prog --version: $("$work/x/usr/bin/$prog" --version)"
done
grep -qx "ExecStart=/usr/bin/tavo-studio --headless" "$work/x/usr/lib/systemd/user/tavo-studio.service" ||
  fail "the unit does not start /usr/bin/tavo-studio"

# cmake --install of the package's own build tree with another prefix: everything lands in it.
obj=$(ls -d "$debdir"/src/tavo-studio-*/obj-* 2>/dev/null | head -n1)
if [ -n "$obj" ]; then
  step "cmake --install stays inside its prefix"
  DESTDIR=$work/destdir cmake --install "$obj" --prefix /opt/tavo-check >/dev/null
  outside=$(cd "$work/destdir" && find . ! -type d | grep -v '^\./opt/tavo-check/' || true)
  [ -z "$outside" ] || fail "installed outside the prefix: $outside"
  grep -qx "ExecStart=/opt/tavo-check/bin/tavo-studio --headless" \
    "$work/destdir/opt/tavo-check/lib/systemd/user/tavo-studio.service" || fail "unit with another prefix"
fi

step "a minimal Debian root"
read -r mirror suite key < <(scripts/dev debian-source) || fail "no Debian source on this machine"
arch=$(dpkg --print-architecture)
cache=${TAVO_CI_CACHE:-/var/cache/tavo-ci}
tag=$(printf '%s %s %s' "$mirror" "$suite" "$arch" | sha1sum | cut -c1-12)
tarball=$cache/debian-$suite-$arch-minbase-$tag.tar
archives=$cache/apt-archives-$suite-$arch-$tag
mkdir -p "$cache" "$archives"
if [ ! -f "$tarball" ]; then
  keyring=()
  [ "$key" = - ] || keyring=(--keyring="$key")
  start=$SECONDS
  timeout 1200 debootstrap --variant=minbase "${keyring[@]}" "$suite" "$work/boot" "$mirror" \
    >"$work/debootstrap.log" 2>&1 || { tail -n 30 "$work/debootstrap.log"; fail "debootstrap"; }
  rm -f "$work"/boot/var/cache/apt/archives/*.deb
  tar -C "$work/boot" -cf "$tarball.tmp" . && mv "$tarball.tmp" "$tarball"
  rm -rf --one-file-system "$work/boot"
  echo "bootstrapped $suite from the machine's source in $((SECONDS - start)) s; kept as $tarball"
fi
mkdir -p "$root"
tar -C "$root" -xf "$tarball"
cp /etc/resolv.conf "$root/etc/resolv.conf" 2>/dev/null || true
# The non-free entry for libfdk-aac2 only, as the source tree's set-up writes it.
scripts/dev apt-source --into "$root" >/dev/null
cp "$archives"/*.deb "$root/var/cache/apt/archives/" 2>/dev/null || true
mount -t proc proc "$root/proc" && mounted+=("$root/proc")
mount --bind /dev "$root/dev" && mounted+=("$root/dev")
mount --bind /dev/pts "$root/dev/pts" && mounted+=("$root/dev/pts")
mkdir -m 0755 "$root/tmp/pkg"
install -m 0644 "$deb" "$root/tmp/pkg/"
in_root() {
  local limit=$1
  shift
  timeout "$limit" chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root \
    LANG=C.UTF-8 DEBIAN_FRONTEND=noninteractive "$@"
}
keep_archives() { cp -n "$root"/var/cache/apt/archives/*.deb "$archives/" 2>/dev/null || true; }
# apt's long output goes to a log, shown when it fails.
apt_in_root() {
  in_root 600 apt-get -q "$@" >"$work/apt.log" 2>&1 || { tail -n 40 "$work/apt.log"; return 1; }
  keep_archives
}

step "apt-get install the package"
apt_in_root update || fail "apt-get update in the root"
apt_in_root install -y --no-install-recommends "/tmp/pkg/$(basename "$deb")" || fail "apt-get install"
echo "packages set up: $(grep -c '^Setting up' "$work/apt.log" || true)"

step "tavo-studio --version, tavoctl --help"
version_out=$(in_root 10 tavo-studio --version) || fail "tavo-studio --version"
[ "$version_out" = "tavo-studio $cmake_version" ] || fail "tavo-studio --version: $version_out"
help_out=$(in_root 10 tavoctl --help) || fail "tavoctl --help"
grep -q "tavoctl settings show" <<<"$help_out" || fail "tavoctl --help: $help_out"

step "tavo-studio --headless on a fresh settings folder"
cat >"$root/tmp/headless.sh" <<'SCRIPT'
set -u
d=$(mktemp -d)
mkdir -m 0700 "$d/run"
export HOME=$d XDG_CONFIG_HOME=$d/config XDG_RUNTIME_DIR=$d/run
tavo-studio --headless --status-each-second --input-device tone:1000 --output-device null \
  2>"$d/stderr" &
pid=$!
seen() { grep -q "$1" "$d/stderr"; }
wait_for() {
  for _ in $(seq 100); do seen "$1" && return 0; kill -0 $pid 2>/dev/null || break; sleep 0.1; done
  seen "$1"
}
ok=1
wait_for '^\[idle\] station' || { echo "no status line"; ok=0; }
# Transmit: capture and the AAC encoder of the default station start.
if [ $ok = 1 ]; then
  tavoctl send 1 >/dev/null || { echo "tavoctl send 1 failed"; ok=0; }
  wait_for '^\[transmitting\]' || { echo "never transmitting"; ok=0; }
fi
# SIGTERM closes it as its window would, with exit code 0; a codec that hangs is killed after
# 10 s and fails the check with 137.
kill -TERM $pid 2>/dev/null
(sleep 10; kill -KILL $pid 2>/dev/null) &
watchdog=$!
wait $pid; code=$?
kill $watchdog 2>/dev/null
[ $code = 0 ] || { echo "exit code $code after SIGTERM"; ok=0; }
[ -f "$d/config/Tavo Vemo2/Vemo2Ini.sup" ] || { echo "no settings file written"; ok=0; }
tail -n 3 "$d/stderr"
[ $ok = 1 ]
SCRIPT
in_root 60 sh /tmp/headless.sh || fail "headless run in the root"

step "systemd-analyze verify, man -w (systemd and man-db added for the check)"
apt_in_root install -y --no-install-recommends systemd man-db || fail "apt-get install systemd man-db"
in_root 60 systemd-analyze verify /usr/lib/systemd/user/tavo-studio.service ||
  fail "systemd-analyze verify"
man_out=$(in_root 10 man -w tavoctl) || fail "man -w tavoctl"
[[ $man_out == /usr/share/man/man1/tavoctl.1* ]] || fail "man -w tavoctl: $man_out"

step "apt-get purge leaves nothing"
in_root 10 dpkg-query -L tavo-studio >"$work/files.txt"
apt_in_root purge -y tavo-studio || fail "apt-get purge"
left=()
while IFS= read -r f; do
  [ -n "$f" ] || continue
  # Shared folders (/usr/bin, /usr/share/man/man1...) stay; the package's own files and
  # folders must go.
  if [ -e "$root$f" ] && { [ ! -d "$root$f" ] || [[ $f == *tavo* ]]; }; then left+=("$f"); fi
done <"$work/files.txt"
[ ${#left[@]} -eq 0 ] || fail "left after purge: ${left[*]}"
status=$(in_root 10 dpkg-query -W -f='${db:Status-Status}' tavo-studio 2>/dev/null || true)
[ -z "$status" ] || [ "$status" = not-installed ] || fail "dpkg still has tavo-studio: $status"
echo "package test: OK"
