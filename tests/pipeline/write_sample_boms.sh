#!/usr/bin/env bash
# Builds the sample firmware as the demo does (libraries stamped with 4242,
# images sealed, wholly and partially compressed) and writes a CycloneDX
# document of each image with the built libsurvey, for the schema check and
# the check of the NTIA minimum elements. The sealed plain image's document
# names its supplier, author and version.
#
#   write_sample_boms.sh TOOLS_DIR WORK_DIR
#
# The documents are WORK_DIR/firmware_{crc,whole,partial}.bin.cdx.json.
set -euo pipefail

tools="$1"
work="$2"
here="$(cd "$(dirname "$0")" && pwd)"

if ! log="$(bash "$here/../../sample/demo.sh" "$tools" "$work" 2>&1)"; then
  printf '%s\n' "$log"
  echo "write_sample_boms.sh: the sample firmware could not be built" >&2
  exit 1
fi
export SOURCE_DATE_EPOCH=1797541480
for image in firmware_crc.bin firmware_whole.bin firmware_partial.bin; do
  named=()
  if [ "$image" = firmware_crc.bin ]; then
    named=(--supplier "Example Devices Ltd" --author "Release Engineering" --firmware-version 1.4.2
           --firmware-name sample-firmware)
  fi
  "$tools/libsurvey" --format=cyclonedx "${named[@]}" "$work/$image" > "$work/$image.cdx.json"
  # Four libraries, each stamped by the demo.
  count="$(grep -c '"value": "4242"' "$work/$image.cdx.json" || true)"
  if [ "$count" != 4 ]; then
    cat "$work/$image.cdx.json"
    echo "write_sample_boms.sh: $image: $count libraries with revision 4242, not 4" >&2
    exit 1
  fi
  echo "$work/$image.cdx.json"
done
