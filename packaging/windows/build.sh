#!/usr/bin/env bash
# `./kvox windows`: the Windows programs, cross-built on Debian, packed as a zip and an NSIS
# installer:
#   build/windows/kvoxdx-VERSION-win64.zip        the three programs and every DLL they need
#   build/windows/kvoxdx-VERSION-win64-setup.exe  the installer (Program Files, Start menu, /S)
# The third-party libraries come from build-deps.sh (built once, cached). Prints the time of
# each phase at the end.
#
# usage: build.sh [ROOT]   (ROOT: the checkout, default two folders up)
# Environment: KVOX_JOBS (parallel jobs).
set -euo pipefail

HERE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
ROOT="${1:-$(cd "$HERE/../.." && pwd)}"
JOBS="${KVOX_JOBS:-$(nproc)}"
OUT="$ROOT/build/windows"
PROGRAMS=(kvoxdx kvoxdx-cli kvoxdx-sim)
# shellcheck source=common.sh
. "$HERE/common.sh"

PHASES=()
phase_start() { PHASE_NAME="$1"; PHASE_T0=$SECONDS; echo "== $1"; }
phase_end() { PHASES+=("$(printf '%-14s %4d min %02d s' "$PHASE_NAME" $(((SECONDS - PHASE_T0) / 60)) $(((SECONDS - PHASE_T0) % 60)))"); }
print_phases() {
    echo "== phase times"
    printf '   %s\n' "${PHASES[@]}"
}
trap print_phases EXIT

phase_start "third-party"
windows_deps
phase_end

phase_start "programs"
mkdir -p "$OUT"
# The program's icon for the executable and the installer, from the SVG of the Linux build.
ICON="$OUT/kvoxdx.ico"
if [ ! -f "$ICON" ] || [ "$ROOT/data/org.kvoxdx.ControlPanel.svg" -nt "$ICON" ]; then
    pngs=()
    for size in 16 24 32 48 64 256; do
        rsvg-convert -w $size -h $size -o "$OUT/icon-$size.png" "$ROOT/data/org.kvoxdx.ControlPanel.svg"
        pngs+=("$OUT/icon-$size.png")
    done
    convert "${pngs[@]}" "$ICON"
    rm -f "${pngs[@]}"
fi
windows_configure "$OUT/tree" "$ICON"
cmake --build "$OUT/tree" -j "$JOBS" --target "${PROGRAMS[@]}"
phase_end

phase_start "zip"
VERSION="$(sed -n 's/^project(kvoxdx VERSION \([0-9.]*\).*/\1/p' "$ROOT/CMakeLists.txt")"
NAME="kvoxdx-$VERSION-win64"
STAGE="$OUT/$NAME"
rm -rf "$STAGE"
mkdir -p "$STAGE"
for p in "${PROGRAMS[@]}"; do
    install -m 755 "$OUT/tree/src/$p.exe" "$STAGE/" 2>/dev/null || install -m 755 "$OUT/tree/src/gui/$p.exe" "$STAGE/"
    $TRIPLE-strip "$STAGE/$p.exe"
done
# Qt's plug-ins: the platform (Windows; offscreen for tests and screenshots), the native
# styles, the TLS back-ends (Schannel, the system's), the image formats the program reads.
PLUGINS="$PREFIX/plugins"
for plugin in platforms/qwindows.dll platforms/qoffscreen.dll styles/qwindowsvistastyle.dll \
    tls/qschannelbackend.dll tls/qcertonlybackend.dll imageformats/qico.dll; do
    if [ -f "$PLUGINS/$plugin" ]; then
        install -D -m 644 "$PLUGINS/$plugin" "$STAGE/$plugin"
    fi
done
# Every DLL the programs and plug-ins import, found in the third-party prefix or the
# compiler's run-time folders, recursively; the system's own DLLs are not shipped.
read -r -a SEARCH <<<"$(windows_dll_dirs)"
find_dll() {
    local d
    for d in "${SEARCH[@]}"; do
        if [ -f "$d/$1" ]; then echo "$d/$1"; return 0; fi
    done
    # Names in imports and on disk may differ in case.
    for d in "${SEARCH[@]}"; do
        local f
        f="$(find "$d" -maxdepth 1 -iname "$1" -print -quit 2>/dev/null)"
        if [ -n "$f" ]; then echo "$f"; return 0; fi
    done
    return 1
}
queue=("$STAGE"/*.exe "$STAGE"/*/*.dll)
declare -A shipped=()
while [ ${#queue[@]} -gt 0 ]; do
    file="${queue[0]}"
    queue=("${queue[@]:1}")
    while read -r dll; do
        key="${dll,,}"
        [ -n "${shipped[$key]:-}" ] && continue
        shipped[$key]=1
        if src="$(find_dll "$dll")"; then
            install -m 644 "$src" "$STAGE/$dll"
            queue+=("$STAGE/$dll")
        fi
    done < <($TRIPLE-objdump -p "$file" | sed -n 's/^\s*DLL Name: //p')
done
cp "$ROOT/README.md" "$STAGE/README.md"
rm -f "$OUT/$NAME.zip"
(cd "$OUT" && zip -qr9 "$NAME.zip" "$NAME")
echo "   $OUT/$NAME.zip"
phase_end

phase_start "installer"
makensis -V2 -DVERSION="$VERSION" -DSTAGE="$STAGE" -DICON="$ICON" -DOUTFILE="$OUT/$NAME-setup.exe" \
    "$HERE/installer.nsi"
echo "   $OUT/$NAME-setup.exe"
phase_end
file "$STAGE"/*.exe
