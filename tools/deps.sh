#!/usr/bin/env bash
# Installs the Debian 12 packages Kestivar needs to build, test or run.
#   deps.sh build   - compilers, libraries and test tools
#   deps.sh run     - what the program needs to build and start
set -euo pipefail

run_pkgs=(cmake ninja-build g++ pkg-config qt6-base-dev libgl-dev libjack-jackd2-dev libasound2-dev
          librsvg2-bin fonts-liberation2 qt6-wayland)
test_pkgs=("${run_pkgs[@]}" googletest libgtest-dev libgmock-dev libbenchmark-dev jackd2
           pipewire pipewire-bin pipewire-jack liblo-dev
           xvfb xauth xdotool imagemagick clang libclang-rt-14-dev procps
           qemu-system-x86 busybox-static alsa-utils file cpio desktop-file-utils dpkg-dev appstream lintian clang-format git
           dbus at-spi2-core python3-gi gir1.2-atspi-2.0 x11-utils weston)

case "${1:-build}" in
  run) want=("${run_pkgs[@]}") ;;
  *) want=("${test_pkgs[@]}") ;;
esac

missing=()
for p in "${want[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
