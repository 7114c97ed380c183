#!/usr/bin/env bash
# Installs the Debian packages Tonehall builds, runs and tests with, when any is missing.
set -euo pipefail

packages=(build-essential cmake g++ pkg-config libboost1.81-dev libboost-json1.81-dev
  libsqlite3-dev libssl-dev libcrypt-dev libgtest-dev ffmpeg curl python3)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "installing: ${missing[*]}" >&2
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}" >/dev/null
fi
