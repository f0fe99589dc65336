#!/usr/bin/env bash
# Installs what is missing, builds, installs the plug-ins for the current user
# (~/.vst3/KLVWin.vst3, ~/.vst/KLVWin.so, ~/.lv2/KLVWin.lv2, ~/.local/bin/KLVWin)
# and renders the demo instrument playing the demo song into demo.wav.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh
scripts/build.sh

artefacts=build/builds/KLVWin_artefacts/Release
mkdir -p ~/.vst3 ~/.vst ~/.lv2 ~/.local/bin

# Each module carries its instrument folder (with the demo instrument) beside it.
rm -rf ~/.vst3/KLVWin.vst3 ~/.lv2/KLVWin.lv2
cp -r "$artefacts/VST3/KLVWin.vst3" ~/.vst3/
cp "$artefacts/VST/KLVWin.so" ~/.vst/
mkdir -p ~/.vst/KLVWin.instruments
cp "$artefacts/VST/KLVWin.instruments/"*.kvx ~/.vst/KLVWin.instruments/
cp -r "$artefacts/LV2/KLVWin.lv2" ~/.lv2/
cp "$artefacts/Standalone/KLVWin" ~/.local/bin/
mkdir -p ~/.local/bin/KLVWin.instruments
cp "$artefacts/Standalone/KLVWin.instruments/"*.kvx ~/.local/bin/KLVWin.instruments/

echo "Installed:"
echo "  VST3        ~/.vst3/KLVWin.vst3"
echo "  VST2        ~/.vst/KLVWin.so"
echo "  LV2         ~/.lv2/KLVWin.lv2"
echo "  Standalone  ~/.local/bin/KLVWin"

echo
build/tools/tolvane-render "build/demo/Tolvane Demo.kvx" build/demo/demo.mid -o demo.wav
