#!/usr/bin/env bash
# `./kvox windows-test`: first ./kvox windows (the programs, the zip, the installer) and the
# checks of those programs under Wine beside the Linux ones (check-programs.sh); then the
# test suites cross-built for 64-bit Windows and run under Wine, against the Windows
# simulator on loopback and a Linux Mosquitto for the publishing cases. The serial line is
# tried by the program checks, through a COM port that Wine maps onto a pseudo-terminal.
#
# Every folder runs as one GoogleTest program (the offscreen platform for the widgets). A
# case that cannot run on Windows says why in its skip message; the run ends with the list
# of those skips, and fails when any case failed.
#
# usage: test.sh [ROOT] [FOLDER...]   (default: every folder listed below)
# Environment: KVOX_JOBS (parallel jobs), KVOX_WINDOWS_FOLDER_SECONDS (time allowed to one
# folder, 900), KVOX_WINDOWS_FILTER (a GoogleTest filter for every folder),
# KVOX_WINDOWS_FOLDERS_ONLY=1 (only build and run the test folders: no programs, no checks).
set -euo pipefail

HERE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
ROOT="${1:-$(cd "$HERE/../.." && pwd)}"
shift || true
JOBS="${KVOX_JOBS:-$(nproc)}"
OUT="$ROOT/build/windows"
TREE="$OUT/tree"
# shellcheck source=common.sh
. "$HERE/common.sh"

# The folders built and run on Windows. The agent is a Linux service (systemd) and its
# folder is not built; the packaging folder checks the Debian package and the Linux
# installation; fuzz replays corpora through the same code the other folders test. In
# reliability, the cases on a real display (Xvfb, a window manager, xdotool) skip for want
# of those programs, as they do on a Linux machine without them.
FOLDERS=(core files hardware measure params calibration export quality sim recorder integration cli mqtt gui reliability)
if [ $# -gt 0 ]; then FOLDERS=("$@"); fi
# A folder still running after this many seconds has a hanging case: it is stopped and named.
FOLDER_LIMIT="${KVOX_WINDOWS_FOLDER_SECONDS:-900}"

T0=$SECONDS
# The programs, the zip and the installer first (./kvox windows), and the Linux programs
# they are compared with.
programs_status=0
if [ -z "${KVOX_WINDOWS_FOLDERS_ONLY:-}" ]; then
    "$HERE/build.sh" "$ROOT"
    "$ROOT/kvox" build >/dev/null
    windows_deps
    VERSION="$(sed -n 's/^project(kvoxdx VERSION \([0-9.]*\).*/\1/p' "$ROOT/CMakeLists.txt")"
    "$HERE/check-programs.sh" "$OUT/kvoxdx-$VERSION-win64" "$ROOT/build/release/src" "$OUT/wine-programs" || programs_status=$?
else
    windows_deps # the folders again, without the programs and their checks
fi
targets=(kvoxdx-cli kvoxdx-sim)
for f in "${FOLDERS[@]}"; do targets+=("kvox-tests-$f"); done
windows_configure "$TREE" "$OUT/kvoxdx.ico"
echo "== building ${#FOLDERS[@]} test folders for Windows"
cmake --build "$TREE" -j "$JOBS" --target "${targets[@]}"
BUILD_SECONDS=$((SECONDS - T0))

windows_wine "$OUT/wine"
BIN_DIR_W="$(winepath -w "$TREE/src")"

# A Linux broker on loopback for the publishing cases: the suites start `mosquitto`
# themselves on Linux; under Wine they use this one (KVOX_TEST_BROKER).
BROKER_PID=""
WORK="$(mktemp -d)"
cleanup() {
    if [ -n "$BROKER_PID" ]; then kill "$BROKER_PID" 2>/dev/null || true; fi
    wineserver -k 2>/dev/null || true
    rm -rf "$WORK"
}
trap cleanup EXIT
MOSQUITTO="$(command -v mosquitto || echo /usr/sbin/mosquitto)"
if [ -x "$MOSQUITTO" ]; then
    BROKER_PORT="$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')"
    printf 'listener %s 127.0.0.1\nallow_anonymous true\npersistence false\n' "$BROKER_PORT" >"$WORK/mosquitto.conf"
    if [ "$(id -u)" -eq 0 ]; then echo "user root" >>"$WORK/mosquitto.conf"; fi
    "$MOSQUITTO" -c "$WORK/mosquitto.conf" >"$WORK/mosquitto.log" 2>&1 &
    BROKER_PID=$!
    export KVOX_TEST_BROKER="127.0.0.1:$BROKER_PORT"
fi

failed=()
skips="$WORK/skips"
: >"$skips"
for f in "${FOLDERS[@]}"; do
    exe="$TREE/tests/kvox-tests-$f.exe"
    home="$WORK/home-$f"
    mkdir -p "$home"
    echo "== $f"
    log="$OUT/test-$f.log"
    set +e
    QT_QPA_PLATFORM=offscreen KVOX_BIN_DIR="$BIN_DIR_W" KVOXDX_HOME="$(winepath -w "$home")" \
        GTEST_FILTER="${KVOX_WINDOWS_FILTER:--MainWindowTest.Screenshots}" \
        timeout "$FOLDER_LIMIT" wine "$exe" >"$log" 2>&1
    status=$?
    set -e
    if [ "$status" -eq 124 ]; then
        # A case that hangs: name it (the last one started and not ended).
        echo "   stopped after $FOLDER_LIMIT s in $(tr -d '\r' <"$log" | grep '^\[ RUN      \]' | tail -n 1 | sed 's/^\[ RUN      \] //')"
        wineserver -k 2>/dev/null || true
    fi
    tr -d '\r' <"$log" | grep -E '^\[  (PASSED|FAILED) |tests? ran' | tail -n 3 || true
    tr -d '\r' <"$log" | grep -o '^\[  SKIPPED \] [A-Za-z_][A-Za-z0-9_/]*\.[A-Za-z0-9_/]*' | sort -u |
        while read -r _ _ _ name; do
            # The reason is the message GoogleTest printed just before the skip line.
            reason="$(tr -d '\r' <"$log" | grep -B1 -F "[  SKIPPED ] $name" | head -n 1 | sed 's/^.*Skipped$//; s/^[^:]*:[0-9]*: //' || true)"
            echo "$f: $name: $reason" >>"$skips"
        done || true # a folder without skips is no failure
    if [ "$status" -ne 0 ]; then
        failed+=("$f (exit $status, log $log)")
    fi
done

echo "== cases skipped on Windows, and why"
if [ -s "$skips" ]; then sed 's/^/   /' "$skips"; else echo "   none"; fi
printf '== build and programs %d min %02d s, test folders %d min %02d s\n' $((BUILD_SECONDS / 60)) $((BUILD_SECONDS % 60)) \
    $(((SECONDS - T0 - BUILD_SECONDS) / 60)) $(((SECONDS - T0 - BUILD_SECONDS) % 60))
if [ "$programs_status" -ne 0 ]; then failed+=("the Windows programs (see above)"); fi
if [ ${#failed[@]} -gt 0 ]; then
    echo "== failed folders:"
    printf '   %s\n' "${failed[@]}"
    exit 1
fi
echo "== every folder passed on Windows"
