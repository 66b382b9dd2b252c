#!/usr/bin/env bash
# The whole pipeline on the sample SDK, as a release script would run it:
# build the libraries, stamp a copy of them with markarc, link the firmware
# from the stamped archives, seal it with fwseal (CRC, checksum) and pack it
# (wholly and partially compressed), then verify it with fwcheck, list its
# libraries with libsurvey and write its bills of materials (CycloneDX and
# SPDX) with the sample's component map, components.json; and the same from
# the linked ELF file: sealed into an Intel HEX file for the factory, its
# block found by its symbol.
#
#   demo.sh TOOLS_DIR WORK_DIR [REVISION]
#
# WORK_DIR is then where the README's examples run as typed: it holds sdk/,
# the libraries as the build left them, still to be stamped, and
# firmware.bin, the sealed CRC image, as the user's own image, and
# firmware.elf, the linked ELF file it came from.
set -euo pipefail

tools="$(cd "$1" && pwd)"
work="$2"
revision="${3:-4242}"
here="$(cd "$(dirname "$0")" && pwd)"

rm -rf "$work"
mkdir -p "$work"
cd "$work"

show() { printf '\n$ %s\n' "$*"; }
step() { printf '\n== %s\n' "$*"; }

step "Build the sample SDK's static libraries (gcc, ar) into sdk/"
"$here/build_sample.sh" archives sdk
find sdk -name '*.a' | sort

step "Stamp revision $revision into every archive of a copy of them, release-sdk/ (sdk/ stays as built)"
cp -R sdk release-sdk
show "printf '$revision\\ny\\n' | markarc release-sdk"
printf '%s\ny\n' "$revision" | "$tools/markarc" release-sdk

step "Link the firmware from the stamped archives"
"$here/build_sample.sh" firmware release-sdk firmware.raw firmware.elf

step "Seal it for fwcheck, and pack it for the device"
# The sample's block is at 0x50; its texts come from its own source.
show "fwseal crc firmware.raw 0x50 --binary-tag 0x5AA5C33C -o firmware_crc.bin"
"$tools/fwseal" crc firmware.raw 0x50 --binary-tag 0x5AA5C33C -o firmware_crc.bin
show "fwseal sum firmware.raw 0x50 -o firmware_sum.bin"
"$tools/fwseal" sum firmware.raw 0x50 -o firmware_sum.bin
show "fwseal pack whole firmware_crc.bin firmware_whole.bin"
"$tools/fwseal" pack whole firmware_crc.bin firmware_whole.bin
show "fwseal pack partial firmware_crc.bin firmware_partial.bin 1024"
"$tools/fwseal" pack partial firmware_crc.bin firmware_partial.bin 1024
ls -l firmware_*.bin | awk '{ print $5, $9 }'

step "Verify the images"
show "fwcheck crc firmware_crc.bin 0x50 VT38215"
"$tools/fwcheck" crc firmware_crc.bin 0x50 VT38215
show "fwcheck sum firmware_sum.bin 0x50 VT38215"
"$tools/fwcheck" sum firmware_sum.bin 0x50 VT38215

step "List the libraries each image was built from"
for image in firmware_crc.bin firmware_whole.bin firmware_partial.bin; do
  show "libsurvey $image"
  "$tools/libsurvey" "$image"
done

step "Write its bills of materials, with what the sample's component map tells of each library"
for format in cyclonedx spdx spdx3; do
  show "libsurvey --format=$format --components components.json --firmware-version 1.4.2 firmware_crc.bin > firmware_crc.$format.json"
  "$tools/libsurvey" --format="$format" --components "$here/components.json" --firmware-version 1.4.2 \
    firmware_crc.bin > "firmware_crc.$format.json"
done
ls -l firmware_crc.*.json | awk '{ print $5, $9 }'

step "List the libraries for a release note"
show "libsurvey --format=markdown firmware_crc.bin"
"$tools/libsurvey" --format=markdown firmware_crc.bin

step "Seal the linked ELF file into an Intel HEX file for the programmer"
# fw_info names the block in the ELF file's symbols; -o chooses HEX by its name.
show "fwseal crc --block-symbol fw_info firmware.elf -o firmware.hex"
"$tools/fwseal" crc --block-symbol fw_info firmware.elf -o firmware.hex
head -n 3 firmware.hex
show "fwcheck crc firmware.hex 0x50 VT38215"
"$tools/fwcheck" crc firmware.hex 0x50 VT38215
show "libsurvey firmware.hex"
"$tools/libsurvey" firmware.hex

step "Left for the README's examples, in $work: sdk/ to stamp, firmware.bin to check"
cp firmware_crc.bin firmware.bin
