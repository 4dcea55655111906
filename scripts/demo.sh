#!/usr/bin/env bash
# The main job: installs what is needed, builds, and runs keyreg against the simulated module,
# which is linked as COM3 in a private port-link folder and announces itself as a KX-LINK8
# in registration mode. keyreg opens the sample table at start; click "登録実行" once the chime
# has enabled it, and the monitor and the module's log on this terminal show the codes sent.
# End it with ﾌｧｲﾙ → 終了 in the window, or Ctrl+C here; either ends the simulated module too.
#
# keyreg runs from the demo folder build/demo/, a copy of the program with settings of its own
# (keyreg.ini beside it, written afresh each run so that it opens Dat/sample.Csv) and a
# registration log of its own (build/demo/state/keyreg/registrations.csv, kept between runs).
# The user's own settings and registration log are never touched.
# Without a display (for example over ssh) keyreg runs on a virtual one, registers the table
# (a key press on "登録実行") and a screenshot is left in build/demo.png.
#
# scripts/demo.sh --pace BAUD: the same on a line paced both ways as BAUD would carry it, so the
# registration takes the time it takes on a real cable (919 bytes: about 0.5 s at 19200).
#
# scripts/demo.sh --each [--modules N] [--pace BAUD] [--ports K]: registers the sample table into
# N (default 3) simulated modules in a row with "keyreg --register … --each", no display needed:
# each module is plugged in (a new pseudo-terminal linked as COM3), registered and pulled out
# again, then Ctrl+C ends keyreg, which prints its summary. With --ports K, keyreg serves K
# ports at once as a station (COM10 … in the demo's port-link folder, --port 'COM*') and the
# modules come K at a time, one on every port. Prints the time per module, keyreg's CPU time
# while it waits with the port gone and while it waits for an announcement, and the log (the
# demo's own, as above).
set -euo pipefail
cd "$(dirname "$0")/.."

if [ "${1:-}" = "--each" ]; then
    shift
    modules=3 pace=0 nports=1
    while [ $# -gt 0 ]; do
        case "$1" in
        --modules) modules=$2; shift 2 ;;
        --pace) pace=$2; shift 2 ;;
        --ports) nports=$2; shift 2 ;;
        *) echo "usage: scripts/demo.sh --each [--modules N] [--pace BAUD] [--ports K]" >&2; exit 2 ;;
        esac
    done
    bash scripts/setup.sh
    cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
    cmake --build build -j "$(nproc)" --target keyreg modulesim
    exec bash scripts/demo-each.sh "$modules" "$pace" "$nports"
fi

pace=0
if [ "${1:-}" = "--pace" ]; then
    pace=$2
    shift 2
fi
[ $# -eq 0 ] || { echo "usage: scripts/demo.sh [--pace BAUD] | --each [--modules N] [--pace BAUD] [--ports K]" >&2; exit 2; }

bash scripts/setup.sh

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j "$(nproc)" --target keyreg modulesim

# The demo folder: a keyreg that is not installed keeps keyreg.ini and Dat/ beside itself.
demo=$PWD/build/demo
mkdir -p "$demo/Dat" "$demo/state"
cp -f build/keyreg/keyreg "$demo/keyreg"
cp -f keyreg/Dat/sample.Csv "$demo/Dat/sample.Csv"
# The settings as keyreg writes them (CP932, CR LF): the last table was the sample; the link
# settings are the defaults (COM3, 19200 bit/s, 8N1).
printf '[FILE]\r\nDataFile=%s\r\n' "$demo/Dat/sample.Csv" | iconv -f UTF-8 -t CP932 >"$demo/keyreg.ini" ||
    { echo "demo: the path $demo cannot be written in CP932; move the tree" >&2; exit 1; }
log=$demo/state/keyreg/registrations.csv

ports=$(mktemp -d)
export KEYREG_PORT_DIR="$ports"
export XDG_RUNTIME_DIR="${XDG_RUNTIME_DIR:-$(mktemp -d)}"
chmod 700 "$XDG_RUNTIME_DIR"

# In a process group of its own, so that Ctrl+C on this terminal reaches keyreg alone: keyreg
# closes as Quit does, with the module still there for the closing handshake, and the trap
# below ends the module afterwards.
setsid build/tools/modulesim/modulesim --port-dir "$ports" --com COM3 --check --pace "$pace" \
    --announce KX-LINK8 --announce-after 1500 --announce-every 5000 &
sim=$!
trap 'kill $sim 2>/dev/null; wait $sim 2>/dev/null; rm -rf "$ports"' EXIT
for _ in $(seq 50); do [ -e "$ports/COM3" ] && break; sleep 0.1; done

echo "The demo's registration log: $log"
if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
    echo "End the demo with ﾌｧｲﾙ → 終了 in keyreg's window, or Ctrl+C here."
    XDG_STATE_HOME="$demo/state" "$demo/keyreg" || true
else
    echo "No display: keyreg registers the sample table on a virtual screen."
    export DEMO_DIR=$demo
    xvfb-run -a -s "-screen 0 1024x900x24" bash -c '
        XDG_STATE_HOME="$DEMO_DIR/state" "$DEMO_DIR/keyreg" & app=$!
        # The announcement enables "登録実行" and gives it the focus: a space presses it, Return
        # answers "Yes" to the question, and the registration runs.
        sleep 3
        xdotool search --sync --onlyvisible --name "KX-LINK8" windowfocus --sync key space
        sleep 1
        xdotool key Return
        sleep 3
        /usr/bin/import -window root build/demo.png
        xdotool key Return  # the "登録完了！" box
        sleep 0.5
        kill -TERM $app
        wait $app' || true
    echo "Screenshot: build/demo.png"
fi
if [ -f "$log" ]; then
    echo "The demo's registration log ($log), last lines:"
    tail -n 3 "$log"
fi
