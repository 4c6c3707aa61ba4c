#!/usr/bin/env bash
# The Windows programs of the zip, run under Wine beside the Linux ones, against the same
# simulated sensor:
#   - kvoxdx-cli.exe prints what the Linux kvoxdx-cli prints (line ends aside) for firmware,
#     hwinfo, calib-read, get-params and a csv measure, over TCP and over a COM port that
#     Wine maps onto the simulator's pseudo-terminal;
#   - kvoxdx-sim.exe --tcp serves the Linux kvoxdx-cli;
#   - kvoxdx-cli.exe stream --mqtt reaches a Linux Mosquitto on loopback;
#   - kvoxdx.exe starts on a virtual display (Xvfb), connected to the sensor, and stays up; its
#     window is saved as STAGE/../kvoxdx-wine.png to be looked at;
#   - the installer installs silently with its Start menu link, and uninstalls cleanly.
# The zip's folder is run without any other DLL folder: what it lacks shows here.
#
# usage: check-programs.sh STAGE LINUX_BIN WINEPREFIX
set -uo pipefail

STAGE="$(realpath "$1")"
LINUX_BIN="$(realpath "$2")"
export WINEPREFIX="$(realpath -m "$3")" # Wine wants an absolute path
export WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset WINEPATH QT_PLUGIN_PATH
OUT="$(dirname "$STAGE")"
WORK="$(mktemp -d)"
PIDS=()
failures=0
cleanup() {
    for p in "${PIDS[@]}"; do kill "$p" 2>/dev/null; done
    wineserver -k 2>/dev/null
    rm -rf "$WORK"
}
trap cleanup EXIT

ok() { echo "   ok    $*"; }
bad() { echo "   FAIL  $*"; failures=$((failures + 1)); }
free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
# Waits up to $2 seconds for the line matching $3 in file $1.
wait_for_line() {
    local i
    for ((i = 0; i < $2 * 10; i++)); do
        grep -q "$3" "$1" 2>/dev/null && return 0
        sleep 0.1
    done
    return 1
}
wine_cli() { wine "$STAGE/kvoxdx-cli.exe" "$@" 2>&1 | tr -d '\r'; }

if [ ! -f "$WINEPREFIX/.kvox-ready" ]; then
    wineboot -i >/dev/null 2>&1
    wine reg add 'HKCU\Software\Wine' /v Version /d win10 /f >/dev/null 2>&1
    wineserver -w
    touch "$WINEPREFIX/.kvox-ready"
fi

echo "== the Windows command-line tool against the Linux simulator"
"$LINUX_BIN/kvoxdx-sim" --tcp 127.0.0.1:0 --pty >"$WORK/sim.out" 2>&1 &
PIDS+=($!)
wait_for_line "$WORK/sim.out" 10 '^ready' || { cat "$WORK/sim.out"; exit 1; }
PORT="$(sed -n 's/^tcp .*://p' "$WORK/sim.out")"
PTY="$(sed -n 's/^pty //p' "$WORK/sim.out")"
ln -sfn "$PTY" "$WINEPREFIX/dosdevices/com7"
COMMANDS=(firmware hwinfo calib-read get-params)
for cmd in "${COMMANDS[@]}"; do
    linux="$("$LINUX_BIN/kvoxdx-cli" --tcp "127.0.0.1:$PORT" "$cmd" 2>&1)"
    for transport in tcp com; do
        if [ $transport = tcp ]; then win="$(wine_cli --tcp "127.0.0.1:$PORT" "$cmd")"; else win="$(wine_cli --com 7 "$cmd")"; fi
        if [ -n "$linux" ] && [ "$linux" = "$win" ]; then
            ok "$cmd over $transport: $(printf '%s' "$win" | wc -l) lines as on Linux"
        else
            bad "$cmd over $transport differs:"
            diff <(echo "$linux") <(echo "$win") | head -n 10 | sed 's/^/         /'
        fi
    done
