#!/usr/bin/env bash
# Installs the Debian packages the build (and, with "test", the test suite)
# needs, when any is missing. Non-interactive; needs root or sudo.
set -euo pipefail

packages=(build-essential cmake ninja-build pkg-config libgtest-dev libgmock-dev libbenchmark-dev
          libfreetype-dev libfontconfig-dev fontconfig fonts-dejavu-core fonts-liberation2)
if [[ "${1:-}" == "test" ]]; then
  # The GIF module is checked against giflib, gifsicle and libjpeg's djpeg.
  packages+=(giflib-tools libgif-dev gifsicle libjpeg-turbo-progs)
  # The RLA module is checked against OpenImageIO.
  packages+=(openimageio-tools)
  # Smooth animation keys are checked against SciPy's not-a-knot spline.
  packages+=(python3-scipy)
  # Path bounds are checked against fontTools' BoundsPen.
  packages+=(python3-fonttools)
  # The packed-decimal check builds a locale with a decimal comma.
  packages+=(locales)
  packages+=(imagemagick netpbm g++-multilib clang libclang-rt-14-dev python3 python3-numpy python3-opencv)
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

echo "Installing: ${missing[*]}"
sudo_cmd=()
[[ $(id -u) -ne 0 ]] && sudo_cmd=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
