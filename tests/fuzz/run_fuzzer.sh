#!/usr/bin/env bash
# One fuzzing campaign: HARNESS from the seeds in SEEDS for SECONDS, new
# inputs kept in WORK/corpus and anything it finds in WORK/ as crash-*,
# leak-*, timeout-* or oom-*. Fails when the harness reports a finding.
#
#   run_fuzzer.sh HARNESS SEEDS WORK SECONDS RSS_LIMIT_MB
set -euo pipefail
harness="$1" seeds="$2" work="$3" seconds="$4" rss="$5"

rm -rf "$work"
mkdir -p "$work/corpus"
status=0
"$harness" -max_total_time="$seconds" -timeout=60 -rss_limit_mb="$rss" \
  -artifact_prefix="$work/" -print_final_stats=1 "$work/corpus" "$seeds" || status=$?
for finding in "$work"/crash-* "$work"/leak-* "$work"/timeout-* "$work"/oom-*; do
  [ -e "$finding" ] || continue
  echo "finding: $finding"
  status=1
done
exit "$status"