done
# Measurements change from frame to frame: the header and the shape of the rows agree.
shape() { awk -F, 'NR == 1 { print } NR > 1 { print NF " fields" }'; }
linux="$("$LINUX_BIN/kvoxdx-cli" --tcp "127.0.0.1:$PORT" --format csv measure --count 5 2>&1 | tr -d '\r' | shape)"
for transport in tcp com; do
    if [ $transport = tcp ]; then win="$(wine_cli --tcp "127.0.0.1:$PORT" --format csv measure --count 5 | shape)"
    else win="$(wine_cli --com 7 --format csv measure --count 5 | shape)"; fi
    if [ "$(echo "$win" | wc -l)" -eq 6 ] && [ "$linux" = "$win" ]; then
        ok "csv measure over $transport: the same header and 5 rows of $(echo "$win" | sed -n 2p)"
    else
        bad "csv measure over $transport differs:"
        diff <(echo "$linux") <(echo "$win") | head -n 10 | sed 's/^/         /'
    fi
done

echo "== the Windows simulator serving the Linux command-line tool"
wine "$STAGE/kvoxdx-sim.exe" --tcp 127.0.0.1:0 >"$WORK/winsim.out" 2>&1 &
PIDS+=($!)
if wait_for_line "$WORK/winsim.out" 60 '^ready'; then
    WPORT="$(tr -d '\r' <"$WORK/winsim.out" | sed -n 's/^tcp .*://p')"
    a="$("$LINUX_BIN/kvoxdx-cli" --tcp "127.0.0.1:$WPORT" firmware 2>&1)"
    b="$("$LINUX_BIN/kvoxdx-cli" --tcp "127.0.0.1:$PORT" firmware 2>&1)"
    if [ -n "$a" ] && [ "$a" = "$b" ]; then ok "kvoxdx-sim.exe answers the Linux tool as the Linux simulator does"; else bad "kvoxdx-sim.exe: '$a' vs '$b'"; fi
else
    bad "kvoxdx-sim.exe did not serve: $(tr -d '\r' <"$WORK/winsim.out" | head -n 5)"
fi

echo "== stream --mqtt from Windows to a Linux Mosquitto"
MOSQUITTO="$(command -v mosquitto || echo /usr/sbin/mosquitto)"
BPORT="$(free_port)"
printf 'listener %s 127.0.0.1\nallow_anonymous true\npersistence false\n' "$BPORT" >"$WORK/mosquitto.conf"
if [ "$(id -u)" -eq 0 ]; then echo "user root" >>"$WORK/mosquitto.conf"; fi
"$MOSQUITTO" -c "$WORK/mosquitto.conf" >"$WORK/mosquitto.log" 2>&1 &
PIDS+=($!)
for _ in $(seq 50); do mosquitto_pub -h 127.0.0.1 -p "$BPORT" -t probe -m x 2>/dev/null && break; sleep 0.1; done
mosquitto_sub -h 127.0.0.1 -p "$BPORT" -t 'wine/+/measurement' -C 3 -W 60 >"$WORK/sub.out" 2>&1 &
SUB=$!
sleep 1
wine_cli --tcp "127.0.0.1:$PORT" stream --mqtt "mqtt://127.0.0.1:$BPORT/wine" --count 3 >"$WORK/stream.out"
wait $SUB
if [ "$(grep -c . "$WORK/sub.out")" -eq 3 ]; then
    ok "3 measurements arrived under wine/SERIAL/measurement: $(head -c 80 "$WORK/sub.out")..."
else
    bad "stream --mqtt: $(cat "$WORK/stream.out" "$WORK/sub.out" | head -n 5)"
fi

