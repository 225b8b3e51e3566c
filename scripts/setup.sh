#!/usr/bin/env bash
# Installs every Debian package that building omnel and running its tests need.
# Idempotent and quick when everything is already there.
set -euo pipefail

packages=(
  build-essential cmake ninja-build ccache pkg-config git
  libboost1.81-dev
  nlohmann-json3-dev libfmt-dev
  libcurl4-openssl-dev libssl-dev
  libsqlite3-dev sqlite3
  libutf8proc-dev
  libprotobuf-dev protobuf-compiler
  libsecret-1-dev libglib2.0-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  python3 python3-pytest python3-websockets python3-aiohttp python3-h2
  dbus dbus-x11 gnome-keyring libsecret-tools
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
