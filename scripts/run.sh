#!/usr/bin/env bash
# Sets up and runs the server: installs what is missing, builds Release, writes config.json with a
# fresh random secret when there is none, then serves on the configured address (default :8080).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j"$(nproc)" --target tonehall

if [ ! -f config.json ]; then
  secret=$(head -c 32 /dev/urandom | od -An -tx1 | tr -d ' \n')
  sed "s/@SECRET@/$secret/" scripts/config.template.json > config.json
  chmod 600 config.json
  echo "wrote config.json with a new random secret" >&2
fi
exec build/tonehall -config config.json