echo "== the program on a virtual display"
if command -v Xvfb >/dev/null; then
    DISPLAY_NUMBER=97
    OLD_DISPLAY="${DISPLAY-}"
    export DISPLAY=":$DISPLAY_NUMBER"
    Xvfb "$DISPLAY" -screen 0 1600x1000x24 -nolisten tcp >/dev/null 2>&1 &
    PIDS+=($!)
    for ((i = 0; i < 100; i++)); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
    # Wine's windows show on a display with a window manager (a bare Xvfb stays black), and
    # only from a Wine session started on that display: the one the command-line checks
    # started without a display ends first.
    wineserver -k 2>/dev/null
    wineserver -w 2>/dev/null
    openbox >/dev/null 2>&1 &
    PIDS+=($!)
    wine "$STAGE/kvoxdx.exe" I=127.0.0.1 "P=$PORT" >"$WORK/gui.out" 2>&1 &
    GUI=$!
    PIDS+=($GUI)
    # The main window mapped (Wine takes a while to start the first time), then painted:
    # a display of one colour shows no window yet.
    window=""
    for ((i = 0; i < 120; i++)); do
        window="$(xdotool search --onlyvisible --name 'CONTROL-PANEL' 2>/dev/null | head -n 1)"
        [ -z "$window" ] || break
        kill -0 $GUI 2>/dev/null || break
        sleep 1
    done
    spread=0
    for ((i = 0; i < 30; i++)); do
        [ -n "$window" ] || break
        import -window root "$OUT/kvoxdx-wine.png" 2>/dev/null
        spread="$(convert "$OUT/kvoxdx-wine.png" -format '%[fx:standard_deviation]' info: 2>/dev/null)"
        [ -n "$spread" ] && [ "$spread" != "0" ] && break
        sleep 1
    done
    if ! kill -0 $GUI 2>/dev/null; then
        bad "kvoxdx.exe ended: $(head -n 5 "$WORK/gui.out")"
    elif [ -z "$window" ]; then
        bad "kvoxdx.exe runs but shows no main window in 120 s; windows: $(xdotool search --name . getwindowname %@ 2>/dev/null | tr '\n' ';')"
    elif [ -n "$spread" ] && [ "$spread" != "0" ]; then
        ok "kvoxdx.exe runs; its window \"$(xdotool getwindowname "$window")\": $OUT/kvoxdx-wine.png"
    else
        bad "kvoxdx.exe shows its window but the display stays of one colour ($OUT/kvoxdx-wine.png)"
    fi
    kill $GUI 2>/dev/null
    if [ -n "$OLD_DISPLAY" ]; then DISPLAY="$OLD_DISPLAY"; else unset DISPLAY; fi
else
    echo "   (Xvfb is not installed: the program's window is not tried)"
fi

echo "== the installer"
# Whatever Windows program is left ends first: the waits below wait for every one of them.
wineserver -k 2>/dev/null
SETUP="$(ls "$OUT"/kvoxdx-*-win64-setup.exe 2>/dev/null | head -n 1)"
PF="$WINEPREFIX/drive_c/Program Files/kvoxdx"
LINK="$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/K-VOX-DX Control Panel/K-VOX-DX Control Panel.lnk"
if [ -n "$SETUP" ]; then
    wine "$SETUP" /S >/dev/null 2>&1
    wineserver -w
    if [ -f "$PF/kvoxdx.exe" ] && [ -f "$PF/platforms/qwindows.dll" ] && [ -f "$LINK" ] && [ -f "$PF/uninstall.exe" ]; then
        ok "installed silently: $(find "$PF" -type f | wc -l) files, the Start menu link, the uninstaller"
        v="$(wine "$PF/kvoxdx-cli.exe" --version 2>&1 | tr -d '\r')"
        [ -n "$v" ] && ok "the installed tool runs: $v" || bad "the installed tool does not run"
        wine "$PF/uninstall.exe" /S >/dev/null 2>&1
        wineserver -w
        for _ in $(seq 100); do [ -e "$PF" ] || break; sleep 0.2; done
        if [ ! -e "$PF" ] && [ ! -e "$LINK" ]; then ok "uninstalled: the folder and the link are gone"
        else bad "uninstall left: $(find "$PF" "$LINK" 2>/dev/null | head -n 5)"; fi
    else
        bad "silent install incomplete (program, platform plug-in, link or uninstaller missing)"
    fi
else
    bad "no installer in $OUT (./kvox windows makes it)"
fi

if [ $failures -gt 0 ]; then
    echo "== $failures check(s) of the Windows programs failed"
    exit 1
fi
echo "== the Windows programs passed every check"
