#!/usr/bin/env bash
# Installs what is missing, builds, installs the plug-ins for the current user
# (~/.vst3/KLVWin.vst3, ~/.vst/KLVWin.so, ~/.lv2/KLVWin.lv2, ~/.local/bin/KLVWin,
# the demo instrument in ~/.local/share/tolvane/instruments) and renders the
# demo instrument playing the demo song into demo.wav.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh
scripts/build.sh

artefacts=build/builds/KLVWin_artefacts/Release
instruments=${XDG_DATA_HOME:-$HOME/.local/share}/tolvane/instruments
mkdir -p ~/.vst3 ~/.vst ~/.lv2 ~/.local/bin "$instruments"

# As the releases install: the modules without the instrument folders the
# build keeps beside them, and the demo instrument in the installation's one
# shared folder, where every format starts.
rm -rf ~/.vst3/KLVWin.vst3 ~/.lv2/KLVWin.lv2
cp -r "$artefacts/VST3/KLVWin.vst3" ~/.vst3/
cp -r "$artefacts/LV2/KLVWin.lv2" ~/.lv2/
find ~/.vst3/KLVWin.vst3 ~/.lv2/KLVWin.lv2 -depth -name '*.instruments' -exec rm -rf {} +
cp "$artefacts/VST/KLVWin.so" ~/.vst/
cp "$artefacts/Standalone/KLVWin" ~/.local/bin/
cp "build/demo/Tolvane Demo.kvx" "$instruments/"

echo "Installed:"
echo "  VST3        ~/.vst3/KLVWin.vst3"
echo "  VST2        ~/.vst/KLVWin.so"
echo "  LV2         ~/.lv2/KLVWin.lv2"
echo "  Standalone  ~/.local/bin/KLVWin"
echo "  Instruments $instruments"

echo
build/tools/tolvane-render "build/demo/Tolvane Demo.kvx" build/demo/demo.mid -o demo.wav
