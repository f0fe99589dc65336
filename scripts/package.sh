#!/usr/bin/env bash
# Builds whatever is missing (Linux in build/, Windows in build-windows/) and
# writes the releases into dist/:
#   tolvane_<version>_amd64.deb                 the Debian package
#   Tolvane-<version>-linux-x86_64.tar.gz       the same files for a per-user install (install.sh)
#   Tolvane-<version>-win64-setup.exe           the Windows installer (NSIS)
#   Tolvane-<version>-win64.zip                 the portable Windows modules
#   *-debug-symbols.*                           the debug symbols the shipped binaries were stripped of
# The version comes from VERSION. Archives are reproducible: file times are
# SOURCE_DATE_EPOCH (the last commit's time unless set), names sorted, owners 0.
#
#   scripts/package.sh [--linux-only]
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

linux_only=0
case "${1:-}" in
  --linux-only) linux_only=1 ;;
  "") ;;
  *) echo "usage: scripts/package.sh [--linux-only]" >&2; exit 2 ;;
esac

version=$(head -n 1 VERSION)
[[ "$version" =~ ^[0-9]+\.[0-9]+\.[0-9]+$ ]] || { echo "package: VERSION holds '$version'" >&2; exit 1; }
if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
  SOURCE_DATE_EPOCH=$(git log -1 --format=%ct 2>/dev/null || echo 0)
fi
export SOURCE_DATE_EPOCH
export TZ=UTC LC_ALL=C
umask 022

# What packaging needs beyond the build.
needed=(dpkg-dev binutils zip)
[ $linux_only = 1 ] || needed+=(nsis binutils-mingw-w64-x86-64)
scripts/install-missing.sh "${needed[@]}"

scripts/setup.sh >/dev/null
scripts/build.sh >/dev/null
[ $linux_only = 1 ] || scripts/build-windows.sh >/dev/null

work=$root/build/package
dist=$root/dist
rm -rf "$work"
mkdir -p "$work" "$dist"
# Nothing half-written stays in dist/: each artefact is written under a
# temporary name there and renamed when complete.
partial=()
trap 'rm -rf "$work"; for f in "${partial[@]}"; do rm -f "$f"; done' EXIT
finish() { mv -f "$1" "$2"; }

artefacts=build/builds/KLVWin_artefacts/Release
demo="build/demo/Tolvane Demo.kvx"

# Copies a tree without the instrument folders the build puts beside each
# module (an installation keeps its instruments in one shared folder).
copy_module() {
  mkdir -p "$(dirname "$2")"
  cp -r "$1" "$2"
  find "$2" -depth -name '*.instruments' -exec rm -rf {} +
}

# Strips ELF or PE files in place, keeping their debug information in
# DEBUG_ROOT under the same relative path + .debug, linked by name.
strip_tree() {
  local tree=$1 debug_root=$2 prefix=$3 file rel
  while IFS= read -r -d '' file; do
    case "$(head -c 4 "$file" | tr -d '\0')" in
      $'\x7fELF' | MZ*) ;;
      *) continue ;;
    esac
    rel=${file#"$tree"/}
    mkdir -p "$debug_root/$(dirname "$rel")"
    "${prefix}objcopy" --only-keep-debug "$file" "$debug_root/$rel.debug"
    "${prefix}strip" --strip-unneeded --remove-section=.comment --remove-section=.note "$file"
    (cd "$debug_root/$(dirname "$rel")" && "${prefix}objcopy" --add-gnu-debuglink="$(basename "$rel").debug" "$file")
  done < <(find "$tree" -type f -print0 | sort -z)
}

# Sets every time in a tree to SOURCE_DATE_EPOCH and the modes to what an
# installation expects (programs 755, everything else 644, folders 755).
normalise() {
  find "$1" -type d -exec chmod 755 {} +
  find "$1" -type f -exec chmod 644 {} +
  local exe
  for exe in "${@:2}"; do chmod 755 "$1/$exe"; done
  find "$1" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +
}

