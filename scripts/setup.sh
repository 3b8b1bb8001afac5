#!/usr/bin/env bash
# Installs what a fresh Debian machine lacks to build kuvet (and, with
# --test, to run its tests and interoperability checks; with --compare, the
# peers and tools bench/compare.sh measures against).  Only packages that
# are missing are installed.
set -euo pipefail

packages=(cmake g++ make pkg-config libpng-dev zlib1g-dev)
if [[ "${1:-}" == "--test" ]]; then
  packages+=(libgtest-dev libgmock-dev libbenchmark-dev python3 python3-olefile libgsf-bin
             libpng-tools nlohmann-json3-dev nettle-dev 7zip libolecf-utils gir1.2-gsf-1
             libgdk-pixbuf-2.0-dev libgdk-pixbuf2.0-bin gir1.2-gdkpixbuf-2.0 python3-gi
             shared-mime-info qtbase5-dev python3-pyqt5 qt6-base-dev python3-pyqt6
             wixl msitools)
fi
if [[ "${1:-}" == "--compare" ]]; then
  packages+=(python3 netpbm imagemagick ffmpeg xvfb x11-apps x11-xserver-utils xterm gnuplot-nox
             libdeflate-dev libisal-dev)
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "kuvet setup: installing ${missing[*]}" >&2
  sudo=""
  [[ $(id -u) -ne 0 ]] && sudo="sudo"
  $sudo apt-get update -qq || true
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}" >&2
fi
