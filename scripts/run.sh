#!/usr/bin/env bash
# Installs what is missing, builds the recorder and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKESTRA_BUILD_BENCH=OFF >/dev/null
cmake --build build -j2 --target kestra kestra-cli
exec ./build/app/kestra
