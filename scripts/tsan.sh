#!/usr/bin/env bash
# The thread run: builds the test program with ThreadSanitizer (build-tsan/)
# and runs the tests that drive the load thread, the stream worker, the audio
# thread and the editor against each other. Every report is fatal, apart from
# the designed races listed (and explained) in scripts/tsan.supp.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh
scripts/build-tsan.sh

export TSAN_OPTIONS="halt_on_error=1 exitcode=66 second_deadlock_stack=1 suppressions=$PWD/scripts/tsan.supp"
ctest --test-dir build-tsan --output-on-failure --timeout 600 \
  -R 'Streaming|InstrumentLibrary|PluginState|HostParameters|EditorBindings|InstrumentFile\.ASampleRate|EngineServices|NoteHandling\.NoteAges|VoiceRendering\.Streaming|EditorWindow|EditorLoading|EditorHostNotes'
