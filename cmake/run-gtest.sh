#!/usr/bin/env bash
# Runs one GoogleTest program for CTest and passes its output through. A run that passed
# but skipped tests exits with 77 instead of 0, which CTest shows as "Skipped"
# (SKIP_RETURN_CODE): a skipped case then no longer hides among the passed ones. A failed
# run keeps its own status, so a skip never hides a failure either.
set -uo pipefail
out="$(mktemp)"
trap 'rm -f "$out"' EXIT
"$@" 2>&1 | tee "$out"
status=${PIPESTATUS[0]}
if [ "$status" -eq 0 ] && grep -q '^\[  SKIPPED \]' "$out"; then
    echo "== skipped cases (the reason is printed above each):"
    grep -o '^\[  SKIPPED \] [A-Za-z_][A-Za-z0-9_/]*\.[A-Za-z0-9_/]*' "$out" | sort -u
    exit 77
fi
exit "$status"
