#!/bin/sh
# Installs the Debian package as a user of a fresh Debian 12 would: a minimal
# system made by debootstrap, `apt-get install ./the.deb` fetching its
# Depends from the mirror, the program run there on a fresh prefix (on an
# Xvfb of the host, through its socket) until OK saves, then a purge that
# must leave none of its files. Needs root (debootstrap, chroot, mounts) and
# the network to a Debian mirror; it takes minutes.
#
#   tools/test-package-chroot.sh build/packages/quorvex-office-settings_*.deb [CHROOT]
set -eu
deb=$(readlink -f "$1")
root=$(readlink -m "${2:-build/package-chroot}")
mirror=${DEBIAN_MIRROR:-http://deb.debian.org/debian}
[ -f "$deb" ] || { echo "$0: $1: no such package (make package makes it)" >&2; exit 1; }
[ "$(id -u)" -eq 0 ] || exec sudo "$0" "$@"
for tool in debootstrap Xvfb xdotool; do
    command -v $tool >/dev/null 2>&1 || { echo "$0: $tool is missing (make deps installs it)" >&2; exit 1; }
done

xvfb=
cleanup() {
    [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null || true
    for mount in tmp/.X11-unix dev proc; do
        mountpoint -q "$root/$mount" && umount "$root/$mount" || true
    done
    rm -rf "$root"
}
trap cleanup EXIT
rm -rf "$root"
start=$(date +%s)

echo "== debootstrap (minbase, bookworm) into $root"
debootstrap --variant=minbase bookworm "$root" "$mirror" >"$root.log" 2>&1 || { tail -20 "$root.log"; exit 1; }
echo "   $(($(date +%s) - start)) s"
mount -t proc proc "$root/proc"
mount --bind /dev "$root/dev"
mkdir -p "$root/tmp/.X11-unix"
mount --bind /tmp/.X11-unix "$root/tmp/.X11-unix"

echo "== apt-get install ./$(basename "$deb") (without recommends)"
cp "$deb" "$root/tmp/"
chroot "$root" sh -c "apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends /tmp/$(basename "$deb")" \
    >>"$root.log" 2>&1 || { tail -20 "$root.log"; exit 1; }
echo "   $(($(date +%s) - start)) s"
chroot "$root" dpkg -L quorvex-office-settings > "$root.files"
if chroot "$root" ldd /usr/bin/quorvex-office-settings | grep 'not found'; then
    echo "FAIL: libraries the Depends did not bring" >&2; exit 1
fi

echo "== the program on a fresh prefix, OK saves"
Xvfb -displayfd 3 -screen 0 640x400x24 -nolisten tcp 3>"$root.display" >/dev/null 2>&1 &
xvfb=$!
while [ ! -s "$root.display" ]; do sleep 0.1; done
display=":$(cat "$root.display")"
chroot "$root" env DISPLAY="$display" WINEPREFIX=/tmp/prefix HOME=/root LANG=C.UTF-8 \
    /usr/bin/quorvex-office-settings >/dev/null 2>"$root.stderr" &
program=$!
window=$(DISPLAY=$display timeout 20 xdotool search --sync --onlyvisible --name '^Quorvex Microsoft Office Setting$' | head -n 1)
[ -n "$window" ] || { cat "$root.stderr"; echo "FAIL: no dialog" >&2; exit 1; }
sleep 0.5
DISPLAY=$display xdotool windowfocus --sync "$window" key --delay 50 space Return
status=0
wait $program || status=$?
[ $status -eq 0 ] || { cat "$root.stderr"; echo "FAIL: exit status $status after OK" >&2; exit 1; }
grep -q '"DisableAnimations"=dword:00000001' "$root/tmp/prefix/user.reg" ||
    { echo "FAIL: DisableAnimations was not saved" >&2; exit 1; }
echo "   saved; $(($(date +%s) - start)) s"

echo "== apt-get purge"
chroot "$root" sh -c "DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq quorvex-office-settings" >>"$root.log" 2>&1
left=0
while read -r file; do
    case "$file" in /.|/usr|/usr/bin|/usr/share|/usr/share/*/|/usr/libexec) continue ;; esac
    if [ -f "$root$file" ]; then echo "left: $file"; left=1; fi
done < "$root.files"
[ $left -eq 0 ] || { echo "FAIL: purge left files" >&2; exit 1; }
echo "package chroot test: passed in $(($(date +%s) - start)) s"
rm -f "$root.log" "$root.files" "$root.display" "$root.stderr"
