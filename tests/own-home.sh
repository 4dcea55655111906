#!/bin/sh
# Runs a test in an empty home folder of its own: own-home.sh DIR PROGRAM [ARGS...].
# ctest points HOME, the XDG folders and XDG_RUNTIME_DIR into DIR (tests/CMakeLists.txt);
# this empties DIR first, so nothing a previous run left there is seen, and nothing the test
# writes (Qt's file dialog history, settings, logs) reaches the user's own home.
# A folder is emptied only when it is one this script made (it holds .test-home), so a
# mistaken DIR never loses anybody's files.
set -eu
dir=$1
shift
if [ -e "$dir" ]; then
    [ -f "$dir/.test-home" ] || { echo "own-home.sh: $dir is not a test home; left alone" >&2; exit 1; }
    rm -rf "$dir"
fi
mkdir -p "$dir/.config" "$dir/.local/share" "$dir/.local/state" "$dir/.cache" "$dir/run"
chmod 700 "$dir/run"
: >"$dir/.test-home"
exec "$@"
