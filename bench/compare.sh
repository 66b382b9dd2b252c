#!/usr/bin/env bash
# Times the four programs on data of their real size against common tools
# that do the least the same job needs, and writes the table and a chart:
#
#   bench/compare.sh [BIN_DIR]        (default build/bin; the data generator is
#                                      taken from BIN_DIR/../bench)
#
# Needs hyperfine, gnuplot, python3, gzip, lz4, grep, GNU time (/usr/bin/time),
# srec_cat (Debian: srecord) as fwseal's peer and, with objcopy, as the
# converters that a check of a HEX file takes without fwcheck's own reader.
# The data (about 4 GB) is made in $BENCH_DATA (default
# ${TMPDIR:-/tmp}/fwtools-bench) and reused by later runs until the data
# generator is built again (a changed encoder makes other streams). Every row
# is timed in one run of this script: 10 timed runs after 2 warm-up runs, page cache
# warm; the table shows medians, the slowest run over the fastest, and the
# peak resident memory of the project's program (one more run under
# /usr/bin/time). Results go to bench/results/results.md and results.png.
set -euo pipefail

runs=${BENCH_RUNS:-10}  # fewer only to try the script out
. "$(dirname "$0")/common.sh"
need hyperfine gnuplot python3 gzip lz4 /usr/bin/time srec_cat objcopy -- fwcheck libsurvey markarc fwseal

mkdir -p "$data" "$results"
cd "$data"
load_start=$(cut -d' ' -f1 /proc/loadavg)

make_once crc.bin "$gen" fwcheck-image crc.bin 1024 crc
make_once seal.bin "$gen" fwcheck-image seal.bin 256 crc
make_once sum.bin "$gen" fwcheck-image sum.bin 1024 sum
make_once crc-1m.bin "$gen" fwcheck-image crc-1m.bin 1 crc
# A 64 MiB image as the build hands it to the programmer: Intel HEX at a
# flash address, 32 data bytes a record, written by srec_cat.
make_once crc-64m.bin "$gen" fwcheck-image crc-64m.bin 64 crc
make_once crc-64m.hex srec_cat crc-64m.bin -binary -offset 0x08000000 -o crc-64m.hex -intel -obs=32
make_once survey-plain.bin "$gen" survey-plain survey-plain.bin 256
make_once survey-1m.bin "$gen" survey-plain survey-1m.bin 1
make_once survey-compressed.bin "$gen" survey-compressed survey-compressed.bin 256
# The same image as another encoder may write it: references up to 16 MiB back.
make_once survey-far.bin "$gen" survey-far survey-far.bin 256
make_once survey-plain.bin.gz sh -c 'gzip -c survey-plain.bin > survey-plain.bin.gz'
# The image that survey-compressed.bin holds, compressed by lz4's fastest level.
make_once survey-plain.bin.lz4 lz4 -1 -q survey-plain.bin survey-plain.bin.lz4
# 40 groups of 50 folders: 2,000 folders of 10 files, one archive in each.
make_once tree.pristine "$gen" archive-tree tree.pristine 40 50 10
make_once flat.pristine "$gen" archive-folder flat.pristine 10000
printf '7\ny\n' > answers.txt
restore_tree='rm -rf tree && cp -a tree.pristine tree'
restore_flat='rm -rf flat && cp -a flat.pristine flat'
# The 256 MiB image unsealed again before each seal: its CRC field (0x50 + 28)
# zeroed, so that every run writes and flushes a seal.
unseal="printf '\\0\\0\\0\\0' | dd of=seal.bin bs=1 seek=108 conv=notrunc status=none"
eval "$restore_tree"
eval "$restore_flat"

json_dir=$(mktemp -d)
trap 'rm -rf "$json_dir"' EXIT

