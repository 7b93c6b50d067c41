#!/usr/bin/env bash
# Checks the packages that scripts/package.sh left in build/package/ as a user gets them: lintian
# on the .deb, then installs it on this machine, runs the installed programs (a whole download by
# q57tm3dl-cli into q57sim on a pseudo-terminal), renders the manual pages, loads the bash
# completion, checks the Windows archive (its files, its checksums, the same bytes when it is made
# again) and removes the package, also when a check fails. Needs root (or sudo).
set -euo pipefail
cd "$(dirname "$0")/.."

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}
fail() {
  echo "check-package: $*" >&2
  exit 1
}

cached() { sed -n "s/^$1:[A-Z]*=//p" build/package-tree/CMakeCache.txt 2>/dev/null; }
version=$(cached CMAKE_PROJECT_VERSION)
[ -n "$version" ] || fail "no build/package-tree: run scripts/package.sh first"
firmware=$(cached Q57_FIRMWARE_VERSION)
firmware="$((firmware / 100)).$(printf %02d $((firmware % 100)))"
image_sha256=$(sha256sum "$(cached Q57_FIRMWARE_SREC)" | cut -d' ' -f1)
deb=build/package/q57tm3dl_${version}_$(dpkg --print-architecture).deb
zip=build/package/q57tm3dl-${version}-windows-x64.zip
[ -f "$deb" ] && [ -f "$zip" ] || fail "no $deb or $zip: run scripts/package.sh first"
# Other work on this machine may hold the package database for a while.
apt_lock=(-o DPkg::Lock::Timeout=300)

if dpkg-query -W -f='${Status}' q57tm3dl 2>/dev/null | grep -q 'ok installed'; then
  fail "q57tm3dl is installed on this machine already; the check installs and removes it itself"
fi

echo "lintian $deb"
lintian --fail-on error,warning --info "$deb" 2> >(grep -v 'running with root privileges' >&2) ||
  fail "lintian found faults in $deb"

