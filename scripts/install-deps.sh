#!/usr/bin/env bash
# Installs every Debian package that building, running and testing Moravel ERP needs.
# Safe to run again: apt-get skips what is already installed.
set -euo pipefail

PACKAGES=(
  # build
  build-essential cmake ninja-build ccache pkg-config git
  clang libclang-rt-14-dev lld mold
  # libraries
  qt6-base-dev qt6-base-dev-tools qt6-pdf-dev libgl-dev
  qt6-image-formats-plugins
  libmupdf-dev libharfbuzz-dev libfreetype-dev libjpeg-dev libopenjp2-7-dev libjbig2dec0-dev libgumbo-dev libmujs-dev
  nlohmann-json3-dev
  libsqlite3-dev sqlite3
  libpq-dev
  libcurl4-openssl-dev
  libcpp-httplib-dev
  libssl-dev
  libopencv-dev
  libxlsxwriter-dev
  libminizip-dev zlib1g-dev
  libpugixml-dev
  libfreexl-dev
  libicu-dev
  libpcre2-dev
  libsecret-1-dev libglib2.0-dev
  # runtime programs
  tesseract-ocr tesseract-ocr-eng
  chromium
  fonts-liberation fonts-dejavu-core fonts-noto-color-emoji fonts-noto-cjk fontconfig
  # tests
  libgtest-dev libgmock-dev
  xvfb xauth
  postgresql postgresql-client
  nginx
  dbus dbus-x11 gnome-keyring libsecret-tools
  curl ca-certificates
  locales
)

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

# The tests of numbers under a user's locale run in Vietnamese, which writes a
# decimal comma.
ensure_test_locale() {
  if ! locale -a 2>/dev/null | grep -qix 'vi_VN\.utf-\?8'; then
    $SUDO localedef -i vi_VN -f UTF-8 vi_VN.UTF-8
  fi
}

if [ "${#missing[@]}" -eq 0 ]; then
  echo "All packages are installed."
  ensure_test_locale
  exit 0
fi

export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
ensure_test_locale
