#!/usr/bin/env bash
# Installs everything the build, the tools and all test levels need on a fresh Debian 12 machine.
# Run as root (or with sudo available). Safe to run again.
set -euo pipefail

mapfile -t packages < <(grep -vE '^\s*(#|$)' "$(dirname "$0")/packages.txt")

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  as_root apt-get update -qq
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq \
    "${missing[@]}" >/dev/null
else
  echo "All ${#packages[@]} packages of scripts/packages.txt are installed"
fi

# The Windows program's end-to-end tests run under a Japanese and an English locale.
for wanted in ja_JP en_US; do
  if ! locale -a 2>/dev/null | grep -qi "^${wanted}\.utf-\?8$"; then
    as_root sed -i "s/^# *\(${wanted}.UTF-8 UTF-8\)/\1/" /etc/locale.gen
    grep -q "^${wanted}.UTF-8 UTF-8" /etc/locale.gen ||
      echo "${wanted}.UTF-8 UTF-8" | as_root tee -a /etc/locale.gen >/dev/null
    as_root locale-gen >/dev/null
  fi
done
