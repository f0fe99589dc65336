#!/usr/bin/env bash
# The Windows modules under Wine: builds them (scripts/build-windows.sh) and the
# Linux ones (scripts/build.sh), then renders the demo song through the
# engine, the VST2 KLVWin.dll and the VST3 KLVWin.vst3 with tolvane-render.exe
# under Wine (on an Xvfb of its own: the plug-in's message thread needs a
# window station), and compares each with the Linux render of the same kind.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

scripts/build.sh
scripts/build-windows.sh

win=$root/build-windows
lin=$root/build
out=$win/renders
mkdir -p "$out"
export WINEPREFIX=$win/wine WINEDEBUG=-all

display=$((300 + RANDOM % 300))
Xvfb ":$display" -nolisten tcp -noreset -screen 0 1280x800x24 >/dev/null 2>&1 &
xvfb=$!
trap 'kill $xvfb 2>/dev/null || true' EXIT
export DISPLAY=":$display"
sleep 1

song=demo/demo.mid
instrument="demo/Tolvane Demo.kvx"
vst3=builds/KLVWin_artefacts/Release/VST3/KLVWin.vst3
status=0
for kind in engine vst2 vst3; do
  case $kind in
    engine) plugin_win=(); plugin_lin=() ;;
    vst2) plugin_win=(--plugin builds/KLVWin_artefacts/Release/VST/KLVWin.dll)
          plugin_lin=(--plugin builds/KLVWin_artefacts/Release/VST/KLVWin.so) ;;
    vst3) plugin_win=(--plugin "$vst3"); plugin_lin=(--plugin "$vst3") ;;
  esac
  (cd "$lin" && tools/tolvane-render "${plugin_lin[@]}" "$instrument" "$song" -o "$out/linux-$kind.wav" 2>/dev/null)
  (cd "$win" && wine tools/tolvane-render.exe "${plugin_win[@]}" "$instrument" "$song" -o "$out/windows-$kind.wav" 2>/dev/null) | tr -d '\r'
  python3 scripts/compare_renders.py "$out/linux-$kind.wav" "$out/windows-$kind.wav" || status=1
done
exit $status
