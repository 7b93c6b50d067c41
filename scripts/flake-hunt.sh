#!/usr/bin/env bash
# Hunts tests that fail by chance: runs the unit and integration levels N times over as CI runs
# them (the sanitize tree and test preset, with its parallel jobs and scaled clock), beside a load
# that keeps both cores busy (stress-ng --cpu 2), then prints per test how often it failed. The
# output of every failure is kept in build/flake-hunt/. With --dashboard each run also takes the
# dashboard's tests (the native tree, headless Chromium), which CI runs beside the sanitizer
# tree's build. Not part of CI: a run takes about the sanitizer tests' time under that load (four
# to five minutes on two cores), and six minutes more with --dashboard.
#   bash scripts/flake-hunt.sh [N] [--dashboard]   (N: how many runs, 10 by default)
set -euo pipefail
cd "$(dirname "$0")/.."

runs=10
dashboard=
for arg in "$@"; do
  case "$arg" in
    --dashboard) dashboard=yes ;;
    *) runs=$arg ;;
  esac
done
if ! [[ "$runs" =~ ^[1-9][0-9]*$ ]]; then
  echo "usage: bash scripts/flake-hunt.sh [N] [--dashboard]   (N: how many runs, a whole number from 1)" >&2
  exit 2
fi
if ! command -v stress-ng >/dev/null; then
  echo "flake-hunt: the load comes from stress-ng: apt-get install stress-ng" >&2
  exit 2
fi

cmake --preset sanitize >/dev/null
cmake --build --preset sanitize -j 2
if [ -n "$dashboard" ]; then
  cmake --preset native >/dev/null
  cmake --build --preset native -j 2 --target q57tm3dl-cli q57sim
fi

out=build/flake-hunt
rm -rf "$out"
mkdir -p "$out/failures"
out=$(cd "$out" && pwd)

stress-ng --cpu 2 --quiet &
load=$!
trap 'kill "$load" 2>/dev/null || true; wait "$load" 2>/dev/null || true' EXIT

for run in $(seq 1 "$runs"); do
  start=$SECONDS
  status=0
  ctest --preset sanitize --output-junit "$out/run-$run.xml" >"$out/run-$run.log" 2>&1 ||
    status=$?
  summary=$(grep -E '^[0-9]+% tests passed' "$out/run-$run.log" || echo "ctest ended with $status")
  if [ -n "$dashboard" ]; then
    status=0
    ctest --preset native -L '^dashboard$' --output-junit "$out/run-$run-dashboard.xml" \
      >"$out/run-$run-dashboard.log" 2>&1 || status=$?
    summary="$summary; dashboard: $(grep -E '^[0-9]+% tests passed' "$out/run-$run-dashboard.log" ||
      echo "ctest ended with $status")"
  fi
  echo "run $run of $runs ($((SECONDS - start)) s): $summary"
done

# Per test: the runs it failed in, each failure's output in a file of its own.
python3 - "$out" "$runs" <<'PY'
import collections, pathlib, re, sys
import xml.etree.ElementTree as ElementTree

out, runs = pathlib.Path(sys.argv[1]), int(sys.argv[2])
failed = collections.defaultdict(list)
counted = 0
for run in range(1, runs + 1):
    for suffix in ("", "-dashboard"):
        report = out / f"run-{run}{suffix}.xml"
        if not report.exists():
            if suffix == "":
                print(f"run {run}: no report (see {out}/run-{run}.log)")
            continue
        for case in ElementTree.parse(report).getroot().iter("testcase"):
            counted += 1
            if case.find("failure") is None and case.get("status") not in ("fail",):
                continue
            name = case.get("name")
            text = case.findtext("system-out") or ""
            kept = out / "failures" / f"{re.sub(r'[^A-Za-z0-9_.-]', '_', name)}.run{run}.txt"
            kept.write_text(text)
            failed[name].append((run, kept))

print(f"\n{counted} test runs in {runs} runs of the unit and integration levels")
if not failed:
    print("no failure")
    sys.exit(0)
for name, where in sorted(failed.items(), key=lambda item: -len(item[1])):
    print(f"{name}: failed {len(where)} of {runs}")
    for run, kept in where:
        print(f"    run {run}: {kept}")
sys.exit(1)
PY
