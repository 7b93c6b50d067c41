#!/usr/bin/env bash
# Builds what the tests need and runs every test level once:
#   - unit and integration: in the sanitizer build (AddressSanitizer and UndefinedBehaviorSanitizer,
#     the run's time-outs on a clock that runs 5 times as fast), preset sanitize;
#   - end to end: the Windows program under Wine against the simulator, and the dashboard in
#     Debian's headless Chromium, against the release-optimised build of the Linux programs;
#   - a minute of fuzzing of the S-record library.
# The release-optimised tree builds only the programs that ship and what those tests need. In CI
# (CI=true) that tree is native-ci (warnings as errors), the Windows program is built twice to
# compare the bytes, and the packages' release tree is built beside the tests: the dashboard's
# tests run against its programs, the ones that ship, so the front end is not built twice. Outside
# CI it is the native tree of everyday work. Installs missing packages first.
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

# Each background step runs in a process group of its own (job control), so that stopping it
# early (a failed step ends the script) stops what it started too: builds, stations, simulators.
set -m
background=()
stop_background() {
  for pid in "${background[@]}"; do
    kill -TERM -- "-$pid" 2>/dev/null || true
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

mkdir -p build
step "configuring the trees"
native_options=()
[ "${CI:-}" = "true" ] && native_options=(-DQ57_DASHBOARD_PROGRAMS_TREE="$PWD/build/package-tree")
for preset in "$windows" "$native" sanitize fuzz; do
  options=()
  [ "$preset" = "$native" ] && options=("${native_options[@]}")
  cmake --preset "$preset" "${options[@]}" >"build/configure-$preset.log" ||
    { cat "build/configure-$preset.log"; exit 1; }
done

step "building the Windows program, the simulator and the end-to-end tests' probe"
cmake --build --preset "$windows" -j 2
cmake --build --preset "$native" -j 2 --target q57sim e2e_probe

# CI builds the Windows program a second time to compare the bytes, in a copy of the sources
# outside build/, at the lowest priority, beside the rest.
reproducible=
reproducible_log=build/reproducible.log
if [ "${CI:-}" = "true" ]; then
  nice -n 19 bash scripts/check-reproducible.sh "$windows" >"$reproducible_log" 2>&1 &
  reproducible=$!
  background+=("$reproducible")
fi

# The end-to-end tests mostly wait on Wine and the simulated devices, one scenario at a time:
# they run beside the builds below, which go at a lower priority so as not to disturb their
# timing. Meanwhile the front end is built (in CI: the packages' release tree, ahead of the
# sanitizer tree), and then the dashboard's tests run against it.
e2e_log=build/e2e-tests.log
front_end_log=build/front-end.log
(
  if [ "${CI:-}" = "true" ]; then
    nice -n 5 bash scripts/package.sh --tree-only >"$front_end_log" 2>&1 &
  else
    nice -n 5 cmake --build --preset "$native" -j 2 --target q57tm3dl-cli >"$front_end_log" 2>&1 &
  fi
  front_end=$!
  ctest --preset "$native" -L '^e2e$'
  wait "$front_end" || { cat "$front_end_log"; echo "building the front end failed"; exit 1; }
  tail -n 3 "$front_end_log"
  ctest --preset "$native" -L '^dashboard$'
) >"$e2e_log" 2>&1 &
e2e=$!
background+=("$e2e")

# The sanitizer tree is the long pole: its build, then its tests.
step "building the sanitizer tree beside the end-to-end tests"
nice -n 10 cmake --build --preset sanitize -j 2

# The fuzzer (clang, the S-record library alone) builds beside the sanitizer tests, which mostly
# wait; then a minute of fuzzing. New inputs go to a scratch folder; the seed corpus stays as it
# is.
fuzz_log=build/fuzz.log
fuzz_corpus="$(mktemp -d)"
(
  nice -n 19 cmake --build --preset fuzz -j 2
  nice -n 19 build/fuzz/tests/fuzz/srec_fuzz -max_total_time=60 -print_final_stats=1 \
    -artifact_prefix=build/fuzz/ "$fuzz_corpus" tests/fuzz/srec_corpus
) >"$fuzz_log" 2>&1 &
fuzz=$!
background+=("$fuzz")

step "unit and integration tests under the sanitizers"
ctest --preset sanitize
step "waiting for the end-to-end and dashboard tests"
finish "$e2e" "$e2e_log" "the end-to-end or dashboard tests"
step "waiting for the fuzzing"
finish "$fuzz" "$fuzz_log" "fuzzing the S-record library"
rm -rf "$fuzz_corpus"
step "waiting for the reproducibility check"
[ -z "$reproducible" ] || finish "$reproducible" "$reproducible_log" "the reproducibility check"
step "done"
