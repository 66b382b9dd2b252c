#!/usr/bin/env bash
# The whole pipeline on the sample SDK, as a release script would run it:
# build the libraries, stamp them with markarc, link the firmware from the
# stamped archives, finalise it (CRC, checksum, wholly and partially
# compressed), then verify it with fwcheck and list its libraries with libsurvey.
#
#   demo.sh TOOLS_DIR SEAL_IMAGE WORK_DIR [REVISION]
set -euo pipefail

tools="$(cd "$1" && pwd)"
seal="$(cd "$(dirname "$2")" && pwd)/$(basename "$2")"
work="$3"
revision="${4:-4242}"
here="$(cd "$(dirname "$0")" && pwd)"

rm -rf "$work"
mkdir -p "$work"
cd "$work"

show() { printf '\n$ %s\n' "$*"; }
step() { printf '\n== %s\n' "$*"; }

step "Build the sample SDK's static libraries (gcc, ar) into sdk/"
"$here/build_sample.sh" archives sdk
find sdk -name '*.a' | sort

step "Stamp revision $revision into every archive below sdk/"
show "printf '$revision\\ny\\n' | markarc sdk"
printf '%s\ny\n' "$revision" | "$tools/markarc" sdk

step "Link the firmware from the stamped archives and finalise it"
"$here/build_sample.sh" firmware sdk firmware.raw
"$seal" crc firmware.raw firmware_crc.bin
"$seal" sum firmware.raw firmware_sum.bin
"$seal" whole firmware_crc.bin firmware_whole.bin
"$seal" partial firmware_crc.bin firmware_partial.bin 1024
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
