#!/usr/bin/env bash
# Builds everything (native and Windows) and runs every test level: unit, integration, and end to
# end under Wine. Installs missing packages first.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

native=native
windows=windows
if [ "${CI:-}" = "true" ]; then
  native=native-ci
  windows=windows-ci
fi

cmake --preset "$windows"
cmake --build --preset "$windows" -j 2
[ "${CI:-}" != "true" ] || bash scripts/check-reproducible.sh "$windows"
cmake --preset "$native"
cmake --build --preset "$native" -j 2
ctest --preset "$native" -j 2