reproducible_tar() { # OUT.tar.gz FOLDER (relative to the current folder)
  tar --sort=name --mtime="@$SOURCE_DATE_EPOCH" --owner=0 --group=0 --numeric-owner \
      --pax-option=exthdr.name=%d/PaxHeaders/%f,delete=atime,delete=ctime -cf - "$2" | gzip -9n > "$1"
}

reproducible_zip() { # OUT.zip FOLDER (relative to the current folder)
  rm -f "$1"
  find "$2" -print | sort | zip -q -X -9 -@ "$1"
}

man_page() { # NAME OUT_FOLDER
  mkdir -p "$2"
  sed "s/@VERSION@/$version/" "builds/packaging/man/$1.1" | gzip -9n > "$2/$1.1.gz"
}

echo "Packaging Tolvane $version (SOURCE_DATE_EPOCH=$SOURCE_DATE_EPOCH)"

# ---- Linux: one tree of stripped files, for the .deb and the tarball ----
tree=$work/linux
copy_module "$artefacts/VST3/KLVWin.vst3" "$tree/lib/vst3/KLVWin.vst3"
copy_module "$artefacts/LV2/KLVWin.lv2" "$tree/lib/lv2/KLVWin.lv2"
mkdir -p "$tree/lib/vst" "$tree/bin"
cp "$artefacts/VST/KLVWin.so" "$tree/lib/vst/KLVWin.so"
cp "$artefacts/Standalone/KLVWin" build/tools/kvxtool build/tools/tolvane-render "$tree/bin/"
strip_tree "$tree" "$work/linux-debug/tolvane-$version" ""
for page in KLVWin kvxtool tolvane-render; do man_page "$page" "$tree/share/man/man1"; done
mkdir -p "$tree/share/tolvane/instruments"
cp "$demo" "$tree/share/tolvane/instruments/"

# The Debian package.
deb=$work/deb
mkdir -p "$deb/usr" "$deb/DEBIAN" "$deb/usr/share/doc/tolvane"
cp -r "$tree/lib" "$tree/bin" "$tree/share" "$deb/usr/"
cp builds/packaging/debian/copyright "$deb/usr/share/doc/tolvane/copyright"
changelog_date=$(date -u -d "@$SOURCE_DATE_EPOCH" -R)
sed -e "s/@VERSION@/$version/g" -e "s/@DATE@/$changelog_date/" builds/packaging/debian/changelog.in \
  | gzip -9n > "$deb/usr/share/doc/tolvane/changelog.gz"
normalise "$deb" usr/bin/KLVWin usr/bin/kvxtool usr/bin/tolvane-render

# Dependencies from the libraries the binaries link; JUCE opens the X11
# libraries of the editor itself when a window opens.
shlibs=$work/shlibs
mkdir -p "$shlibs/debian"
printf 'Source: tolvane\n\nPackage: tolvane\nArchitecture: amd64\n' > "$shlibs/debian/control"
mapfile -t elves < <(cd "$deb" && find . -type f \( -name '*.so' -o -path './usr/bin/*' \) | sort)
depends=$(cd "$shlibs" && dpkg-shlibdeps -O "${elves[@]/#/$deb/}" 2>/dev/null | sed -n 's/^shlibs:Depends=//p')
[ -n "$depends" ] || { echo "package: dpkg-shlibdeps found no dependencies" >&2; exit 1; }
depends="$depends, libx11-6, libxext6, libxrandr2, libxinerama1, libxcursor1"
installed_size=$(du -sk --apparent-size "$deb/usr" | cut -f1)
sed -e "s/@VERSION@/$version/" -e "s/@INSTALLED_SIZE@/$installed_size/" -e "s/@DEPENDS@/$depends/" \
  builds/packaging/debian/control.in > "$deb/DEBIAN/control"
