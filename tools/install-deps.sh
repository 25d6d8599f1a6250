#!/usr/bin/env bash
# Installs, with apt-get, whatever the build and the tests need and this Debian
# machine lacks. Does nothing when everything is there. Uses sudo when not root.
set -euo pipefail

packages=(
    build-essential cmake pkg-config git file
    googletest libgtest-dev libgmock-dev libbenchmark-dev
    clang libclang-rt-14-dev
    libwxgtk3.2-dev libx11-dev xvfb xauth xdotool imagemagick fonts-ipafont-gothic
    binutils-mingw-w64-i686 g++-mingw-w64-i686
    g++-mingw-w64-x86-64
    wine wine64 wine32:i386
    locales
    dpkg-dev fakeroot lintian desktop-file-utils appstream librsvg2-bin nsis debootstrap man-db
    libgtk-3-dev python3-pyatspi dbus at-spi2-core openbox x11-utils fonts-urw-base35 fonts-dejavu-core
    ansible-core python3-jsonschema
)

sudo=()
if [ "$(id -u)" -ne 0 ]; then
    sudo=(sudo)
fi

missing=()
for package in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$package")
    fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
# wine32 is an i386 package: the architecture must be known before the update.
if ! dpkg --print-foreign-architectures | grep -qx i386; then
    "${sudo[@]}" dpkg --add-architecture i386
fi
"${sudo[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends \
    "${missing[@]}"
