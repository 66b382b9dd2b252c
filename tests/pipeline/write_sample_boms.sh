#!/usr/bin/env bash
# Builds the sample firmware as the demo does (libraries stamped with 4242,
# images sealed, wholly and partially compressed) and writes a CycloneDX
# document of each image with the built libsurvey, for the schema check and
# the check of the NTIA minimum elements. The sealed plain image's document
# names its supplier, author and version. Then the documents of the sealed
# image with the sample's component map, in every format, for the schema
# checks and the check of the guideline's fields, and the documents of the
# release of all three images.
#
#   write_sample_boms.sh TOOLS_DIR WORK_DIR
#
# The documents are WORK_DIR/firmware_{crc,whole,partial}.bin.cdx.json,
# WORK_DIR/mapped.{cdx,spdx,spdx3}.json and WORK_DIR/release.{cdx,spdx,spdx3}.json.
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

map="$here/../../sample/components.json"
for format in cyclonedx spdx spdx3; do
  suffix="${format/cyclonedx/cdx}"
  "$tools/libsurvey" --format="$format" --components "$map" --author "Release Engineering <release@devices.example>" \
    --firmware-version 1.4.2 "$work/firmware_crc.bin" > "$work/mapped.$suffix.json"
  "$tools/libsurvey" --format="$format" --components "$map" --product-name "Example Player" --product-version 2027.1 \
    "$work/firmware_crc.bin" "$work/firmware_whole.bin" "$work/firmware_partial.bin" > "$work/release.$suffix.json"
  echo "$work/mapped.$suffix.json $work/release.$suffix.json"
done
