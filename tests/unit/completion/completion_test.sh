#!/usr/bin/env bash
# Completes command lines of q57tm3dl-cli and q57sim with the packaged completion and compares the
# offers with what is expected: the options exactly as each program's --help lists them, values
# by their kind, ports from a stand-in /dev.
#   completion_test.sh BASH_COMPLETION COMPLETION CLI SIM
set -uo pipefail
source "$1"
source "$2"
cli=$3
sim=$4

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
_q57tm3dl_dev_root=$work/dev
mkdir -p "$work/dev/serial/by-path" "$work/dev/serial/by-id" "$work/files/sub"
touch "$work/dev/ttyS0" "$work/dev/ttyS1" "$work/dev/ttyUSB0" "$work/dev/ttyACM0" \
  "$work/dev/tty1" "$work/dev/null" "$work/dev/console" \
  "$work/dev/serial/by-path/pci-0000:00:14.0-usb-0:2:1.0-port0" \
  "$work/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A10K5Z3B-if00-port0" \
  "$work/files/q57tm3-1.20.srec" "$work/files/notes.txt"
cd "$work/files"

failures=0
# complete EXPECTED WORD...: completes the last word of the command line; EXPECTED is the sorted
# offers, one per line.
complete_line() {
  local expected=$1
  shift
  COMP_WORDS=("$@")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMP_LINE="${COMP_WORDS[*]}"
  COMP_POINT=${#COMP_LINE}
  COMPREPLY=()
  _q57tm3dl "$1" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}" 2>/dev/null
  local got
  got=$(printf '%s\n' "${COMPREPLY[@]}" | sed '/^$/d' | LC_ALL=C sort)
  if [ "$got" != "$expected" ]; then
    echo "FAILED: ${COMP_WORDS[*]}|"
    echo "  expected: $(tr '\n' ' ' <<<"$expected")"
    echo "  got:      $(tr '\n' ' ' <<<"$got")"
    failures=$((failures + 1))
  fi
}
lines() { printf '%s\n' "$@" | LC_ALL=C sort; }

# The options each --help lists, read here on its own: every word that starts an option line.
help_options() {
  "$1" --help | grep -oE '^ {1,8}(-[A-Za-z0-9], )?--?[A-Za-z0-9-]*' |
    tr -d ' ' | tr ',' '\n' | sed '/^$/d' | LC_ALL=C sort -u
}
cli_options=$(help_options "$cli")
sim_options=$(help_options "$sim")
[ "$(wc -l <<<"$cli_options")" -ge 6 ] || { echo "too few options in the help of $cli"; exit 1; }
[ "$(wc -l <<<"$sim_options")" -ge 30 ] || { echo "too few options in the help of $sim"; exit 1; }

# Options, as the help of the program lists them.
complete_line "$cli_options" "$cli" -
complete_line "$sim_options" "$sim" ''
complete_line "$(lines --labels --line-store --log)" "$cli" --l
complete_line "$(lines --http --http-host)" "$cli" --http
complete_line "$(lines csv json table)" "$cli" --history --format ''
complete_line "$(lines notes.txt q57tm3-1.20.srec sub)" "$cli" --labels ''
complete_line "$(grep -- '^--no-' <<<"$sim_options")" "$sim" --pace --no-

# Ports: the serial devices, udev's links included (their names hold colons).
all_ports=$(lines "$work"/dev/ttyS0 "$work"/dev/ttyS1 "$work"/dev/ttyUSB0 "$work"/dev/ttyACM0 \
  "$work"/dev/serial/by-path/pci-0000:00:14.0-usb-0:2:1.0-port0 \
  "$work"/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A10K5Z3B-if00-port0)
complete_line "$all_ports" "$cli" ''
complete_line "$all_ports" "$cli" --each --log results.jsonl ''
complete_line "$(lines "$work"/dev/ttyS0 "$work"/dev/ttyS1)" "$cli" "$work/dev/ttyS"
complete_line "$(lines 1.0-port0)" "$cli" "$work/dev/serial/by-path/pci-0000:00:14.0-usb-0:2:"
complete_line "$all_ports" "$cli" --each "$work/dev/ttyS0" ''
# After "--" a word that starts with '-' is a port too.
complete_line "" "$cli" -- -
# A path that is no serial device is still completed as a file (a pseudo-terminal, a link).
complete_line "$(lines sub)" "$cli" s

# Values by their kind: files, S-record files, device commands, packet kinds, choices.
complete_line "$(lines notes.txt q57tm3-1.20.srec sub)" "$cli" --log ''
complete_line "$(lines q57tm3-1.20.srec sub)" "$cli" --image ''
complete_line "$(lines notes.txt q57tm3-1.20.srec sub)" "$sim" --report ''
complete_line "$(lines ati2 ati3 ati4 atz1 dl)" "$sim" --error-to ''
complete_line "$(lines ati2= ati3= ati4=)" "$sim" --answer a
complete_line "$(lines none data-end done error other unknown cut hangup)" "$sim" --end-packet ''
complete_line "$(lines data-end done)" "$sim" --packet-after 100:d
complete_line "$(lines report ignore)" "$sim" --bad-line ''
complete_line "" "$sim" --noise ''
complete_line "$all_ports" "$cli" --log results.jsonl --image q57tm3-1.20.srec --ask -- --log ''

if [ "$failures" -ne 0 ]; then
  echo "$failures completion(s) wrong"
  exit 1
fi
echo "completion: all cases as expected"
