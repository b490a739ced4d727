# Checks the two desktop entries of an installed or unpacked package; sourced by
# check-deb and check-installed.
#   check_entries ROOT FILES   ROOT: where the package's files are ("" for the system);
#                              FILES: the package's file list, one absolute path a line

fail() { echo "FAIL: $*" >&2; exit 1; }

# The value of KEY in the [Desktop Entry] group.
entry_value() {  # file key
  awk -v key="$2" '/^\[/ { group = $0 } group == "[Desktop Entry]" && index($0, key "=") == 1 {
    print substr($0, length(key) + 2); exit }' "$1"
}

check_entries() {
  local root=$1 files=$2 program data entry exec path icon
  program=$(grep -E '/bin/brevalink$' <<<"$files") || fail "the package holds no bin/brevalink"
  data=$(grep -E '/brevalink\.conf$' <<<"$files") || fail "the package holds no brevalink.conf"
  data=$(dirname "$data")
  [ -x "$root$program" ] || fail "$root$program is not an executable"
  [ -f "$root$data/images/logo.png" ] || fail "no images/ in the data folder $data"
  compgen -G "$root$data/map-data/*.map" >/dev/null || fail "no map-data/*.map in the data folder $data"
  local menu autostart
  menu=$(grep -E '/share/applications/brevalink\.desktop$' <<<"$files") || fail "no application entry"
  autostart=$(grep -E '/xdg/autostart/brevalink\.desktop$' <<<"$files") || fail "no autostart entry"
  for entry in "$menu" "$autostart"; do
    desktop-file-validate "$root$entry" || fail "$entry does not validate"
    exec=$(entry_value "$root$entry" Exec)
    path=$(entry_value "$root$entry" Path)
    icon=$(entry_value "$root$entry" Icon)
    [ "${exec%% *}" = "$program" ] || fail "$entry: Exec=$exec does not start $program"
    [ "$path" = "$data" ] || fail "$entry: Path=$path is not the data folder $data"
    grep -qE "/icons/hicolor/.*/apps/$icon\.png$" <<<"$files" || fail "$entry: no icon $icon in the package"
    echo "ok: $entry starts '$exec' in $path"
  done
  [ "$(entry_value "$root$autostart" Exec)" = "$program --autostart" ] || fail "the autostart entry does not pass --autostart"
  [ "$(entry_value "$root$menu" Exec)" = "$program" ] || fail "the application entry passes options"
}
