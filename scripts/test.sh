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
[ "${CI:-}" != "true" ] || bash scripts/check-reproducible.sh "$windows"
cmake --preset "$native"
cmake --build --preset "$native" -j 2
ctest --preset "$native" -j 2

# The S-record library reads user files at run time (--image): a minute of fuzzing on every run.
# New inputs go to a scratch folder; the committed seed corpus stays as it is.
cmake --preset fuzz
cmake --build --preset fuzz -j 2
fuzz_corpus="$(mktemp -d)"
build/fuzz/tests/fuzz/srec_fuzz -max_total_time=60 -print_final_stats=1 \
  -artifact_prefix=build/fuzz/ "$fuzz_corpus" tests/fuzz/srec_corpus
rm -rf "$fuzz_corpus"
# The unit and integration levels once more under AddressSanitizer and UndefinedBehaviorSanitizer.
cmake --preset sanitize
cmake --build --preset sanitize -j 2
ctest --preset sanitize -j 2
