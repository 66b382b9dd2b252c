#!/usr/bin/env bash
# Times `fwcheck crc`, `fwcheck sum` and `fwseal crc` (in place) against
# `cat img >/dev/null` on images of 1 to 128 MiB, where the start of the
# process and of its threads weighs most, and with BEFORE_BIN_DIR the same
# programs of another build beside them:
#
#   bench/mid_sizes.sh [BIN_DIR [BEFORE_BIN_DIR]]
#
# Runs of a millisecond or two drift more between batches than within one,
# so the commands of a size run in turn, round after round
# (interleaved_times, built beside the data generator); the ratio is the
# median of each round's ratio to `cat`. Writes bench/results/mid_sizes.md.
# Not run by CI: timings belong on a quiet machine.
set -euo pipefail

. "$(dirname "$0")/common.sh"
before_dir=${2:+$(cd "$2" && pwd)}
timer="$bin_dir/../bench/interleaved_times"
need python3 -- fwcheck fwseal
[[ -x $timer ]] || { echo "$script: no $timer" >&2; exit 2; }

mkdir -p "$data" "$results"
cd "$data"
load_start=$(cut -d' ' -f1 /proc/loadavg)
out=$(mktemp)
trap 'rm -f "$out"' EXIT

# row LABEL ROUNDS COMMAND... ';' ...: the timer's lines for one size, as
# "label<TAB>median ms<TAB>ratio" per command after the first.
row() {
  local label=$1 rounds=$2
  shift 2
  "$timer" "$rounds" "$@" | awk -v label="$label" -F'\t' '{ sub(/ ms$/, "", $1); sub(/x$/, "", $2); print label "\t" NR - 1 "\t" $1 "\t" $2 }'
}

sizes=(1 2 4 8 16 24 32 48 64 128)
for mib in "${sizes[@]}"; do
  crc=crc-${mib}m.bin sum=sum-${mib}m.bin seal=seal-${mib}m.bin
  make_once "$crc" "$gen" fwcheck-image "$crc" "$mib" crc
  make_once "$sum" "$gen" fwcheck-image "$sum" "$mib" sum
  cp "$crc" "$seal"  # sealed again in place, the same bytes every run
  rounds=$((mib >= 128 ? 40 : 100))
  commands=(cat "$crc")
  for dir in ${before_dir:+"$before_dir"} "$bin_dir"; do
    commands+=(';' "$dir/fwcheck" crc "$crc" 0x50 KR38215 ';' "$dir/fwcheck" sum "$sum" 0x50 KR38215
               ';' "$dir/fwseal" crc "$seal" 0x50)
  done
  commands[0]=$(command -v cat)
  row "$mib" "$rounds" "${commands[@]}" >> "$out"
  rm -f "$seal"
done

processor=$(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//')
load="$load_start at the start, $(cut -d' ' -f1 /proc/loadavg) at the end"
python3 - "$out" "${before_dir:+before}" > "$results/mid_sizes.md" <<PY
import collections, sys
rows = collections.defaultdict(dict)
for line in open(sys.argv[1]):
    size, index, ms, ratio = line.rstrip("\n").split("\t")
    rows[int(size)][int(index)] = (float(ms), float(ratio))
programs = ["fwcheck crc", "fwcheck sum", "fwseal crc"]
heads = ([p + " before" for p in programs] if sys.argv[2] else []) + programs
print("# fwcheck and fwseal against cat, 1 to 128 MiB")
print()
print("Made by bench/mid_sizes.sh on $(date +%F), $processor, $(nproc) processors; load average $load.")
print("Each size's commands ran in turn, round after round; times are medians, ratios the median of")
print("each round's ratio to \`cat img >/dev/null\` on the same image, page cache warm.")
print()
print("| Image | cat | " + " | ".join(heads) + " |")
print("|---:|---:|" + "---:|" * len(heads))
for size in sorted(rows):
    cells = [f"{rows[size][i][0]:.3f} ms, {rows[size][i][1]:.2f}×" for i in range(1, len(heads) + 1)]
    print(f"| {size} MiB | {rows[size][0][0]:.3f} ms | " + " | ".join(cells) + " |")
PY
cat "$results/mid_sizes.md"
