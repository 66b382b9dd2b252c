#!/usr/bin/env bash
# Draws how `fwcheck crc` scales: its time against the image's size, 1 MiB to
# 1 GiB, with `cat img >/dev/null` beside it, and against the number of
# workers (FWTOOLS_THREADS 1 to the number of processors) on the 1 GiB image;
# and how `fwseal pack whole` scales with the image's size, 16 to 256 MiB,
# with `lz4 -1` and `gzip -1` beside it:
#
#   bench/scaling_chart.sh [BIN_DIR]     (default build/bin; the data generator
#                                         is taken from BIN_DIR/../bench)
#
# Needs hyperfine, gnuplot, python3, lz4 and gzip. The images are made in
# $BENCH_DATA (default ${TMPDIR:-/tmp}/fwtools-bench, shared with compare.sh)
# and made again once the data generator is newer.
# Whole processes, page cache warm: against the image's size `fwcheck` and
# `cat` run in turn by interleaved_times (built beside the data generator),
# the rest are medians of hyperfine runs after 2 warm-up runs. Writes bench/results/scaling.svg and the figures beside it in
# bench/results/scaling.md. Not run by CI: timings belong on a quiet machine.
set -euo pipefail

. "$(dirname "$0")/common.sh"
fwcheck="$bin_dir/fwcheck"
fwseal="$bin_dir/fwseal"
timer="$bin_dir/../bench/interleaved_times"
need hyperfine gnuplot python3 lz4 gzip -- fwcheck fwseal
[[ -x $timer ]] || { echo "$script: no $timer" >&2; exit 2; }

mkdir -p "$data" "$results"
cd "$data"
load_start=$(cut -d' ' -f1 /proc/loadavg)
json_dir=$(mktemp -d)
trap 'rm -rf "$json_dir"' EXIT

image_of() {  # image_of MIB: the name of a `fwcheck crc` image of that size, made when needed
  local mib=$1 name
  name=$([[ $mib == 1024 ]] && echo crc.bin || echo "crc-${mib}m.bin")
  make_once "$name" "$gen" fwcheck-image "$name" "$mib" crc
  echo "$name"
}

median_of() {  # median_of NAME RUNS COMMAND...: the median in seconds
  local name=$1 count=$2
  shift 2
  hyperfine -N --warmup 2 --runs "$count" --style none --export-json "$json_dir/$name.json" "$@" >/dev/null 2>&1
  python3 -c 'import json, sys; print(json.load(open(sys.argv[1]))["results"][0]["median"])' "$json_dir/$name.json"
}

# Against the image's size, `fwcheck` and `cat` run in turn, round after
# round: runs of a millisecond drift more between batches than within one.
sizes=(1 4 16 64 256 1024)
: > "$json_dir/size.dat"
for mib in "${sizes[@]}"; do
  image=$(image_of "$mib")
  count=$((mib >= 256 ? 15 : 60))
  "$timer" "$count" "$(command -v cat)" "$image" ';' "$fwcheck" crc "$image" 0x50 KR38215 |
    awk -v mib="$mib" -F'\t' '{ sub(/ ms$/, "", $1); sub(/x$/, "", $2); ms[NR] = $1; ratio[NR] = $2 }
                              END { print mib, ms[2] / 1000, ms[1] / 1000, ratio[2] }' >> "$json_dir/size.dat"
done

cores=$(nproc)
image=$(image_of 1024)
cat_median=$(median_of cat-workers 15 "cat $image")
: > "$json_dir/workers.dat"
for ((workers = 1; workers <= cores; workers++)); do
  echo "$workers $(FWTOOLS_THREADS=$workers median_of "workers-$workers" 15 "$fwcheck crc $image 0x50 KR38215") \
$cat_median" >> "$json_dir/workers.dat"
done

