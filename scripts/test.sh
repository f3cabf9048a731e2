#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test.
# KESTRA_WERROR=ON turns compiler warnings into errors (CI sets it).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DKESTRA_WERROR="${KESTRA_WERROR:-OFF}" >/dev/null
cmake --build build -j2
export QT_QPA_PLATFORM=offscreen
ctest --test-dir build --output-on-failure -j2 -LE audio "$@"
# The audio tests play and record in real time on a private sound server; they
# run on their own, and a test that fails is run once more, so that a moment
# of scheduling delay on a busy machine is not taken for a fault (a real fault
# fails both times).
ctest --test-dir build --output-on-failure -L audio --repeat until-pass:2 "$@"