# time_command NAME PREPARE COMMAND [RUNS]: hyperfine, results in NAME.json. A
# plain command runs without a shell (its output goes to /dev/null); one with
# a pipe or a redirection runs through the shell, whose own start hyperfine
# measures and takes off; one that names the shell itself (sh -c '...') runs
# as written, the shell's start counted.
time_command() {
  local name=$1 prepare=$2 command=$3 count=${4:-$runs}
  local args=(--warmup 2 --runs "$count" --export-json "$json_dir/$name.json" --style basic)
  [[ -n "$prepare" ]] && args+=(--prepare "$prepare")
  [[ "$command" == *[\<\>\|]* && "$command" != "sh -c "* ]] || args+=(-N)
  hyperfine "${args[@]}" "$command" >&2
}

# peak_kib PREPARE COMMAND: the largest resident set of one run, in KiB.
peak_kib() {
  local prepare=$1 command=$2
  [[ -n "$prepare" ]] && eval "$prepare"
  /usr/bin/time -f '%M' -o "$json_dir/peak" bash -c "exec $command" >/dev/null 2>&1 || true
  cat "$json_dir/peak"
}

rows=()
# row KEY LABEL PROJECT_COMMAND PREPARE PEER_LABEL PEER_COMMAND TARGET [RUNS]
# PREPARE runs before every run of the project's program (markarc changes its
# tree), and once before the peer's runs, which only read. RUNS (default
# $runs) for rows of a few milliseconds, whose medians need more runs.
row() {
  local key=$1 label=$2 project=$3 prepare=$4 peer_label=$5 peer=$6 target=$7 count=${8:-$runs}
  time_command "$key.project" "$prepare" "$project" "$count"
  eval "$prepare"
  time_command "$key.peer" '' "$peer" "$count"
  local peak
  peak=$(peak_kib "$prepare" "$project")
  rows+=("$key"$'\t'"$label"$'\t'"$peer_label"$'\t'"$peak"$'\t'"$target")
}

fwcheck="$bin_dir/fwcheck"
libsurvey="$bin_dir/libsurvey"
markarc="$bin_dir/markarc"

# fwcheck and libsurvey read a large image on as many threads as there are
# processors (FWTOOLS_THREADS caps them), fwseal packs one on up to eight;
# cat, grep, gzip and lz4 work on one.
row fwcheck-crc '`fwcheck crc` 1 GiB' "$fwcheck crc crc.bin 0x50 KR38215" '' \
  '`cat img >/dev/null`' 'cat crc.bin' '≤ 0.5× peer, spread ≤ 1.5, ≤ 16 MiB'
row fwcheck-sum '`fwcheck sum` 1 GiB' "$fwcheck sum sum.bin 0x50 KR38215" '' \
  '`cat img >/dev/null`' 'cat sum.bin' '≤ 0.5× peer, spread ≤ 1.5, ≤ 16 MiB'
row survey-plain '`libsurvey` plain 256 MiB' "$libsurvey survey-plain.bin" '' \
  '`grep -c -a -F version_info_begin`' 'grep -c -a -F version_info_begin survey-plain.bin' '≤ 0.35× peer'
row survey-compressed '`libsurvey` compressed 256 MiB' "$libsurvey survey-compressed.bin" '' \
  '`gzip -dc | grep -c`' 'gzip -dc survey-plain.bin.gz | grep -c -a -F version_info_begin >/dev/null' '≤ 0.3× peer'
# The same image, against the fastest common decompressor alone, which
# neither searches nor checks what it expands.
row survey-compressed-lz4 '`libsurvey` compressed 256 MiB' "$libsurvey survey-compressed.bin" '' \
  '`lz4 -dc img.lz4 >/dev/null` (`lz4 -1`)' 'lz4 -dc survey-plain.bin.lz4' '≤ 0.5× peer'
row survey-far-lz4 '`libsurvey` compressed 256 MiB, references up to 16 MiB back' "$libsurvey survey-far.bin" '' \
  '`lz4 -dc img.lz4 >/dev/null` (`lz4 -1`)' 'lz4 -dc survey-plain.bin.lz4' '≤ 0.5× peer'
