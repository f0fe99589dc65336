#!/bin/sh
# Installs Tolvane for the current user from this folder:
#   VST3   ~/.vst3/KLVWin.vst3        LV2  ~/.lv2/KLVWin.lv2
#   VST2   ~/.vst/KLVWin.so           programs  ~/.local/bin (KLVWin, kvxtool, tolvane-render)
#   manual pages  ~/.local/share/man/man1
#   instruments   ${XDG_DATA_HOME:-~/.local/share}/tolvane/instruments (the demo instrument),
#                 the folder every format of this installation starts in.
# `./install.sh --uninstall` removes exactly what an earlier run installed.
set -eu

here=$(CDPATH= cd -- "$(dirname -- "$0")" && pwd)
data=${XDG_DATA_HOME:-$HOME/.local/share}
case "$data" in /*) ;; *) data=$HOME/.local/share ;; esac
record=$data/tolvane/installed-files

# Removes the files a record lists, then the folders it lists (deepest first,
# where empty), then the record.
remove_recorded() {
  while IFS= read -r path; do
    if [ -n "$path" ] && { [ -f "$path" ] || [ -L "$path" ]; }; then rm -f -- "$path"; fi
  done < "$1"
  sort -r "$1" | while IFS= read -r path; do
    if [ -n "$path" ] && [ -d "$path" ]; then rmdir -- "$path" 2>/dev/null || true; fi
  done
  rm -f -- "$1"
}

uninstall() {
  [ -f "$record" ] || { echo "Tolvane is not installed for this user (no $record)."; return 0; }
  remove_recorded "$record"
  rmdir -- "$data/tolvane/instruments" "$data/tolvane" 2>/dev/null || true
  echo "Tolvane removed."
}

if [ "${1:-}" = "--uninstall" ]; then
  uninstall
  exit 0
fi
[ $# -eq 0 ] || { echo "usage: install.sh [--uninstall]" >&2; exit 2; }

# An earlier installation goes first, so nothing of it is left over.
uninstall >/dev/null

mkdir -p "$data/tolvane"
tmp_record=$record.new
: > "$tmp_record"
# A run that fails takes back everything it wrote.
trap 'if [ -f "$tmp_record" ]; then remove_recorded "$tmp_record"; echo "install.sh: failed; nothing of it was left" >&2; fi' EXIT

# Copies the tree `from` (inside this folder) to `to`, recording every file
# and the folders made for it.
place() {
  from=$1 to=$2
  (cd "$here/$from" && find . -type d) | sort | while IFS= read -r d; do
    target=$to/${d#./}
    [ "$d" = . ] && target=$to
    if [ ! -d "$target" ]; then
      mkdir -p -- "$target"
      printf '%s\n' "$target" >> "$tmp_record"
    fi
  done
  (cd "$here/$from" && find . -type f) | sort | while IFS= read -r f; do
    cp -p -- "$here/$from/${f#./}" "$to/${f#./}"
    printf '%s\n' "$to/${f#./}" >> "$tmp_record"
  done
}

place vst3 "$HOME/.vst3"
place lv2 "$HOME/.lv2"
place vst "$HOME/.vst"
place bin "$HOME/.local/bin"
place share/man "$HOME/.local/share/man"
place share/tolvane/instruments "$data/tolvane/instruments"
mv -f -- "$tmp_record" "$record"

echo "Tolvane installed for $(id -un):"
echo "  VST3         $HOME/.vst3/KLVWin.vst3"
echo "  LV2          $HOME/.lv2/KLVWin.lv2"
echo "  VST2         $HOME/.vst/KLVWin.so"
echo "  programs     $HOME/.local/bin (KLVWin, kvxtool, tolvane-render)"
echo "  instruments  $data/tolvane/instruments"
echo "Remove it again with: $here/install.sh --uninstall"
