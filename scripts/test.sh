#!/usr/bin/env bash
# Builds everything (native and Windows) and runs every test level: unit, integration, and end to
# end under Wine; then the unit and integration levels again in a sanitizer build. Installs missing
# packages first.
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
cmake --preset "$native"
cmake --build --preset "$native" -j 2
ctest --preset "$native" -j 2
# The unit and integration levels once more under AddressSanitizer and UndefinedBehaviorSanitizer.
cmake --preset sanitize
cmake --build --preset sanitize -j 2
ctest --preset sanitize -j 2
