#!/usr/bin/env bash
# Installs what building and testing the editor needs on a Debian machine:
# the apt packages that are missing, then the front end's npm packages.
set -euo pipefail
cd "$(dirname "$0")/.."

APT_PACKAGES=(
  build-essential cmake pkg-config ninja-build
  libgtest-dev libgmock-dev googletest
  nlohmann-json3-dev libbrotli-dev
  libwebkitgtk-6.0-dev webkit2gtk-driver
  libavformat-dev libavcodec-dev libavfilter-dev libavutil-dev libswresample-dev libswscale-dev libvidstab-dev
  gstreamer1.0-plugins-bad gstreamer1.0-plugins-ugly gstreamer1.0-libav
  xvfb xauth xdotool
  chromium chromium-driver
  clang-14 lld-14
  ffmpeg melt imagemagick fonts-dejavu-core fonts-noto-color-emoji espeak-ng
  # Faces of families the title font picker offers (it lists only those the machine draws).
  fonts-open-sans fonts-lato fonts-roboto-unhinted fonts-roboto-slab fonts-comfortaa fonts-quicksand fonts-dancingscript
  nodejs npm
)

missing=()
for p in "${APT_PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
# Node and npm may come from outside apt on some machines; skip them when usable.
if command -v node >/dev/null && command -v npm >/dev/null; then
  filtered=()
  for p in "${missing[@]}"; do [[ "$p" == nodejs || "$p" == npm ]] || filtered+=("$p"); done
  missing=("${filtered[@]}")
fi
if ((${#missing[@]})); then
  echo "[deps] installing: ${missing[*]}"
  SUDO=""; [ "$(id -u)" = 0 ] || SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# npm packages: reinstall only when the lock file changed since the last install.
cd apps/web
stamp=node_modules/.install-stamp
if [ ! -f "$stamp" ] || ! cmp -s package-lock.json "$stamp"; then
  echo "[deps] npm ci"
  npm ci --no-audit --no-fund
  cp package-lock.json "$stamp"
fi
