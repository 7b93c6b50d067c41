#!/usr/bin/env bash
# Builds the release packages into build/package/:
#   q57tm3dl_<version>_<arch>.deb       the Linux programs, from the release tree build/package-tree
#   q57tm3dl-<version>-windows-x64.zip  the Windows program of the windows preset, a read-me, SHA256SUMS
# and SHA256SUMS of both beside them. The version is the CMake project's. With --tree-only it only
# builds the release tree.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

windows=windows
[ "${CI:-}" = "true" ] && windows=windows-ci

# Dates inside the packages (manual pages, changelog, archive entries) are the last commit's, so
# the same sources make the same files.
if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
  SOURCE_DATE_EPOCH=$(git log -1 --format=%ct 2>/dev/null || stat -c %Y CMakeLists.txt)
fi
export SOURCE_DATE_EPOCH

# Debian's build flags (hardening included), without debug information: the package strips it.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all DEB_CFLAGS_MAINT_STRIP=-g DEB_CXXFLAGS_MAINT_STRIP=-g
cppflags=$(dpkg-buildflags --get CPPFLAGS)
cmake --preset package \
  -DCMAKE_C_FLAGS="$(dpkg-buildflags --get CFLAGS) $cppflags" \
  -DCMAKE_CXX_FLAGS="$(dpkg-buildflags --get CXXFLAGS) $cppflags" \
  -DCMAKE_EXE_LINKER_FLAGS="$(dpkg-buildflags --get LDFLAGS)" >/dev/null
cmake --build --preset package -j 2 --target q57_package_contents
# CI builds the release tree early, beside the tests, and makes the packages later.
[ "${1:-}" = "--tree-only" ] && exit 0
tree=build/package-tree
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$tree/CMakeCache.txt")
arch=$(dpkg --print-architecture)

out=build/package
mkdir -p "$out"
rm -f "$out"/q57tm3dl_*.deb "$out"/q57tm3dl-*-windows-x64.zip "$out"/SHA256SUMS
rm -rf "$tree/cpack"
(cd "$tree" && cpack -G DEB >cpack.log) || { cat "$tree/cpack.log" >&2; exit 1; }
deb="q57tm3dl_${version}_${arch}.deb"
cp "$tree/cpack/$deb" "$out/"

cmake --preset "$windows" >/dev/null
cmake --build --preset "$windows" -j 2 --target q57tm3dl
python3 packaging/windows/make_zip.py --tree build/windows --out-dir "$out"
zip="q57tm3dl-${version}-windows-x64.zip"

(cd "$out" && sha256sum "$deb" "$zip" >SHA256SUMS && cat SHA256SUMS)