# The HEX file checked as it is, against converting it to a raw image first
# and checking that, by objcopy and by srec_cat. The peak is fwcheck's alone,
# against the flat image of 64 MiB.
row fwcheck-hex '`fwcheck crc` 64 MiB as Intel HEX' "$fwcheck crc crc-64m.hex 0x50 KR38215" '' \
  '`objcopy -I ihex -O binary`, then `fwcheck crc`' \
  "sh -c 'objcopy -I ihex -O binary crc-64m.hex objcopy.bin && $fwcheck crc objcopy.bin 0x50 KR38215 >/dev/null'" \
  '≤ 0.5× peer, ≤ 1.2× the image (76.8 MiB)'
row fwcheck-hex-srec-cat '`fwcheck crc` 64 MiB as Intel HEX' "$fwcheck crc crc-64m.hex 0x50 KR38215" '' \
  '`srec_cat -intel … -binary`, then `fwcheck crc`' \
  "sh -c 'srec_cat crc-64m.hex -intel -offset -0x08000000 -o srec_cat.bin -binary && $fwcheck crc srec_cat.bin 0x50 KR38215 >/dev/null'" \
  '≤ 0.05× peer'
rm -f objcopy.bin srec_cat.bin
# A small image, where the start of a process costs as much as the work: both
# sides run through the shell, as a build script runs them.
short_runs=$((runs * 10))
row fwcheck-1m '`fwcheck crc` 1 MiB, through `sh -c`' "sh -c '$fwcheck crc crc-1m.bin 0x50 KR38215 >/dev/null'" '' \
  '`cat img >/dev/null`, through `sh -c`' "sh -c 'cat crc-1m.bin >/dev/null'" '≤ 1.2× peer' "$short_runs"
row survey-1m '`libsurvey` plain 1 MiB, through `sh -c`' "sh -c '$libsurvey survey-1m.bin >/dev/null'" '' \
  '`grep -c -a -F version_info_begin`, through `sh -c`' \
  "sh -c 'grep -c -a -F version_info_begin survey-1m.bin >/dev/null'" '≤ 1.2× peer' "$short_runs"
# The walk alone: -n reads the tree and writes nothing.
row markarc-list '`markarc -n` 2k folders, 20k files, 2k archives' "$markarc -n tree" '' \
  "\`grep -rl --include='*.a' -F ,REV\`" "grep -rl --include='*.a' -F ,REV tree" '≤ 1.0× peer'
# srec_cat appends its CRC-32 behind the image: the one place where the
# address holds no data. It reads and writes the image through its records.
row fwseal-crc '`fwseal crc` 256 MiB, in place' "$bin_dir/fwseal crc seal.bin 0x50" "$unseal" \
  '`srec_cat -crc32-l-e`' "srec_cat seal.bin -binary -crc32-l-e $((256 << 20)) -o srec.bin -binary" '≤ 0.1× peer'
row fwseal-pack-gzip '`fwseal pack whole` 256 MiB' "$bin_dir/fwseal pack whole survey-plain.bin packed.bin" '' \
  '`gzip -1`' 'gzip -1 -c survey-plain.bin > packed.gz' '≤ 0.3× peer'
row fwseal-pack-lz4 '`fwseal pack whole` 256 MiB' "$bin_dir/fwseal pack whole survey-plain.bin packed.bin" '' \
  '`lz4 -1`' 'lz4 -1 -q -f survey-plain.bin packed.lz4' '≤ 1.0× peer, ≤ image + 64 MiB'
rm -f srec.bin
# What the three compressors make of the image, for the ratios.
printf '%s\t%s\n' "\`fwseal pack whole\`" "$(stat -c %s packed.bin)" "\`gzip -1\`" "$(stat -c %s packed.gz)" \
  "\`lz4 -1\`" "$(stat -c %s packed.lz4)" > "$json_dir/sizes"
printf '%s\n' "$(stat -c %s survey-plain.bin)" > "$json_dir/plain_size"

