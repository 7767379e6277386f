#!/usr/bin/env bash
# Installs the build into a temporary prefix and checks what a desktop needs:
# both executables, valid desktop entries and AppStream data that point at
# each other, every hicolor icon at its stated pixel size, and the file type
# of recordings told by their content.
#   usage: install_test.sh BUILD_DIR MIME_PROBE SAMPLE_MAKER
set -uo pipefail

usage="usage: install_test.sh BUILD_DIR MIME_PROBE SAMPLE_MAKER"
build=${1:?$usage}
mime_probe=${2:?$usage}
make_sample=${3:?$usage}
type=video/x-tavro-recording
id=io.github.tavroplayer.TavroPlayer
sizes=(16 24 32 48 64 128 256)
failed=0

fail() { echo "FAIL: $*"; failed=$((failed + 1)); }
check() { "$@" >/dev/null 2>&1 || fail "$*"; }

for tool in desktop-file-validate appstreamcli readelf od update-mime-database xdg-mime mimetype; do
  command -v "$tool" >/dev/null || { echo "missing $tool (bash scripts/setup-deps.sh installs it)"; exit 1; }
done

prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
if ! log=$(cmake --install "$build" --prefix "$prefix" 2>&1); then
  echo "$log"
  echo "FAIL: cmake --install"
  exit 1
fi

# Big-endian 32-bit integer at a byte offset of a file.
be32() { od -An -tu1 -j "$2" -N4 "$1" | awk '{print $1*16777216 + $2*65536 + $3*256 + $4}'; }

# Executables, and no run path left pointing into the build tree.
for exe in tavro-player tavro-player-zh tavro; do
  bin=$prefix/bin/$exe
  check test -x "$bin"
  if readelf -d "$bin" 2>/dev/null | grep -E 'R(UN)?PATH' | grep -qF "$(cd "$build" && pwd)"; then
    fail "$exe keeps a run path into the build folder"
  fi
done

# Desktop entries: valid, starting the installed build, with an installed icon.
apps=$prefix/share/applications
for entry in "$id:tavro-player" "$id.zh:tavro-player-zh"; do
  name=${entry%%:*}
  exe=${entry#*:}
  file=$apps/$name.desktop
  if [ ! -f "$file" ]; then fail "no $file"; continue; fi
  out=$(desktop-file-validate "$file" 2>&1)
  [ -z "$out" ] || fail "desktop-file-validate $name: $out"
  # "Open with" hands the chosen file over.
  [ "$(sed -n 's/^Exec=//p' "$file")" = "$exe %f" ] || fail "$name does not start $exe with the file"
  icon=$(sed -n 's/^Icon=//p' "$file")
  check test -f "$prefix/share/icons/hicolor/48x48/apps/$icon.png"
  # "Open with" offers the player for recordings, which are told by content.
  [ "$(sed -n 's/^MimeType=//p' "$file")" = "$type;" ] || fail "$name does not name $type"
done
check grep -q '^Name\[zh_CN\]=' "$apps/$id.zh.desktop"

# AppStream data: valid, configured, and launching an installed desktop entry.
for name in "$id" "$id.zh"; do
  file=$prefix/share/metainfo/$name.metainfo.xml
  if [ ! -f "$file" ]; then fail "no $file"; continue; fi
  out=$(appstreamcli validate --no-net "$file" 2>&1) || fail "appstreamcli validate $name: $out"
  launchable=$(sed -n 's/.*<launchable type="desktop-id">\(.*\)<\/launchable>.*/\1/p' "$file")
  check test -f "$apps/$launchable"
  ! grep -q '@[A-Z_]*@' "$file" || fail "$name was installed unconfigured"
done

# Icons: a PNG at each hicolor size, as large as its folder says.
for n in "${sizes[@]}"; do
  png=$prefix/share/icons/hicolor/${n}x${n}/apps/$id.png
  if [ ! -f "$png" ]; then fail "no ${n}x${n} icon"; continue; fi
  if [ "$(od -An -tx1 -N8 "$png" | tr -d ' \n')" != 89504e470d0a1a0a ]; then
    fail "${n}x${n} icon is no PNG"
    continue
  fi
  w=$(be32 "$png" 16)
  h=$(be32 "$png" 20)
  [ "$w" = "$n" ] && [ "$h" = "$n" ] || fail "${n}x${n} icon is ${w}x${h}"
done

# The file type: recordings with no registered extension are recognised by
# content, ahead of the MP3 frame marker they begin with; a registered
# extension keeps its own type. The .deb puts the type into the system's
# database beside the standard types: the prefix's database gets those too.
check test -f "$prefix/share/mime/packages/$id.xml"
cp /usr/share/mime/packages/freedesktop.org.xml "$prefix/share/mime/packages/"
update-mime-database "$prefix/share/mime" || fail "update-mime-database"
files=$prefix/files
mkdir -p "$files" "$prefix/home"
"$make_sample" "$files" 3 >/dev/null || fail "the sample maker"
for name in REC0007 footage x.mp4; do cp "$files/sample.rec" "$files/$name"; done
export XDG_DATA_DIRS=$prefix/share XDG_DATA_HOME=$prefix/home
unset XDG_CURRENT_DESKTOP DESKTOP_SESSION KDE_FULL_SESSION GNOME_DESKTOP_SESSION_ID
for entry in "REC0007:$type" "footage:$type" "x.mp4:video/mp4"; do
  name=${entry%%:*}
  want=${entry#*:}
  got=$(xdg-mime query filetype "$files/$name" 2>&1)
  [ "$got" = "$want" ] || fail "xdg-mime calls $name $got, not $want"
  got=$("$mime_probe" "$files/$name" 2>&1)
  [ "$got" = "$want" ] || fail "QMimeDatabase calls $name $got, not $want"
done
# Installed under a prefix of its own (~/.local), the type sits in a second
# database; readers that weigh priorities across databases still find it.
# (Qt 6.4's QMimeDatabase lets the last database that matches decide, so it
# is not asked here.)
rm "$prefix/share/mime/packages/freedesktop.org.xml"
update-mime-database "$prefix/share/mime" || fail "update-mime-database"
got=$(XDG_DATA_DIRS=$prefix/share:/usr/share xdg-mime query filetype "$files/REC0007" 2>&1)
[ "$got" = "$type" ] || fail "beside the system's database, xdg-mime calls REC0007 $got"

if [ "$failed" -ne 0 ]; then
  echo "install_layout: $failed check(s) failed"
  exit 1
fi
echo "install_layout: all checks passed"
