#!/usr/bin/env bash
# Installs what is missing, builds, and runs the whole test suite.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh
scripts/build.sh
ctest --test-dir build --output-on-failure --timeout 600

# The render cost as a count of instructions (callgrind): fails over budget.
bash scripts/voice-cost.sh build

# The SoundFont importer against FluidSynth, on the General MIDI bank the
# setup installs: 96.1 % of the melodic notes agree on pitch and level today
# (the rest are mostly layers detuned against each other, whose beating moves
# the measured pitch). The run guards the melodic share at 95 %.
bank=/usr/share/sounds/sf2/TimGM6mb.sf2
if [ -f "$bank" ] && command -v fluidsynth >/dev/null; then
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  /usr/bin/python3 scripts/compare_fluidsynth.py "$bank" build/tools/kvxtool build/tools/tolvane-render "$work" --require 95
fi