# Packing: each side reads the plain image and writes its compressed file.
pack_sizes=(4 16 64 256)
: > "$json_dir/pack.dat"
for mib in "${pack_sizes[@]}"; do
  plain=survey-plain-${mib}m.bin
  [[ $mib == 256 ]] && plain=survey-plain.bin
  make_once "$plain" "$gen" survey-plain "$plain" "$mib"
  count=$((mib >= 256 ? 10 : 20))
  echo "$mib $(median_of "pack-$mib" "$count" "$fwseal pack whole $plain packed-scaling.bin") \
$(median_of "lz4-$mib" "$count" "lz4 -1 -q -f $plain packed-scaling.lz4") \
$(median_of "gzip-$mib" "$((count / 2))" "gzip -1 -k -f -S .scaling.gz $plain")" >> "$json_dir/pack.dat"
done
rm -f packed-scaling.bin packed-scaling.lz4 ./*.scaling.gz

processor=$(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//')
today=$(date +%F)
# The machine may be shared: its load, from the start to the end of the run,
# goes on the chart and beside the figures.
load="$load_start at the start, $(cut -d' ' -f1 /proc/loadavg) at the end"

gnuplot <<GP
set terminal svg size 1400,440 dynamic font "sans,11"
set termoption noenhanced
set output "$results/scaling.svg"
set multiplot layout 1,3 title "Medians of whole processes, page cache warm: $today, $processor ($cores cores), load average $load"
set grid
set key top left
set ylabel "milliseconds"
set format y "%g"
set logscale x 2
set logscale y 10
set xlabel "image size (MiB)"
set title "fwcheck crc against the image's size"
plot "$json_dir/size.dat" using 1:(\$2 * 1000) with linespoints title "fwcheck crc", \
     "" using 1:(\$3 * 1000) with linespoints title "cat img >/dev/null"
unset logscale x
set xlabel "workers (FWTOOLS_THREADS)"
set title "fwcheck crc against the workers, 1 GiB image"
set xrange [0.5:$cores + 0.5]
set xtics 1
plot "$json_dir/workers.dat" using 1:(\$2 * 1000) with linespoints title "fwcheck crc", \
     "" using 1:(\$3 * 1000) with lines dashtype 2 title "cat img >/dev/null"
unset xrange
set xtics autofreq
set logscale x 2
set xlabel "plain image size (MiB)"
set title "fwseal pack whole against the image's size"
plot "$json_dir/pack.dat" using 1:(\$2 * 1000) with linespoints title "fwseal pack whole", \
     "" using 1:(\$3 * 1000) with linespoints title "lz4 -1", \
     "" using 1:(\$4 * 1000) with linespoints title "gzip -1"
unset multiplot
GP

{
  echo "Measured $today on $processor ($cores cores), load average $load, by \`bench/scaling_chart.sh\`:"
  echo "whole processes, page cache warm, medians (against the image's size \`fwcheck\` and \`cat\` in turn,"
  echo "60 rounds up to 64 MiB and 15 above, the ratio the median of the rounds' ratios; by workers 15"
  echo "runs; packing: 20 runs up to 64 MiB, 10 at 256 MiB, half as many for \`gzip -1\`)."
  echo
  echo "| Image | \`fwcheck crc\` | \`cat img >/dev/null\` | Ratio |"
  echo "|---:|---:|---:|---:|"
  awk '{ printf "| %d MiB | %.4f s | %.4f s | %.2f× |\n", $1, $2, $3, $4 }' "$json_dir/size.dat"
  echo
  echo "| Workers, 1 GiB | \`fwcheck crc\` | Against \`cat\` |"
  echo "|---:|---:|---:|"
  awk '{ printf "| %d | %.4f s | %.2f× |\n", $1, $2, $2 / $3 }' "$json_dir/workers.dat"
  echo
  echo "| Plain image | \`fwseal pack whole\` | \`lz4 -1\` | \`gzip -1\` | Against \`lz4 -1\` | Against \`gzip -1\` |"
  echo "|---:|---:|---:|---:|---:|---:|"
  awk '{ printf "| %d MiB | %.4f s | %.4f s | %.4f s | %.2f× | %.2f× |\n", $1, $2, $3, $4, $2 / $3, $2 / $4 }' "$json_dir/pack.dat"
} > "$results/scaling.md"
cat "$results/scaling.md"
