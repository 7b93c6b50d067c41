#!/usr/bin/env bash
# Builds everything (native and Windows) and runs every test level: unit, integration, and end to
# end under Wine; then a minute of fuzzing of the S-record library and the unit and integration
# levels again in a sanitizer build. Installs missing packages first.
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

# The native tests spend most of their time waiting on simulated devices and Wine, so the sanitizer
# and fuzzer trees build meanwhile, at the lowest priority so as not to disturb the tests' timing.
cmake --preset sanitize >/dev/null
cmake --preset fuzz >/dev/null
side_log=build/side-builds.log
(nice -n 19 cmake --build --preset sanitize -j 2 && nice -n 19 cmake --build --preset fuzz -j 2) \
  >"$side_log" 2>&1 &
side_build=$!
trap 'pkill -P "$side_build" 2>/dev/null; kill "$side_build" 2>/dev/null || true' EXIT
ctest --preset "$native" -j 2
if ! wait "$side_build"; then
  cat "$side_log"
  echo "the sanitizer or fuzzer build failed" >&2
  exit 1
fi
trap - EXIT

# The S-record library reads user files at run time (--image): a minute of fuzzing on every run.
# New inputs go to a scratch folder; the committed seed corpus stays as it is.
fuzz_corpus="$(mktemp -d)"
build/fuzz/tests/fuzz/srec_fuzz -max_total_time=60 -print_final_stats=1 \
  -artifact_prefix=build/fuzz/ "$fuzz_corpus" tests/fuzz/srec_corpus
rm -rf "$fuzz_corpus"

# The unit and integration levels once more under AddressSanitizer and UndefinedBehaviorSanitizer.
ctest --preset sanitize -j 2
