#!/bin/sh
# Runs the examples of the documents as a user types them: every fenced block
# whose info string is "sh example", document after document and in order,
# each by `dash -e` in the folder that the demo leaves, with the built
# programs first on PATH; so an example may use the files that an earlier one
# made. A block
# fails when dash ends with a status other than 0. Where the next fenced
# block is "text output", it is what the example prints (standard output and
# standard error together, carriage returns dropped), and must be exactly that.
#
#   run_doc_examples.sh DASH TOOLS_DIR WORK_DIR DOCUMENT...
#
# The folder is the demo's as it leaves it, which holds what the examples
# take as the user's own: firmware.bin, the sample firmware's CRC-sealed
# image, firmware.elf, the linked ELF file it came from, and sdk/, the
# sample SDK's static libraries, not yet stamped.
set -eu

dash="$1"
tools="$(cd "$2" && pwd)"
work="$3"
shift 3
here="$(cd "$(dirname "$0")" && pwd)"
sample="$here/../../sample"

rm -rf "$work"
mkdir -p "$work"
if ! bash "$sample/demo.sh" "$tools" "$work/demo" >"$work/demo.log" 2>&1; then
  cat "$work/demo.log"
  echo "run_doc_examples.sh: the sample firmware could not be built" >&2
  exit 1
fi

# Splits DOCUMENT into DIR/NN.sh for each example and DIR/NN.expected for
# the output block that follows it.
split_examples() {
  awk -v dir="$2" '
    /^```/ {
      if (open) { open = 0; if (file != "") close(file); file = ""; next }
      open = 1
      info = substr($0, 4)
      file = ""
      if (info == "sh example") { n++; file = sprintf("%s/%02d.sh", dir, n) }
      else if (info == "text output" && n > 0 && last == "example") { file = sprintf("%s/%02d.expected", dir, n) }
      last = (info == "sh example") ? "example" : "other"
      if (file != "") printf "" > file
      next
    }
    open && file != "" { print > file }
  ' "$1"
}

run="$work/demo"

failures=0
examples=0
for document in "$@"; do
  blocks="$work/blocks/$(basename "$document" .md)"
  mkdir -p "$blocks"
  split_examples "$document" "$blocks"
  for block in "$blocks"/*.sh; do
    [ -e "$block" ] || { echo "$document: no \"sh example\" block"; failures=$((failures + 1)); continue; }
    examples=$((examples + 1))
    actual="${block%.sh}.actual"
    if ! (cd "$run" && PATH="$tools:$PATH" LC_ALL=C "$dash" -e "$block") >"$actual" 2>&1; then
      printf '%s: example %s failed:\n' "$document" "$(basename "$block" .sh)"
      cat "$block" "$actual"
      failures=$((failures + 1))
      continue
    fi
    expected="${block%.sh}.expected"
    if [ -f "$expected" ]; then
      tr -d '\r' <"$actual" >"$actual.lf"
      if ! diff -u "$expected" "$actual.lf"; then
        printf '%s: example %s printed other text than its output block (above)\n' \
          "$document" "$(basename "$block" .sh)"
        failures=$((failures + 1))
      fi
    fi
  done
done
echo "$examples examples run, $failures failed"
[ "$failures" -eq 0 ]
