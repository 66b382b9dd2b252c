#!/usr/bin/env bash
# Draws how `fwcheck crc` scales: its time against the image's size, 1 MiB to
# 1 GiB, with `cat img >/dev/null` beside it, and against the number of
# workers (FWTOOLS_THREADS 1 to the number of processors) on the 1 GiB image:
#
#   bench/scaling_chart.sh [BIN_DIR]     (default build/bin; the data generator
#                                         is taken from BIN_DIR/../bench)
#
# Needs hyperfine, gnuplot and python3. The images are made in
# $BENCH_DATA (default ${TMPDIR:-/tmp}/fwtools-bench, shared with compare.sh)
# and made again once the data generator is newer.
# Whole processes, page cache warm, medians of hyperfine runs after 2 warm-up
# runs. Writes bench/results/scaling.svg and the figures beside it in
# bench/results/scaling.md. Not run by CI: timings belong on a quiet machine.
set -euo pipefail

. "$(dirname "$0")/common.sh"
fwcheck="$bin_dir/fwcheck"
need hyperfine gnuplot python3 -- fwcheck

mkdir -p "$data" "$results"
cd "$data"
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

sizes=(1 4 16 64 256 1024)
: > "$json_dir/size.dat"
for mib in "${sizes[@]}"; do
  image=$(image_of "$mib")
  count=$((mib >= 256 ? 15 : 60))
  echo "$mib $(median_of "size-$mib" "$count" "$fwcheck crc $image 0x50 KR38215") \
$(median_of "cat-$mib" "$count" "cat $image")" >> "$json_dir/size.dat"
done

cores=$(nproc)
image=$(image_of 1024)
cat_median=$(median_of cat-workers 15 "cat $image")
: > "$json_dir/workers.dat"
for ((workers = 1; workers <= cores; workers++)); do
  echo "$workers $(FWTOOLS_THREADS=$workers median_of "workers-$workers" 15 "$fwcheck crc $image 0x50 KR38215") \
$cat_median" >> "$json_dir/workers.dat"
done

processor=$(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//')
today=$(date +%F)
load=$(cut -d' ' -f1-3 /proc/loadavg)

gnuplot <<GP
set terminal svg size 1000,420 dynamic font "sans,11"
set output "$results/scaling.svg"
set multiplot layout 1,2 title "fwcheck crc, medians of whole processes, page cache warm: $today, $processor ($cores cores, load average $load)"
set grid
set key top left
set ylabel "seconds"
set logscale xy 2
set xlabel "image size (MiB)"
set title "Time against the image's size"
set format y "%g"
plot "$json_dir/size.dat" using 1:2 with linespoints title "fwcheck crc", \
     "" using 1:3 with linespoints title "cat img >/dev/null"
unset logscale
set logscale y 2
set xlabel "workers (FWTOOLS_THREADS)"
set title "Time against the workers, 1 GiB image"
set xrange [0.5:$cores + 0.5]
set xtics 1
plot "$json_dir/workers.dat" using 1:2 with linespoints title "fwcheck crc", \
     "" using 1:3 with lines dashtype 2 title "cat img >/dev/null"
unset multiplot
GP

{
  echo "Measured $today on $processor ($cores cores), load average $load, by \`bench/scaling_chart.sh\`:"
  echo "whole processes, page cache warm, medians (60 runs up to 64 MiB, 15 above)."
  echo
  echo "| Image | \`fwcheck crc\` | \`cat img >/dev/null\` | Ratio |"
  echo "|---:|---:|---:|---:|"
  awk '{ printf "| %d MiB | %.4f s | %.4f s | %.2f× |\n", $1, $2, $3, $2 / $3 }' "$json_dir/size.dat"
  echo
  echo "| Workers, 1 GiB | \`fwcheck crc\` | Against \`cat\` |"
  echo "|---:|---:|---:|"
  awk '{ printf "| %d | %.4f s | %.2f× |\n", $1, $2, $2 / $3 }' "$json_dir/workers.dat"
} > "$results/scaling.md"
cat "$results/scaling.md"
