#!/usr/bin/env bash
# The Debian package of a build tree as a user gets it: made with cpack, unpacked with dpkg -x into
# a temporary root, its programs run from there. Checks the control fields (version, the
# dependencies dpkg-shlibdeps cannot see, one for every library the programs link, how SDL3 is
# found), lintian, the private SDL3 and its licence, the programs' --help and --version, SDL3 found
# and the private copy bound, the man pages against the help, and the desktop entry.
# Usage: package_test.sh <build-dir> <version>
set -uo pipefail

build=$1 version=$2
work=$(mktemp -d /tmp/lumetta-package-test.XXXXXX)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
die() { echo "FAIL: $*" >&2; exit 1; }

cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/out" > "$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log" >&2; die "cpack failed"; }
debs=("$work"/out/*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || die "expected one .deb, found: ${debs[*]}"
deb=${debs[0]}
[ "$(basename "$deb")" = "lumetta_${version}_$(dpkg --print-architecture).deb" ] || fail "package file name $(basename "$deb")"

field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = lumetta ] || fail "Package is $(field Package)"
[ "$(field Version)" = "$version" ] || fail "Version is $(field Version), want $version"
depends=$(field Depends)
# Loaded at run time, so only named by hand: the Vulkan loader and a driver for it, and what SDL3
# opens for a window and for sound.
for want in "libvulkan1" "mesa-vulkan-drivers | vulkan-icd" libx11-6 libx11-xcb1 libxext6 libasound2; do
  [[ ", $depends, " == *", $want"[,\ ]* ]] || fail "Depends lacks '$want': $depends"
done
# Only packages Debian 12 has: no SDL3 package (the package carries its own), no X server.
relations="$depends, $(field Recommends), $(field Suggests)"
for unwanted in libsdl3 xvfb; do
  [[ "$relations" != *"$unwanted"* ]] || fail "the package relations name $unwanted: $relations"
done
description=$(field Description)
for want in SDL3_LIBRARY libSDL3.so.0 /usr/lib/lumetta/sdl3 xvfb libasound2 libpipewire-0.3-0; do
  [[ "$description" == *"$want"* ]] || fail "Description does not say '$want' (how SDL3 is found, what is needed for what)"
done
while IFS= read -r line; do
  [ ${#line} -le 80 ] || fail "Description line longer than 80 columns: $line"
done <<<"$description"

# Debian's own checks: no error and no warning.
if command -v lintian > /dev/null; then
  lintian_out=$(lintian --fail-on error,warning "$deb" 2>&1) ||
    fail "lintian: $(grep -v 'root privileges' <<<"$lintian_out")"
else
  fail "lintian is missing (scripts/setup installs it)"
fi

root=$work/root
dpkg -x "$deb" "$root" || die "dpkg -x failed"
bin=$root/usr/bin

# Every library a program links comes from a package the control file depends on, by name or by
# something that package provides.
dep_names=" $(sed -E 's/\([^)]*\)//g; s/[,|]/ /g' <<<"$depends" | tr -s ' ') "
for program in lumetta lumetta-testsrc; do
  [ -x "$bin/$program" ] || { fail "usr/bin/$program missing"; continue; }
  if readelf -d "$bin/$program" | grep -Eq '\((RPATH|RUNPATH)\)'; then
    fail "$program carries a run path: $(readelf -d "$bin/$program" | grep -E 'R(UN)?PATH')"
  fi
  while read -r lib path; do
    real=$(readlink -f "$path")
    owner=$(dpkg -S "$real" 2>/dev/null | head -n 1 | cut -d: -f1)
    [ -n "$owner" ] || owner=$(dpkg -S "$path" 2>/dev/null | head -n 1 | cut -d: -f1)
    [ -n "$owner" ] || { fail "$program links $lib ($path), which no package owns"; continue; }
    names="$owner $(dpkg-query -W -f='${Provides}' "$owner" 2>/dev/null | sed -E 's/\([^)]*\)//g; s/,/ /g')"
    found=""
    for n in $names; do [[ "$dep_names" == *" $n "* ]] && found=1; done
    [ -n "$found" ] || fail "$program links $lib from $owner, which Depends does not name: $depends"
  done < <(ldd "$bin/$program" | awk '$2 == "=>" && $3 ~ /^\// {print $1, $3}')
done

# SDL3 travels with the package as a private library: outside the library path, self-contained,
# with its licence.
private_sdl=$root/usr/lib/lumetta/sdl3/libSDL3.so.0
if [ -f "$private_sdl" ]; then
  [ "$(ls "$root/usr/lib/lumetta/sdl3")" = libSDL3.so.0 ] || fail "usr/lib/lumetta/sdl3 holds more than SDL3: $(ls "$root/usr/lib/lumetta/sdl3")"
  ! readelf -d "$private_sdl" | grep -Eq '\((RPATH|RUNPATH)\)' || fail "the private SDL3 carries a run path"
  sdl_needs=$(readelf -d "$private_sdl" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | sort | tr '\n' ' ')
  [ "$sdl_needs" = "libc.so.6 libm.so.6 " ] || fail "the private SDL3 links more than libc and libm: $sdl_needs"
  grep -q 'libX11\.so\.6' "$private_sdl" || fail "the private SDL3 has no X11 video backend"
else
  fail "usr/lib/lumetta/sdl3/libSDL3.so.0 missing: the package carries no SDL3 (scripts/setup makes it)"
fi
grep -q "zlib" "$root/usr/share/doc/lumetta/SDL3-LICENSE.txt" 2> /dev/null ||
  grep -q "Permission is granted to anyone to use this software" "$root/usr/share/doc/lumetta/SDL3-LICENSE.txt" 2> /dev/null ||
  fail "SDL3's licence is not in usr/share/doc/lumetta/SDL3-LICENSE.txt"
grep -q "^License: Zlib" "$root/usr/share/doc/lumetta/copyright" 2> /dev/null || fail "the copyright file has no Zlib section for SDL3"
[ "$(zcat "$root/usr/share/doc/lumetta/changelog.gz" 2> /dev/null | sed -n '1s/^lumetta (\([^)]*\)).*/\1/p')" = "$version" ] ||
  fail "changelog.gz does not start with version $version"

# The programs run from the unpacked root, with no display (SDL's dummy drivers) and no build tree.
run() {  # run <name> <args...>: status in $status, streams in $out and $err
  local name=$1; shift
  (cd "$work" && env -u DISPLAY -u WAYLAND_DISPLAY -u SDL3_LIBRARY SDL_VIDEO_DRIVER=dummy SDL_AUDIO_DRIVER=dummy \
    "$bin/$name" "$@" > "$work/stdout" 2> "$work/stderr")
  status=$?
  out=$(cat "$work/stdout") err=$(cat "$work/stderr")
}
run lumetta --help
[ "$status" -eq 0 ] || fail "lumetta --help ended with $status: $err"
[ "$(head -n 1 <<<"$out")" = "Lumetta $version" ] || fail "lumetta --help banner: $(head -n 1 <<<"$out")"
[[ "$out" == *"Usage: lumetta "* ]] || fail "lumetta --help has no usage line"
[[ "$err" == *"--version"*"Show version and exit"* ]] || fail "lumetta --help lists no --version: $err"
lumetta_listing=$err
run lumetta --version
[ "$status" -eq 0 ] && [ "$out" = "Lumetta $version" ] && [ -z "$err" ] ||
  fail "lumetta --version: status $status, out '$out', err '$err'"
# The installed program finds an SDL3 by itself (on a machine without a system SDL3, the package's
# own; the install test in a fresh Debian shows that), and the private copy binds every entry.
run lumetta --list-playback
[ "$status" -eq 0 ] && [[ "$out" == "Available playback audio devices"* ]] ||
  fail "lumetta --list-playback (SDL3 found by itself): status $status, out '$out', err '$err'"
(cd "$work" && env -u DISPLAY -u WAYLAND_DISPLAY SDL3_LIBRARY="$private_sdl" SDL_VIDEO_DRIVER=dummy SDL_AUDIO_DRIVER=dummy \
  "$bin/lumetta" --list-playback > "$work/stdout" 2> "$work/stderr")
status=$?
[ "$status" -eq 0 ] && [[ "$(cat "$work/stdout")" == "Available playback audio devices"* ]] ||
  fail "lumetta --list-playback with the private SDL3: status $status, err '$(cat "$work/stderr")'"
run lumetta-testsrc --help
[ "$status" -eq 0 ] && [[ "$out" == "Usage: lumetta-testsrc "* ]] || fail "lumetta-testsrc --help: status $status, out '$out'"
testsrc_listing=$out
run lumetta-testsrc --version
[ "$status" -eq 0 ] && [ "$out" = "lumetta-testsrc $version" ] ||
  fail "lumetta-testsrc --version: status $status, out '$out', err '$err'"

# Each man page names every option of its program's help with that option's text.
check_man_page() {  # check_man_page <program> <help listing>
  local program=$1 listing=$2 page=$root/usr/share/man/man1/$1.1.gz
  [ -f "$page" ] || { fail "man page $program.1.gz missing"; return; }
  local roff
  roff=$(zcat "$page" | sed 's/\\-/-/g; s/\\f[BIR]//g')
  grep -q "^\.TH ${program^^} 1 " <<<"$roff" || fail "$program.1 has no .TH line for ${program^^}"
  [[ "$roff" == *"$program $version"* || "$roff" == *"Lumetta $version"* ]] || fail "$program.1 names no version $version"
  local options=0 line names text
  while IFS= read -r line; do
    [[ "$line" =~ ^\ +(-[^ ]*( [^ ]+)*)\ \ +([^ ].*)$ ]] || continue
    names=${BASH_REMATCH[1]} text=${BASH_REMATCH[3]}
    options=$((options + 1))
    grep -qxF -- "$names" <<<"$roff" || fail "$program.1 lacks the option '$names'"
    grep -qxF -- "$text" <<<"$roff" || fail "$program.1 lacks the text of '$names': $text"
  done <<<"$listing"
  [ "$options" -ge 10 ] || fail "only $options option lines found in the help of $program"
}
check_man_page lumetta "$lumetta_listing"
check_man_page lumetta-testsrc "$testsrc_listing"

desktop=$root/usr/share/applications/lumetta.desktop
if [ -f "$desktop" ]; then
  desktop-file-validate "$desktop" || fail "desktop-file-validate rejects lumetta.desktop"
  exec_cmd=$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$desktop")
  [ -x "$bin/$exec_cmd" ] || fail "desktop entry runs '$exec_cmd', which the package does not install"
  icon=$(sed -n 's/^Icon=//p' "$desktop")
  svg=$root/usr/share/icons/hicolor/scalable/apps/$icon.svg
  python3 -c 'import sys, xml.etree.ElementTree as E; sys.exit(E.parse(sys.argv[1]).getroot().tag != "{http://www.w3.org/2000/svg}svg")' "$svg" ||
    fail "icon '$icon' is no SVG at $svg"
else
  fail "desktop entry missing"
fi

[ "$failures" -eq 0 ] || die "$failures check(s) failed"
echo "package $(basename "$deb"): all checks passed"
