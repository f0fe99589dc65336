#!/usr/bin/env bash
# The engine's render cost as a count of instructions, which a busy machine
# cannot change: 256 voices of the benchmark instrument rendered for 48 blocks
# of 512 frames under valgrind's callgrind, from memory and streamed (offline),
# the instrument's mono twin from memory, and that twin with every voice through
# its low-pass filter (moved by its modulation envelope), counting only the
# render calls. Prints instructions per voice-sample and
# fails when a figure is over its budget (a little above today's figure).
#
#   scripts/voice-cost.sh [BUILD_FOLDER]     (default build/)
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build}"

# Budgets in instructions per voice-sample.
declare -A budget=([memory]=47 [streaming]=49.5 [mono]=38.5 [filtered]=75)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0
for mode in memory streaming mono filtered; do
  out="$work/callgrind.$mode"
  printed=$(valgrind --tool=callgrind --callgrind-out-file="$out" --toggle-collect='renderMeasuredBlocks*' \
              "$build/bench/tolvane_voice_cost" "$mode" 256 48 2>"$work/valgrind.$mode")
  samples=$(sed -n 's/^voice_samples //p' <<<"$printed")
  instructions=$(sed -n 's/^summary: //p' "$out" | head -n 1)
  if [ -z "$samples" ] || [ -z "$instructions" ]; then
    cat "$work/valgrind.$mode"
    echo "voice cost ($mode): the workload did not run"
    exit 1
  fi
  per=$(awk -v i="$instructions" -v s="$samples" 'BEGIN { printf "%.2f", i / s }')
  verdict=$(awk -v p="$per" -v b="${budget[$mode]}" 'BEGIN { print (p <= b) ? "within" : "OVER" }')
  echo "voice cost ($mode): $per instructions per voice-sample ($instructions over $samples), budget ${budget[$mode]}: $verdict"
  [ "$verdict" = within ] || status=1
done
exit $status
