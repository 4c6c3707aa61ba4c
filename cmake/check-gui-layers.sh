#!/bin/bash
# Checks the layers of the GUI (src/gui): no include runs from a lower layer to a higher one.
#
#   0  widgets, popups      graph and lamp widgets, the popup interface
#   1  pages                the tab pages (forms and their small classes)
#   2  window               MainWindow, help panel, panel help, model view, branding
#   3  controllers          one folder each (link, measure, params, calibration, recorder,
#                           mqtt, and any new folder): each may include layers 0-2 and its
#                           own folder; another controller's folder only through a header
#                           that states "// Interface:" in its first lines
#   4  shell, tools         the composition root and main.cpp; the screenshot and soak tools
#
# Includes are resolved as the compiler would: "gui/<folder>/X.h", a file beside the
# including one, else (as with every folder on the include path) any src/gui/*/X.h.
# Usage: check-gui-layers.sh [src-dir]. Prints every upward include; exit status 1 if any.
set -u
src=${1:-$(cd "$(dirname "$0")/../src" && pwd)}
gui=$src/gui
[ -d "$gui" ] || { echo "no GUI sources under $src" >&2; exit 2; }

# Sets `layer` to the layer of folder $1 (no subshell: this runs for every include).
rank() {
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

failures=0
checked=0
while IFS= read -r -d '' file; do
    rel=${file#"$gui"/}
    folder=${rel%%/*}
    [ "$folder" = "$rel" ] && folder=.
    rank "$folder"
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
        rank "$tfolder"
        to=$layer
        if [ "$to" -gt "$from" ]; then
            echo "$rel: includes $name ($tfolder, layer $to) from $folder (layer $from): upwards"
            failures=$((failures + 1))
        elif [ "$to" -eq 3 ] && [ "$from" -eq 3 ] && ! states_interface "$target"; then
            echo "$rel: includes $name from controller folder $tfolder, which is no interface header"
            failures=$((failures + 1))
        fi
    done < <(sed -n -e 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/p' \
        -e 's/.*<header>\([^<]*\)<\/header>.*/\1/p' "$file")
done < <(find "$gui" -type f \( -name '*.cpp' -o -name '*.h' -o -name '*.ui' \) -print0 | sort -z)

if [ "$failures" -gt 0 ]; then
    echo "$failures include(s) against the GUI's layers"
    exit 1
fi
echo "GUI layers hold: $checked includes between GUI headers checked"
