#!/usr/bin/env bash
# Installs what building, running and testing need on Debian 12, as root.
# Only missing packages are installed, so a ready machine pays nothing.
set -euo pipefail

packages=(
  cmake make g++ pkg-config
  qt6-base-dev qt6-qpa-plugins libgl-dev qt6-translations-l10n
  libjpeg62-turbo-dev
  libavformat-dev libavcodec-dev libavutil-dev libswscale-dev
  libfreetype-dev libfontconfig-dev
  libgtest-dev
  libcli11-dev nlohmann-json3-dev
  fonts-noto-cjk fonts-wqy-microhei fonts-liberation2 fonts-dejavu-core
  appstream desktop-file-utils shared-mime-info xdg-utils libfile-mimeinfo-perl
  xvfb openbox x11-utils libxcb1-dev
  clang-14 libclang-rt-14-dev clang-format-14 clang-tidy-14 git fuse3 libfuse3-dev
  mate-backgrounds python3-opencv python3-numpy opencv-doc
  "$@"
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
