#!/usr/bin/env bash
# Builds the sample SDK's static libraries and links the sample firmware from
# them, with the host's GNU toolchain (CC, AR, OBJCOPY may name other tools).
#
#   build_sample.sh archives SDK_OUT      compile each library into SDK_OUT/<name>/lib<name>.a
#   build_sample.sh firmware SDK_DIR RAW [ELF]
#                                         link every lib*.a below SDK_DIR into the raw image RAW,
#                                         and keep the linked ELF file as ELF where it is named
#
# The build date and time in the records follow SOURCE_DATE_EPOCH when it is set;
# SAMPLE_CFLAGS adds flags to every compile and the link (such as -mbig-endian).
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
cc="${CC:-gcc}"
ar="${AR:-ar}"
objcopy="${OBJCOPY:-objcopy}"
# Position-independent code keeps every data reference relative, whatever the
# link address; no C library, no unwind tables, nothing the image cannot hold.
cflags=(-O2 -ffreestanding -fPIE -fno-stack-protector -fno-asynchronous-unwind-tables
        -fno-builtin -I"$here/sdk/include")
read -r -a extra_flags <<<"${SAMPLE_CFLAGS:-}"
cflags+=("${extra_flags[@]}")

build_archives() {
  local out="$1"
  mkdir -p "$out"
  for dir in "$here"/sdk/*/; do
    local name
    name="$(basename "$dir")"
    [ "$name" = include ] && continue
    mkdir -p "$out/$name/obj"
    local objects=()
    for source in "$dir"*.c; do
      local object="$out/$name/obj/$(basename "${source%.c}").o"
      "$cc" "${cflags[@]}" -c "$source" -o "$object"
      objects+=("$object")
    done
    rm -f "$out/$name/lib$name.a"
    "$ar" rcs "$out/$name/lib$name.a" "${objects[@]}"
    rm -rf "$out/$name/obj"
  done
}

link_firmware() {
  local sdk="$1" raw="$2" elf="${3:-}"
  local work
  work="$(mktemp -d)"
  trap 'rm -rf "$work"' RETURN
  "$cc" "${cflags[@]}" -c "$here/firmware/header.c" -o "$work/header.o"
  "$cc" "${cflags[@]}" -c "$here/firmware/entry.c" -o "$work/entry.o"
  local archives=()
  while IFS= read -r archive; do archives+=("$archive"); done < <(find "$sdk" -name 'lib*.a' | sort)
  "$cc" "${extra_flags[@]}" -nostdlib -static -no-pie -Wl,--build-id=none -Wl,--no-warn-rwx-segments -T "$here/firmware/link.ld" \
    "$work/header.o" "$work/entry.o" -Wl,--start-group "${archives[@]}" -Wl,--end-group \
    -o "$work/firmware.elf"
  "$objcopy" -O binary "$work/firmware.elf" "$raw"
  if [ -n "$elf" ]; then cp "$work/firmware.elf" "$elf"; fi
}

case "${1:-}" in
  archives) build_archives "$2" ;;
  firmware) link_firmware "$2" "$3" "${4:-}" ;;
  *) echo "usage: $0 archives SDK_OUT | firmware SDK_DIR RAW [ELF]" >&2; exit 2 ;;
esac