work=$(mktemp -d)
sim_pid=
cleanup() {
  [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null && wait "$sim_pid" 2>/dev/null
  if dpkg-query -W -f='${Status}' q57tm3dl 2>/dev/null | grep -q 'ok installed'; then
    echo "removing q57tm3dl"
    as_root env DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq "${apt_lock[@]}" q57tm3dl \
      >/dev/null || echo "check-package: could not remove q57tm3dl" >&2
  fi
  rm -rf "$work"
}
trap cleanup EXIT

echo "installing $deb"
as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${apt_lock[@]}" "./$deb" \
  >"$work/apt.log" 2>&1 || { cat "$work/apt.log" >&2; fail "apt-get install ./$deb failed"; }
for program in q57tm3dl-cli q57sim; do
  [ "$(command -v "$program")" = "/usr/bin/$program" ] || fail "$program is not /usr/bin/$program"
done

# --version: the program's version, the built-in firmware's and the built-in image's SHA-256.
q57tm3dl-cli --version >"$work/version" 2>&1 || fail "q57tm3dl-cli --version: $(cat "$work/version")"
for expected in "$version" "$firmware" "$image_sha256"; do
  grep -qF -- "$expected" "$work/version" ||
    fail "q57tm3dl-cli --version does not name $expected: $(cat "$work/version")"
done
q57sim --help | grep -q "^Usage: q57sim " || fail "q57sim --help"

echo "downloading with the installed q57tm3dl-cli into the installed q57sim"
mkfifo "$work/sim.out"
q57sim --report "$work/report.json" --exit-after-completion >"$work/sim.out" &
sim_pid=$!
exec 3<"$work/sim.out"
read -r -t 10 tag pty <&3 || fail "q57sim did not start"
[ "$tag" = "PTY" ] || fail "unexpected q57sim output: $tag $pty"
cat <&3 >/dev/null &
status=0
timeout 120 q57tm3dl-cli --log "$work/log.jsonl" "$pty" >"$work/cli.out" 2>&1 || status=$?
wait "$sim_pid" || true
sim_pid=
[ "$status" -eq 0 ] || { cat "$work/cli.out" >&2; fail "the download ended with $status"; }
python3 - "$work/report.json" "$work/log.jsonl" "$image_sha256" <<'PY' || fail "the download"
import json, sys
report = json.load(open(sys.argv[1]))
log = [json.loads(line) for line in open(sys.argv[2])]
assert len(log) == 1 and log[0]["result"] == "ok", log
assert log[0]["image_sha256"] == sys.argv[3] == report["records_sha256"], (log, report)
assert report["good_lines"] == log[0]["records_total"] == log[0]["records_sent"], report
assert report["bad_line_count"] == 0 and report["ack_received"], report
print(f"  {report['good_lines']} records, SHA-256 {report['records_sha256']}, acknowledged")
PY

echo "manual pages"
for page in q57tm3dl-cli q57sim; do
  MANWIDTH=80 man --warnings "$page" >"$work/$page.txt" 2>"$work/$page.warnings" ||
    fail "man $page"
  [ ! -s "$work/$page.warnings" ] || { cat "$work/$page.warnings" >&2; fail "man $page warns"; }
  grep -q "^SYNOPSIS" "$work/$page.txt" && grep -q "$page $version" "$work/$page.txt" ||
    fail "man $page: no synopsis or not version $version"
done

echo "bash completion"
offers=$(bash -c 'source /usr/share/bash-completion/bash_completion
  for command in q57tm3dl-cli q57sim; do
    __load_completion "$command" && complete -p "$command" >/dev/null || exit 1
    COMP_WORDS=("$command" --lo); COMP_CWORD=1; COMP_LINE="$command --lo"; COMP_POINT=${#COMP_LINE}
    COMPREPLY=(); _q57tm3dl "$command" --lo "$command"; echo "$command: ${COMPREPLY[*]}"
  done') || fail "the bash completion did not load"
[ "$offers" = $'q57tm3dl-cli: --log\nq57sim: --long-info' ] || fail "completion of --lo: $offers"

doc=/usr/share/doc/q57tm3dl
for file in README.md cli/README.md sim/README.md copyright changelog.gz \
  examples/q57tm3dl-station.service examples/prometheus/prometheus.yml \
  examples/prometheus/q57tm3dl.rules.yml examples/prometheus/q57tm3dl.rules.test.yml; do
  [ -f "$doc/$file" ] || fail "no $doc/$file"
done
if command -v systemd-analyze >/dev/null; then
  systemd-analyze verify "$doc/examples/q57tm3dl-station.service" || fail "the example unit"
fi
# The installed scrape configuration and alert rules, as Prometheus reads them, and their tests.
if command -v promtool >/dev/null; then
  (cd "$doc/examples/prometheus" && promtool check config prometheus.yml >/dev/null &&
    promtool test rules q57tm3dl.rules.test.yml >/dev/null) ||
    fail "the installed Prometheus configuration, rules or their tests"
fi

echo "Windows archive $zip"
unzip -q "$zip" -d "$work/zip"
[ "$(LC_ALL=C ls "$work/zip" | tr '\n' ' ')" = "README-ja.txt README.txt SHA256SUMS q57tm3dl.exe " ] ||
  fail "$zip holds $(ls "$work/zip")"
cmp -s "$work/zip/q57tm3dl.exe" build/windows/app/q57tm3dl.exe || fail "another q57tm3dl.exe"
(cd "$work/zip" && sha256sum --quiet -c SHA256SUMS) || fail "SHA256SUMS of $zip"
grep -q "certutil -hashfile q57tm3dl.exe SHA256" "$work/zip/README.txt" || fail "README.txt"
# The Japanese read-me: UTF-8 with a byte order mark (what Notepad needs to be sure), CR LF.
[ "$(head -c 3 "$work/zip/README-ja.txt" | od -An -tx1 | tr -d ' ')" = efbbbf ] ||
  fail "README-ja.txt has no UTF-8 byte order mark"
iconv -f UTF-8 -t UTF-8 "$work/zip/README-ja.txt" >/dev/null || fail "README-ja.txt is no UTF-8"
grep -q "certutil -hashfile q57tm3dl.exe SHA256"$'\r'"$" "$work/zip/README-ja.txt" &&
  grep -q "失敗ダイアログの理由コード" "$work/zip/README-ja.txt" || fail "README-ja.txt"
# Made again from the same inputs, the archive has the same bytes.
python3 packaging/windows/make_zip.py --tree build/windows --out-dir "$work/again" >/dev/null
cmp -s "$zip" "$work/again/${zip##*/}" || fail "$zip is not reproducible"

cleanup
trap - EXIT
[ ! -e /usr/bin/q57tm3dl-cli ] || fail "q57tm3dl-cli is still installed after the removal"
echo "package check passed: $deb, $zip"
