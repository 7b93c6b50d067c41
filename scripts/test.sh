#!/usr/bin/env bash
# Builds everything (native and Windows) and runs every test level: unit, integration, and end to
# end under Wine; then a minute of fuzzing of the S-record library and the unit and integration
# levels again in a sanitizer build. Installs missing packages first.
set -euo pipefail
cd "$(dirname "$0")/.."

# Each step says when it starts, in seconds since this script began, so that a slow CI run shows
# which step grew.
step() { echo "== ${SECONDS}s: $*"; }

step "installing what is missing"
bash scripts/install-deps.sh

native=native
windows=windows
if [ "${CI:-}" = "true" ]; then
  native=native-ci
  windows=windows-ci
fi

background=()
stop_background() {
  for pid in "${background[@]}"; do
    pkill -P "$pid" 2>/dev/null || true
    kill "$pid" 2>/dev/null || true
  done
}
trap stop_background EXIT
# Waits for a background step; on failure shows its log and stops.
finish() {
  local pid=$1 log=$2 what=$3
  if ! wait "$pid"; then
    cat "$log"
    echo "$what failed" >&2
    exit 1
  fi
  cat "$log"
}

step "building the Windows program"
cmake --preset "$windows"
cmake --build --preset "$windows" -j 2
mkdir -p build
# CI builds the Windows program a second time to compare the bytes: in a copy of the sources
# outside build/, beside everything below at the lowest priority, so that the end-to-end tests
# need not wait for it.
reproducible=
reproducible_log=build/reproducible.log
if [ "${CI:-}" = "true" ]; then
  nice -n 19 bash scripts/check-reproducible.sh "$windows" >"$reproducible_log" 2>&1 &
  reproducible=$!
  background+=("$reproducible")
fi
cmake --preset "$native"

# The end-to-end tests mostly wait on Wine and the simulated devices, one scenario at a time: they
# start as soon as the simulator and the probe are built, and everything else builds meanwhile at
# a lower priority so as not to disturb their timing.
step "building the simulator, then the end-to-end tests beside the native build"
cmake --build --preset "$native" -j 2 --target q57sim e2e_probe
e2e_log=build/e2e-tests.log
ctest --preset "$native" -L e2e >"$e2e_log" 2>&1 &
e2e=$!
background+=("$e2e")
nice -n 10 cmake --build --preset "$native" -j 2

# The sanitizer and fuzzer trees build while the unit and integration tests run.
cmake --preset sanitize >/dev/null
cmake --preset fuzz >/dev/null
side_log=build/side-builds.log
(nice -n 19 cmake --build --preset sanitize -j 2 && nice -n 19 cmake --build --preset fuzz -j 2) \
  >"$side_log" 2>&1 &
side=$!
background+=("$side")
step "unit and integration tests"
ctest --preset "$native" -LE e2e -j 2
step "waiting for the end-to-end tests"
finish "$e2e" "$e2e_log" "the end-to-end tests"
finish "$side" "$side_log" "the sanitizer or fuzzer build"

# CI then builds the release tree of the packages while the sanitizer tests mostly wait.
package_tree=
package_log=build/package-tree.log
if [ "${CI:-}" = "true" ]; then
  nice -n 19 bash scripts/package.sh --tree-only >"$package_log" 2>&1 &
  package_tree=$!
  background+=("$package_tree")
fi

# The S-record library reads user files at run time (--image): a minute of fuzzing on every run,
# beside the unit and integration levels once more under AddressSanitizer and
# UndefinedBehaviorSanitizer. New inputs go to a scratch folder; the seed corpus stays as it is.
step "fuzzing, and the sanitizer tests"
fuzz_corpus="$(mktemp -d)"
fuzz_log=build/fuzz.log
nice -n 19 build/fuzz/tests/fuzz/srec_fuzz -max_total_time=60 -print_final_stats=1 \
  -artifact_prefix=build/fuzz/ "$fuzz_corpus" tests/fuzz/srec_corpus >"$fuzz_log" 2>&1 &
fuzz=$!
background+=("$fuzz")
ctest --preset sanitize -j 2
finish "$fuzz" "$fuzz_log" "fuzzing the S-record library"
rm -rf "$fuzz_corpus"
step "waiting for the reproducibility check"
[ -z "$reproducible" ] || finish "$reproducible" "$reproducible_log" "the reproducibility check"
[ -z "$package_tree" ] || finish "$package_tree" "$package_log" "the packages' release build"
step "done"