(cd "$deb" && find usr -type f -print0 | sort -z | xargs -0 md5sum) > "$deb/DEBIAN/md5sums"
chmod 644 "$deb/DEBIAN/control" "$deb/DEBIAN/md5sums"
touch -d "@$SOURCE_DATE_EPOCH" "$deb/DEBIAN" "$deb/DEBIAN/control" "$deb/DEBIAN/md5sums"
out=$dist/tolvane_${version}_amd64.deb
partial+=("$out.part")
dpkg-deb --root-owner-group -Zxz --build "$deb" "$out.part" >/dev/null
finish "$out.part" "$out"

# The per-user tarball.
name=Tolvane-$version-linux-x86_64
tarred=$work/tar/$name
mkdir -p "$tarred"
cp -r "$tree/lib/vst3" "$tree/lib/lv2" "$tree/lib/vst" "$tree/bin" "$tree/share" "$tarred/"
cp builds/packaging/linux/install.sh LICENSE THIRD-PARTY-NOTICES.md "$tarred/"
normalise "$tarred" install.sh bin/KLVWin bin/kvxtool bin/tolvane-render
out=$dist/$name.tar.gz
partial+=("$out.part")
(cd "$work/tar" && reproducible_tar "$out.part" "$name")
finish "$out.part" "$out"

debug_name=tolvane-$version
normalise "$work/linux-debug"
out=$dist/tolvane-$version-linux-x86_64-debug-symbols.tar.gz
partial+=("$out.part")
(cd "$work/linux-debug" && reproducible_tar "$out.part" "$debug_name")
finish "$out.part" "$out"

# ---- Windows ----
if [ $linux_only = 0 ]; then
  wa=build-windows/builds/KLVWin_artefacts/Release
  wname=Tolvane-$version-win64
  wtree=$work/windows/$wname
  copy_module "$wa/VST3/KLVWin.vst3" "$wtree/KLVWin.vst3"
  cp "$wa/VST/KLVWin.dll" "$wtree/KLVWin.dll"
  strip_tree "$wtree" "$work/windows-debug/$wname-debug-symbols" x86_64-w64-mingw32-
  mkdir -p "$wtree/Instruments"
  cp "$demo" "$wtree/Instruments/"
  # Windows readers get CRLF text.
  sed 's/$/\r/' LICENSE > "$wtree/LICENSE.txt"
  sed 's/$/\r/' THIRD-PARTY-NOTICES.md > "$wtree/THIRD-PARTY-NOTICES.txt"
  sed 's/$/\r/' > "$wtree/README.txt" <<EOF
Tolvane $version for 64-bit Windows, portable modules

KLVWin.vst3   copy into C:\\Program Files\\Common Files\\VST3\\
KLVWin.dll    copy into your VST2 plug-in folder (for example C:\\Program Files\\VSTPlugins\\)
Instruments   copy "Tolvane Demo.kvx" into C:\\ProgramData\\Tolvane\\Instruments\\,
              the folder every format of an installation starts in,
              or pick this folder with "Choose folder..." in the plug-in.

The installer (Tolvane-$version-win64-setup.exe) does all of this and can
be removed again from Windows' list of installed programs.
EOF
  normalise "$work/windows"
  out=$dist/$wname.zip
  partial+=("$out.part")
  (cd "$work/windows" && reproducible_zip "$out.part" "$wname")
  finish "$out.part" "$out"

  normalise "$work/windows-debug"
  out=$dist/$wname-debug-symbols.zip
  partial+=("$out.part")
  (cd "$work/windows-debug" && reproducible_zip "$out.part" "$wname-debug-symbols")
  finish "$out.part" "$out"

  out=$dist/$wname-setup.exe
  partial+=("$out.part")
  makensis -V2 -INPUTCHARSET UTF8 -DVERSION="$version" -DSOURCE="$wtree" -DOUTFILE="$out.part" \
    builds/packaging/windows/installer.nsi
  finish "$out.part" "$out"
fi

echo "Written to dist/:"
(cd "$dist" && for f in *; do printf '  %-52s %10s bytes\n' "$f" "$(stat -c %s "$f")"; done)
