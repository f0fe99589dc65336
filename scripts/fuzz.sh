#!/usr/bin/env bash
# Fuzzes what reads outside input: the .kvx reader, the WAV reader, saved
# plug-in states, player layouts, SoundFont banks and SFZ text (libFuzzer, with AddressSanitizer and UndefinedBehaviorSanitizer).
#
#   scripts/fuzz.sh [SECONDS]      run each target for SECONDS (default 600),
#                                  stopping at the first finding
#   scripts/fuzz.sh --regression   run every file of fuzz/corpus/ once
#   scripts/fuzz.sh --seeds        rewrite the seed corpora with the project's writers
#
# A finding is a crash, a sanitizer report, a leak, one input running over 10 s
# or an allocation over 512 MB. Its input is written to fuzz/findings/; add it
# to fuzz/corpus/TARGET/ once fixed, so the regression run keeps it.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/build-sanitize.sh >/dev/null

targets=(kvx_reader wav_reader plugin_state player_layout soundfont_reader sfz_document)
export ASAN_OPTIONS="detect_leaks=1:halt_on_error=1:abort_on_error=1:detect_stack_use_after_return=0"
export LSAN_OPTIONS="suppressions=$PWD/scripts/lsan.supp"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
export TMPDIR="$scratch"

case "${1:-600}" in
  --seeds)
    build-sanitize/fuzz/make_fuzz_seeds fuzz/corpus
    echo "seeds written to fuzz/corpus/"
    ;;
  --regression)
    for t in "${targets[@]}"; do
      files=(fuzz/corpus/"$t"/*)
      echo "fuzz_$t: ${#files[@]} corpus files"
      build-sanitize/fuzz/fuzz_"$t" -rss_limit_mb=2048 -malloc_limit_mb=512 -timeout=10 "${files[@]}" \
        > "$scratch/$t.log" 2>&1 || { cat "$scratch/$t.log"; echo "fuzz_$t failed on a corpus file"; exit 1; }
    done
    echo "fuzz regression: every corpus file passed"
    ;;
  *)
    seconds="$1"
    mkdir -p fuzz/findings
    for t in "${targets[@]}"; do
      work="$scratch/$t"
      mkdir -p "$work"
      echo "fuzz_$t: $seconds s"
      # Layouts get the markup's words and room for deep and large documents.
      extra=()
      [ "$t" = player_layout ] && extra=(-dict=fuzz/player_layout.dict -max_len=4194304)
      if ! build-sanitize/fuzz/fuzz_"$t" "$work" fuzz/corpus/"$t" "${extra[@]}" -max_total_time="$seconds" \
           -rss_limit_mb=2048 -malloc_limit_mb=512 -timeout=10 -print_final_stats=1 \
           -artifact_prefix=fuzz/findings/"$t"- > "$scratch/$t.log" 2>&1; then
        tail -n 60 "$scratch/$t.log"
        finding=$(ls -t fuzz/findings/"$t"-* 2>/dev/null | head -n 1)
        echo
        echo "fuzz_$t found a problem: $finding"
        echo "reproduce: build-sanitize/fuzz/fuzz_$t $finding"
        exit 1
      fi
      grep -E "^(#[0-9]+.*DONE|stat::number_of_executed_units|stat::peak_rss_mb)" "$scratch/$t.log" || true
      grep -E "cov: [0-9]+" "$scratch/$t.log" | tail -n 1
    done
    ;;
esac
