#!/usr/bin/env bash
# Installs the Debian packages the build needs, only those that are missing,
# then the chart drawing packages (scripts/chart-packages.sh).
# Works as root or through sudo. Usage: scripts/install-deps.sh [extra packages...]
set -euo pipefail
packages=(cmake make ninja-build g++ pkg-config libxerces-c-dev zlib1g-dev libdeflate-dev nlohmann-json3-dev
          libgtest-dev libgmock-dev libbenchmark-dev
          openjdk-17-jdk-headless
          libcairo2-dev libpango1.0-dev librsvg2-dev libgdk-pixbuf-2.0-dev libpng-dev
          libjpeg62-turbo-dev libtiff-dev fonts-dejavu-core fonts-droid-fallback fonts-noto-cjk
          libxlsxwriter-dev libcpp-httplib-dev
          libreoffice-writer-nogui libreoffice-calc-nogui libreoffice-impress-nogui python3-uno
          python3-openpyxl libsimdjson-dev "$@")
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
"$(dirname "$0")/chart-packages.sh"
