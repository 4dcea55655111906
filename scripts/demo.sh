#!/usr/bin/env bash
# The main job: installs what is needed, builds, and runs keyreg against the simulated module,
# which is linked as COM3 in a private port-link folder and announces itself as a KX-LINK8
# in registration mode. Click "登録実行" once the chime has enabled it.
# Without a display (for example over ssh) keyreg runs on a virtual one for a few seconds and
# a screenshot is left in build/demo.png.
#
# scripts/demo.sh --pace BAUD: the same on a line paced both ways as BAUD would carry it, so the
# registration takes the time it takes on a real cable (919 bytes: about 0.5 s at 19200).
#
# scripts/demo.sh --each [--modules N] [--pace BAUD]: registers the sample table into N (default
# 3) simulated modules in a row with "keyreg --register … --each", no display needed: each module
# is plugged in (a new pseudo-terminal linked as COM3), registered and pulled out again, then
# Ctrl+C ends keyreg, which prints its summary. Prints the time per module, keyreg's CPU time
# while it waits with the port gone and while it waits for an announcement, and the log.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ "${1:-}" = "--each" ]; then
    shift
    modules=3 pace=0
    while [ $# -gt 0 ]; do
        case "$1" in
        --modules) modules=$2; shift 2 ;;
        --pace) pace=$2; shift 2 ;;
        *) echo "usage: scripts/demo.sh --each [--modules N] [--pace BAUD]" >&2; exit 2 ;;
        esac
    done
    bash scripts/setup.sh
    cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
    cmake --build build -j "$(nproc)" --target keyreg modulesim
    exec bash scripts/demo-each.sh "$modules" "$pace"
fi

pace=0
if [ "${1:-}" = "--pace" ]; then
    pace=$2
    shift 2
fi
[ $# -eq 0 ] || { echo "usage: scripts/demo.sh [--pace BAUD] | --each [--modules N] [--pace BAUD]" >&2; exit 2; }

bash scripts/setup.sh

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j "$(nproc)" --target keyreg modulesim

ports=$(mktemp -d)
export KEYREG_PORT_DIR="$ports"
export XDG_RUNTIME_DIR="${XDG_RUNTIME_DIR:-$(mktemp -d)}"
chmod 700 "$XDG_RUNTIME_DIR"

build/tools/modulesim/modulesim --port-dir "$ports" --com COM3 --check --pace "$pace" \
    --announce KX-LINK8 --announce-after 1500 --announce-every 5000 &
sim=$!
trap 'kill $sim 2>/dev/null; wait $sim 2>/dev/null; rm -rf "$ports"' EXIT
for _ in $(seq 50); do [ -e "$ports/COM3" ] && break; sleep 0.1; done

if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
    build/keyreg/keyreg
else
    echo "No display: running keyreg on a virtual screen for 6 s."
    xvfb-run -a -s "-screen 0 1024x900x24" bash -c '
        build/keyreg/keyreg & app=$!
        sleep 6
        /usr/bin/import -window root build/demo.png
        kill $app' || true
    echo "Screenshot: build/demo.png"
fi
