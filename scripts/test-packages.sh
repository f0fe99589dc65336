#!/usr/bin/env bash
# Builds the releases (scripts/package.sh) and tries each the way a user meets it:
#   - lintian on the .deb (no errors allowed);
#   - the .deb installed with apt, the demo rendered through the installed VST3
#     with tolvane-render, lv2ls listing the installed LV2 plug-in, then the
#     package purged and every file it installed checked gone;
#   - the Windows installer run silently under Wine in a prefix of its own, the
#     demo rendered through the installed KLVWin.vst3, then the uninstaller run
#     silently and everything it installed checked gone;
#   - the renders compared with the build's own Linux render of the demo song.
# The Windows programs run on an Xvfb display of their own (scripts/private-display.sh).
# Installs system-wide (apt): meant for CI machines and release builds.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
needed=(lintian lilv-utils wine wine64 xvfb)
scripts/install-missing.sh "${needed[@]}"

bash scripts/package.sh
version=$(head -n 1 VERSION)
deb=$root/dist/tolvane_${version}_amd64.deb
setup=$root/dist/Tolvane-$version-win64-setup.exe

work=$(mktemp -d)
private_display_pid=
trap 'rm -rf "$work"; [ -z "$private_display_pid" ] || { kill "$private_display_pid" && wait "$private_display_pid"; } 2>/dev/null || true' EXIT
status=0
fail() { echo "packages: $*"; status=1; }

song=build/demo/demo.mid
# The reference: the build's own VST3 module, unstripped, in a home of its own.
HOME=$work/home-ref XDG_DATA_HOME=$work/home-ref/share XDG_CONFIG_HOME=$work/home-ref/config \
  build/tools/tolvane-render --plugin build/builds/KLVWin_artefacts/Release/VST3/KLVWin.vst3 \
  "build/demo/Tolvane Demo.kvx" "$song" -o "$work/reference.wav" >/dev/null

# ---- lintian ----
echo "== lintian"
lintian --fail-on error --tag-display-limit 0 "$deb" | tee "$work/lintian.txt" || fail "lintian reports errors"
echo "lintian: $(grep -c '^E:' "$work/lintian.txt" || true) errors, $(grep -c '^W:' "$work/lintian.txt" || true) warnings"

# ---- the Debian package ----
echo "== apt install"
if dpkg-query -W -f='${Status}' tolvane 2>/dev/null | grep -q "install ok installed"; then
  fail "a tolvane package is installed already; not touching it"
else
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get install -y -qq "$deb" > "$work/apt-install.log" 2>&1 || { cat "$work/apt-install.log"; fail "apt could not install the package"; }
  dpkg -L tolvane | sort > "$work/installed.txt"
  echo "installed $(wc -l < "$work/installed.txt") paths"

  home=$work/home-deb
  mkdir -p "$home"
  if HOME=$home XDG_DATA_HOME=$home/share XDG_CONFIG_HOME=$home/config \
       tolvane-render --plugin /usr/lib/vst3/KLVWin.vst3 "/usr/share/tolvane/instruments/Tolvane Demo.kvx" "$song" \
       -o "$work/installed-vst3.wav"; then
    python3 scripts/compare_renders.py "$work/reference.wav" "$work/installed-vst3.wav" || fail "the installed VST3 plays differently"
  else
    fail "tolvane-render could not render through the installed VST3"
  fi
  lv2ls | grep -qx "https://tolvane.example.org/plugins/KLVWin" && echo "lv2ls lists https://tolvane.example.org/plugins/KLVWin" \
    || fail "lv2ls does not list the installed LV2 plug-in"
  for page in KLVWin kvxtool tolvane-render; do
    man -w "$page" >/dev/null 2>&1 || fail "no manual page for $page"
  done

  echo "== apt purge"
  $SUDO apt-get purge -y -qq tolvane > "$work/apt-purge.log" 2>&1 || { cat "$work/apt-purge.log"; fail "apt could not remove the package"; }
  left=0
  while IFS= read -r path; do
    # Folders the system shares (/usr/lib, /usr/share/man ...) stay; the package's own go.
    if [ -e "$path" ] && { [ ! -d "$path" ] || [[ "$path" == */tolvane* || "$path" == */KLVWin* ]]; }; then
      echo "  left behind: $path"
      left=1
    fi
  done < "$work/installed.txt"
  [ $left = 0 ] && echo "nothing left behind" || fail "the package left files behind"
fi

# ---- the Windows installer ----
echo "== Windows installer under Wine"
export WINEPREFIX=$work/wine WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
source scripts/private-display.sh
start_private_display
wineboot -i > /dev/null 2>&1 || true
wineserver -w
drive=$WINEPREFIX/drive_c
if ! wine "$setup" /S > "$work/setup.log" 2>&1; then
  fail "the installer failed"
fi
wineserver -w
installed_win=(
  "Program Files/Common Files/VST3/KLVWin.vst3/Contents/x86_64-win/KLVWin.vst3"
  "Program Files/VSTPlugins/KLVWin.dll"
  "ProgramData/Tolvane/Instruments/Tolvane Demo.kvx"
  "Program Files/Tolvane/Uninstall.exe"
)
for path in "${installed_win[@]}"; do
  [ -f "$drive/$path" ] || fail "the installer did not write C:/$path"
done
wine reg query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Tolvane' /v DisplayVersion 2>/dev/null \
  | tr -d '\r' | grep -q "$version" || fail "the uninstaller is not registered with version $version"

if (cd build-windows && wine tools/tolvane-render.exe --plugin 'C:\Program Files\Common Files\VST3\KLVWin.vst3' \
      'C:\ProgramData\Tolvane\Instruments\Tolvane Demo.kvx' "../$song" -o "$work/installed-win-vst3.wav") | tr -d '\r'; then
  python3 scripts/compare_renders.py "$work/reference.wav" "$work/installed-win-vst3.wav" || fail "the installed KLVWin.vst3 plays differently"
else
  fail "tolvane-render.exe could not render through the installed KLVWin.vst3"
fi

wine "$drive/Program Files/Tolvane/Uninstall.exe" /S > "$work/uninstall.log" 2>&1 || fail "the uninstaller failed"
wineserver -w
# The uninstaller runs from a copy of itself; give it time to finish.
for _ in $(seq 1 30); do
  [ -e "$drive/Program Files/Tolvane" ] || break
  sleep 1
done
wineserver -w
for path in "${installed_win[@]}" "Program Files/Common Files/VST3/KLVWin.vst3" "Program Files/VSTPlugins" \
            "ProgramData/Tolvane" "Program Files/Tolvane"; do
  [ ! -e "$drive/$path" ] || fail "the uninstaller left C:/$path"
done
if wine reg query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Tolvane' > /dev/null 2>&1; then
  fail "the uninstaller left its registry entry"
fi
[ $status = 0 ] && echo "Windows: installed, rendered, uninstalled, nothing left behind"

exit $status
