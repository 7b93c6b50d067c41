#!/usr/bin/env bash
# Builds the Windows program a second time, from a copy of this source tree in another directory,
# and compares it byte for byte with build/windows/app/q57tm3dl.exe. Exit code 1 when they differ.
#   scripts/check-reproducible.sh [PRESET]      (PRESET: windows or windows-ci, the first build's)
set -euo pipefail
cd "$(dirname "$0")/.."

preset=${1:-windows-ci}
first=build/windows/app/q57tm3dl.exe
if [ ! -f "$first" ]; then
  echo "no $first: build the $preset preset first" >&2
  exit 1
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/q57-reproducible.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir "$work/source"
tar -C . --exclude=./build --exclude=./.git -cf - . | tar -C "$work/source" -xf -

# No compiler cache: every object of the second build is made in the new directory.
(
  cd "$work/source"
  export CCACHE_DISABLE=1
  cmake --preset "$preset" >"$work/configure.log" 2>&1 ||
    { cat "$work/configure.log" >&2; exit 1; }
  cmake --build --preset "$preset" -j 2 --target q57tm3dl >"$work/build.log" 2>&1 ||
    { cat "$work/build.log" >&2; exit 1; }
)
second="$work/source/build/windows/app/q57tm3dl.exe"
if ! cmp "$first" "$second"; then
  echo "not reproducible: $first differs from the same sources built in $work/source" >&2
  cmp -l "$first" "$second" | head -n 20 >&2 || true
  exit 1
fi
echo "reproducible: $(sha256sum "$first" | cut -d' ' -f1)  q57tm3dl.exe"
