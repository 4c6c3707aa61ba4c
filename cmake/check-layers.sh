#!/bin/bash
# Checks the layers of the core library (src/core) and of the GUI (src/gui): no include runs
# from a lower layer to a higher one.
#
# The core's layers, lowest first, are listed in CORE_LAYERS below (the one place that
# states them). Folders on one line share a layer and include neither each other nor
# anything above; a folder of src/core that is not listed is an error, so that a new
# folder gets its place.
#
# The GUI's layers:
#   0  widgets, popups      graph and lamp widgets, the popup interface
#   1  pages                the tab pages (forms and their small classes)
#   2  window               MainWindow, help panel, panel help, model view, branding
#   3  controllers          one folder each (link, measure, params, calibration, recorder,
#                           mqtt, and any new folder): each may include layers 0-2 and its
#                           own folder; another controller's folder only through a header
#                           that states "// Interface:" in its first lines
#   4  shell, tools         the composition root and main.cpp; the screenshot and soak tools
#
# Includes are resolved as the compiler would. Core: "<folder>/X.h" (src/core is on the
# include path) or a file beside the including one. GUI: "gui/<folder>/X.h", a file beside
# the including one, else (as with every folder on the include path) any src/gui/*/X.h.
# Usage: check-layers.sh core|gui [src-dir]. Prints every upward include; exit status 1
# if any.
set -u

CORE_LAYERS=(
    "util"             # bytes, sockets, stop signals, process figures
    "hardware"         # hardware information, model catalogue
    "calibration"      # calibration record, two-point fit, XFLASH page arithmetic
    "measure"          # measurement and parameter records, checks, display tables
    "params export"    # parameter-control rules and help texts; CSV and graph tables
    "link"             # frames, transports, the transaction, order wrappers, sensor data
    "files"            # INI layer, safe file writer, parameter and information files
    "recorder quality" # recording and recorded files; statistics, tolerance, alarms
    "mqtt"             # publishing: client, settings section, payloads, Sparkplug B
    "app"              # the session, identification, settings file, command line
    "agent"            # the unattended service: one session per sensor
)

part=${1:-}
src=${2:-$(cd "$(dirname "$0")/../src" && pwd)}
failures=0
checked=0

# The includes of file $1 in quotes (and the promoted widgets' headers of a form).
includes_of() {
    sed -n -e 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/p' \
        -e 's/.*<header>\([^<]*\)<\/header>.*/\1/p' "$1"
}

check_core() {
    local core=$src/core
    [ -d "$core" ] || { echo "no core sources under $src" >&2; exit 2; }
    declare -A rank=()
    local i folder
    for i in "${!CORE_LAYERS[@]}"; do
        for folder in ${CORE_LAYERS[$i]}; do
            rank[$folder]=$i
        done
    done
    for folder in "$core"/*/; do
        folder=$(basename "$folder")
        if [ -z "${rank[$folder]+set}" ]; then
            echo "core/$folder: folder without a layer (add it to CORE_LAYERS in $(basename "$0"))"
            failures=$((failures + 1))
        fi
    done
    local file rel from name target tfolder to
    while IFS= read -r -d '' file; do
        rel=${file#"$core"/}
        folder=${rel%%/*}
        [ "$folder" = "$rel" ] && continue
        [ -n "${rank[$folder]+set}" ] || continue
        from=${rank[$folder]}
        while IFS= read -r name; do
            name=${name#core/}
            case "$name" in
            */*) ;;
            *) continue ;; # beside the including file, or generated
            esac
            tfolder=${name%%/*}
            [ -d "$core/$tfolder" ] || continue
            [ -f "$core/$name" ] || { echo "core/$rel: includes $name, which does not exist"; failures=$((failures + 1)); continue; }
            checked=$((checked + 1))
            [ "$tfolder" = "$folder" ] && continue
            to=${rank[$tfolder]:-}
            [ -n "$to" ] || continue # reported above as a folder without a layer
            if [ "$to" -gt "$from" ]; then
                echo "core/$rel: includes $name ($tfolder, layer $to) from $folder (layer $from): upwards"
                failures=$((failures + 1))
            elif [ "$to" -eq "$from" ]; then
                echo "core/$rel: includes $name from $tfolder, which shares layer $to with $folder"
                failures=$((failures + 1))
            fi
        done < <(includes_of "$file")
    done < <(find "$core" -type f \( -name '*.cpp' -o -name '*.h' \) -print0 | sort -z)

    if [ "$failures" -gt 0 ]; then
        echo "$failures fault(s) against the core's layers"
        exit 1
    fi
    echo "core layers hold: $checked includes between core folders checked"
}

# Sets `layer` to the GUI layer of folder $1 (no subshell: this runs for every include).
gui_rank() {
    case "$1" in
    widgets | popups) layer=0 ;;
    pages) layer=1 ;;
    window) layer=2 ;;
    shell | tools | .) layer=4 ;;
    *) layer=3 ;;
    esac
}

states_interface() {
    head -n 6 "$1" | grep -q '^// Interface:'
}

check_gui() {
    local gui=$src/gui
    [ -d "$gui" ] || { echo "no GUI sources under $src" >&2; exit 2; }
    local file rel folder from dir name target candidate trel tfolder to layer
    while IFS= read -r -d '' file; do
        rel=${file#"$gui"/}
        folder=${rel%%/*}
        [ "$folder" = "$rel" ] && folder=.
        gui_rank "$folder"
        from=$layer
        dir=$(dirname "$file")
        while IFS= read -r name; do
            [ -n "$name" ] || continue
            target=
            case "$name" in
            gui/*) target=$src/$name ;;
            *)
                if [ -f "$dir/$name" ]; then
                    continue
                fi
                for candidate in "$gui"/*/"$name"; do
                    if [ -f "$candidate" ]; then
                        target=$candidate
                        break
                    fi
                done
                ;;
            esac
            [ -n "$target" ] || continue
            [ -f "$target" ] || { echo "$rel: includes $name, which does not exist"; failures=$((failures + 1)); continue; }
            checked=$((checked + 1))
            trel=${target#"$gui"/}
            tfolder=${trel%%/*}
            [ "$tfolder" = "$folder" ] && continue
            gui_rank "$tfolder"
            to=$layer
            if [ "$to" -gt "$from" ]; then
                echo "$rel: includes $name ($tfolder, layer $to) from $folder (layer $from): upwards"
                failures=$((failures + 1))
            elif [ "$to" -eq 3 ] && [ "$from" -eq 3 ] && ! states_interface "$target"; then
                echo "$rel: includes $name from controller folder $tfolder, which is no interface header"
                failures=$((failures + 1))
            fi
        done < <(includes_of "$file")
    done < <(find "$gui" -type f \( -name '*.cpp' -o -name '*.h' -o -name '*.ui' \) -print0 | sort -z)

    if [ "$failures" -gt 0 ]; then
        echo "$failures include(s) against the GUI's layers"
        exit 1
    fi
    echo "GUI layers hold: $checked includes between GUI headers checked"
}

case "$part" in
core) check_core ;;
gui) check_gui ;;
*)
    echo "usage: $(basename "$0") core|gui [src-dir]" >&2
    exit 2
    ;;
esac
