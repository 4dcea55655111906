#!/usr/bin/env bash
# Installs every Debian 12 package that building, testing, the demo and the screenshots need,
# and the packages named as arguments (what the packaging scripts need besides).
# Idempotent: packages already present are left alone and apt is not touched at all.
set -euo pipefail

packages=(
    build-essential cmake ninja-build pkg-config
    qt6-base-dev qt6-base-dev-tools qt6-svg-dev
    libgl-dev libudev-dev
    fonts-ipafont-gothic
    clang libclang-rt-14-dev
    xvfb xauth xdotool imagemagick x11-apps
    libwmf-bin libqt6svg6 fonts-urw-base35 xdg-utils
    "$@"
)

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then
    sudo_cmd=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -q
"${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
