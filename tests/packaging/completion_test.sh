#!/bin/bash
# completion_test.sh SCRIPT BINDIR
#
# The bash completion of the tools offers, for a line as bash splits it into
# words, what each case expects: the options of the built programs' --help,
# the --format values, the method words, files and folders. Programs that
# this build does not make are left out.
set -u
script=$1
PATH=$(cd "$2" && pwd):$PATH
bash -n "$script" || exit 1
command -v fwcheck >/dev/null || { echo "no fwcheck in $2"; exit 1; }
source "$script"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
mkdir firmware.d
touch fw.bin fw.img

failures=0
# expect "REPLIES" WORD... : completing the last word offers REPLIES, sorted.
expect() {
  local expected=$1 got
  shift
  command -v "$1" >/dev/null || return 0
  COMP_WORDS=("$@")
  COMP_CWORD=$(($# - 1))
  _fwtools "$1" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
  got=$(printf '%s\n' "${COMPREPLY[@]}" | sort | paste -sd ' ')
  if [[ $got != "$expected" ]]; then
    echo "completing '$*': offered '$got', expected '$expected'"
    failures=$((failures + 1))
  fi
}

# Every option that --help lists is offered, "--long=" for one with a value.
expect "-- --base= --block-symbol= --exact-model --fill= --format= --help --input-format= --max-memory= --unpack --version" fwcheck --
expect "--fill= --format=" fwcheck --f
expect "json text" fwcheck --format =
expect "json" fwcheck --format = j
expect "json text" fwcheck --format ""
expect "-- --dry-run --help --null --revision= --verbose --version --yes" markarc --
expect "--verbose --version" markarc --ve
expect "-- --dry-run --help --null --revision= --verbose --version --yes -0 -h -n -r -v -y" markarc -
expect "csv cyclonedx" libsurvey --format = c
expect "spdx spdx3" libsurvey --format = s
expect "--components=" libsurvey --com
expect "fw.bin fw.img" libsurvey --format=spdx --components fw.
expect "--max-memory=" libsurvey --max
expect "128M 1G" libsurvey --max-memory = 1
expect "256M 2G" fwseal pack --max-memory 2
expect "crc" fwseal c
expect "whole" fwseal pack w
# Operands: the method, then the image; folders for markarc.
expect "crc sum" fwcheck ""
expect "sum" fwcheck --format=json s
expect "fw.bin" fwcheck sum fw.b
expect "firmware.d fw.bin fw.img" fwcheck --format json sum ""
# fwcheck's options go before the method: after it, every word is an operand.
expect "" fwcheck sum --f
expect "" fwcheck sum --format json ""
expect "" fwcheck sum fw.bin ""
expect "firmware.d" markarc ""
expect "firmware.d" markarc -r 5 f
expect "" markarc -vyr 5 firmware.d ""
expect "" markarc -r ""
expect "fw.bin fw.img" libsurvey fw.
expect "fw.bin fw.img" libsurvey fw.bin --format = json fw.
# After "--" every word is an operand, even one that begins with '-'.
expect "" fwcheck -- --
expect "fw.bin fw.img" fwseal crc -o out.bin fw.
expect "fw.bin fw.img" fwseal pack whole fw.
expect "fw.bin fw.img" fwseal crc --output fw.
expect "--exact-model --extra=" fwseal crc --ex
# The load-file formats: ELF is read, never written.
expect "elf" fwcheck --input-format = e
expect "binary ihex srec" fwseal crc --output-format ""

exit $((failures != 0))
