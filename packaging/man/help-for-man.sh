#!/bin/bash
# help-for-man.sh PROGRAM ARG...: runs PROGRAM with ARG... (help2man asks for --help) and passes
# on its output as help2man reads it: under the program's installed name, in English, a second
# usage line marked "or:".
set -eo pipefail
program=$1
shift
name=${program##*/}
LC_ALL=C.UTF-8 "$program" "$@" |
  sed -e "s|$program|$name|g" -e "s|^ \{4,\}\($name \)|  or:  \1|"
