#!/usr/bin/env bash
# The main job: builds the Linux front end and the device simulator, then downloads the whole
# embedded firmware image into the simulated Q-57TM3 on a pseudo-terminal.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

cmake --preset native >/dev/null
cmake --build --preset native -j 2 --target q57tm3dl-cli q57sim

work=$(mktemp -d)
sim_pid=
cleanup() {
  [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null && wait "$sim_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

# The simulator prints "PTY <path>" first; the front end opens that path as its only port.
mkfifo "$work/sim.out"
build/native/sim/q57sim --report "$work/report.json" --exit-after-completion >"$work/sim.out" &
sim_pid=$!
exec 3<"$work/sim.out"
read -r -t 10 tag pty <&3 || { echo "the simulator did not start" >&2; exit 1; }
[ "$tag" = "PTY" ] || { echo "unexpected simulator output: $tag $pty" >&2; exit 1; }
cat <&3 >/dev/null &

echo "Simulated Q-57TM3 on $pty"
status=0
build/native/cli/q57tm3dl-cli "$pty" || status=$?
wait "$sim_pid" 2>/dev/null || true
sim_pid=

echo
echo "What the simulated device received:"
python3 - "$work/report.json" <<'PY'
import json, sys
r = json.load(open(sys.argv[1]))
print(f"  lines received: {r['lines_received']}, good: {r['good_lines']}, "
      f"bad: {r['bad_line_count']}, bytes: {r['bytes_received']}")
print(f"  SHA-256 of the record lines: {r['records_sha256']}")
print(f"  memory image: {r['image']['bytes']} bytes, SHA-256 {r['image']['flat_sha256']}")
print(f"  acknowledgment ESC 0x91 received: {r['ack_received']}")
PY
exit "$status"
