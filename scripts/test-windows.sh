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
scripts/build-windows.sh --target all --target tolvane_tests

win=$root/build-windows
lin=$root/build
out=$win/renders
mkdir -p "$out"
export WINEPREFIX=$win/wine WINEDEBUG=-all

source scripts/private-display.sh
start_private_display
trap 'kill $private_display_pid 2>/dev/null && wait $private_display_pid 2>/dev/null || true' EXIT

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
# Sample references written on Windows: one relative with backslashes, one with
# a drive letter. Under Wine both load (the drive is Wine's C:); on Linux the
# relative one loads with its separators turned, and the drive path, which
# names nothing here, leaves its zone out.
refs=$out/references
rm -rf "$refs" && mkdir -p "$refs/Lib/Instruments" "$refs/Lib/Samples" "$WINEPREFIX/drive_c/Lib"
cp "$lin/demo/samples/soft_36.wav" "$refs/Lib/Samples/a.wav"
cp "$lin/demo/samples/soft_43.wav" "$WINEPREFIX/drive_c/Lib/b.wav"
cp "$lin/demo/samples/soft_43.wav" "$refs/Lib/Instruments/b.wav"
cat > "$refs/Lib/Instruments/windows.json" <<'JSON'
{ "name": "Windows references",
  "groups": [ { "name": "G", "zones": [
    { "sample": "../Samples/a.wav", "reference": "..\\Samples\\a.wav", "lowKey": 0, "highKey": 63 },
    { "sample": "b.wav", "reference": "C:\\Lib\\b.wav", "lowKey": 64, "highKey": 127 } ] } ] }
JSON
"$lin/tools/kvxtool" build "$refs/Lib/Instruments/windows.json" "$refs/Lib/Instruments/windows.kvx"
(cd "$win" && wine tools/kvxtool.exe info "$refs/Lib/Instruments/windows.kvx" --json 2>/dev/null) | tr -d '\r' > "$refs/windows-info.json"
"$lin/tools/kvxtool" info "$refs/Lib/Instruments/windows.kvx" --json > "$refs/linux-info.json" || true
python3 - "$refs/windows-info.json" "$refs/linux-info.json" <<'PY' || status=1
import json, sys
def zones(path):
    info = json.load(open(path))
    return [(z["reference"], z["path"], z["frameCount"]) for g in info["groups"] for z in g["zones"]]
windows, linux = zones(sys.argv[1]), zones(sys.argv[2])
print("Windows:", windows)
print("Linux:  ", linux)
ok = len(windows) == 2 and all(frames > 0 for _, _, frames in windows)
ok = ok and windows[0][1].endswith("Lib\\Samples\\a.wav") and windows[1][1].lower() == "c:\\lib\\b.wav"
ok = ok and len(linux) >= 1 and linux[0][1].endswith("Lib/Samples/a.wav") and linux[0][2] > 0
ok = ok and all(not (path.lower().startswith("c:") and frames > 0) for _, path, frames in linux)
print("sample references:", "as each system's rule says" if ok else "NOT as expected")
sys.exit(0 if ok else 1)
PY

# The test suite built for Windows, as one program (each test still gets a
# home of its own). Left out because they need Linux modules: the Standalone
# app and the LV2 bundle (Windows builds only the VST3 and VST2 modules).
echo "The test suite under Wine:"
if ! (cd "$win" && timeout 2400 wine tests/tolvane_tests.exe 2>&1) | tr -d '\r' > "$out/tests.log"; then
  status=1
fi
grep -E '^\[  (PASSED|FAILED|SKIPPED) ' "$out/tests.log" || true
[ -f "$win/snapshots/vst3-module-demo-panel-windows.png" ] && echo "screenshot: $win/snapshots/vst3-module-demo-panel-windows.png"

exit $status