row markarc-tree '`markarc` 2k folders, 20k files, 2k archives' "$markarc tree <answers.txt >/dev/null" \
  "$restore_tree" "\`grep -rl --include='*.a' -F ,REV\`" "grep -rl --include='*.a' -F ,REV tree" ''
row markarc-flat '`markarc` 10,000 archives in one folder' "$markarc flat <answers.txt >/dev/null" \
  "$restore_flat" "\`grep -rl --include='*.a' -F ,REV\`" "grep -rl --include='*.a' -F ,REV flat" '≤ 1 s'

processor=$(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//')
cores=$(nproc)
printf '%s\n' "${rows[@]}" > "$json_dir/rows"
# The machine may be shared: its load from the start to the end goes beside the figures.
load="load average $load_start at the start, $(cut -d' ' -f1 /proc/loadavg) at the end"
python3 - "$json_dir" "$results" "$processor" "$cores" "$runs" "$load" <<'PY'
import datetime, json, os, sys

json_dir, results, processor, cores, runs, load_text = sys.argv[1:7]
with open(os.path.join(json_dir, "rows")) as f:
    rows = [line.split("\t") for line in f.read().splitlines() if line]

def load(name):
    with open(os.path.join(json_dir, name + ".json")) as f:
        r = json.load(f)["results"][0]
    return r["median"], max(r["times"]) / min(r["times"])

today = datetime.date.today().isoformat()
lines = [
    f"Measured {today} on {processor} ({cores} cores), whole process, page cache warm: "
    f"medians of {runs} runs after 2 warm-up runs, by `bench/compare.sh`; {load_text}.",
    "",
    "| What | Median | Slowest / fastest | Peak memory | Peer | Peer median | Peer slowest / fastest | Time / peer | Target |",
    "|---|---:|---:|---:|---|---:|---:|---:|---|",
]
chart = []
def cell(text):
    return text.replace("|", "\\|")

for key, label, peer_label, peak_kib, target in rows:
    median, spread = load(key + ".project")
    peer_median, peer_spread = load(key + ".peer")
    peak = f"{int(peak_kib) / 1024:.1f} MiB" if peak_kib.strip().isdigit() else "?"
    lines.append(
        f"| {cell(label)} | {median:.3f} s | {spread:.2f} | {peak} | {cell(peer_label)} | {peer_median:.3f} s "
        f"| {peer_spread:.2f} | {median / peer_median:.2f}× | {target} |"
    )
    chart.append((key, median, peer_median))

sizes_path = os.path.join(json_dir, "sizes")
if os.path.exists(sizes_path):
    with open(os.path.join(json_dir, "plain_size")) as f:
        plain = int(f.read())
    lines += ["", f"What each compressor makes of the plain {plain >> 20} MiB image:", "",
              "| Compressor | Bytes | Of the image |", "|---|---:|---:|"]
    with open(sizes_path) as f:
        for line in f.read().splitlines():
            label, size = line.split("\t")
            lines.append(f"| {label} | {int(size):,} | {int(size) / plain:.1%} |")

with open(os.path.join(results, "results.md"), "w") as f:
    f.write("\n".join(lines) + "\n")
with open(os.path.join(json_dir, "chart.dat"), "w") as f:
    for key, median, peer_median in chart:
        f.write(f"{key} {median:.4f} {peer_median:.4f}\n")
with open(os.path.join(json_dir, "title"), "w") as f:
    f.write(f"Median wall time, {today}, {processor}")
PY

gnuplot <<GP
set terminal pngcairo size 1000,520 font ",10"
set output "$results/results.png"
set title "$(cat "$json_dir/title")"
set ylabel "seconds (logarithmic)"
set logscale y
set style data histograms
set style histogram clustered gap 1
set style fill solid 0.8 border -1
set boxwidth 0.9
set grid ytics
set key top left
set xtics rotate by -20
plot "$json_dir/chart.dat" using 2:xtic(1) title "this project", "" using 3 title "peer"
GP

cat "$results/results.md"
