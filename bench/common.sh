# Sourced by the bench scripts, after `set -euo pipefail`: the programs in
# BIN_DIR (the script's first argument, default build/bin), the data
# generator built beside them, and the data folder that the scripts share.
here=$(cd "$(dirname "$0")" && pwd)
bin_dir=$(cd "${1:-build/bin}" && pwd)
gen="$bin_dir/../bench/make_bench_data"
data=${BENCH_DATA:-${TMPDIR:-/tmp}/fwtools-bench}
results="$here/results"
script=$(basename "$0")

need() {  # need TOOL... [-- PROGRAM...]: ends the script when a tool, or a program of BIN_DIR, is missing
  local name programs=0
  for name in "$@"; do
    if [[ $name == -- ]]; then
      programs=1
    elif ((programs)); then
      [[ -x "$bin_dir/$name" ]] || { echo "$script: no $bin_dir/$name" >&2; exit 2; }
    else
      command -v "$name" >/dev/null || { echo "$script: $name is needed" >&2; exit 2; }
    fi
  done
  [[ -x "$gen" ]] || { echo "$script: no $gen (configure with Google Benchmark installed)" >&2; exit 2; }
}

# make_once FILE COMMAND...: runs the command when FILE is missing or older
# than the generator, whose changes (a new encoder) change the data too.
make_once() {
  local file=$1
  shift
  [[ -e "$file" && ! "$gen" -nt "$file" ]] && return
  echo "making $file" >&2
  rm -rf "$file"
  "$@"
}
