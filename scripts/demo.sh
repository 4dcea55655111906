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
# (a click on "登録実行" once the module's announcement has enabled it, then "Yes"), and a
# screenshot is left in build/demo.png; each step waits for what it waits for (keyreg holding
# the port, the question, the registration log's line, the module's log of "Quit"), and the demo
# ends with 1 when the registration did not succeed.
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
# below ends the module afterwards. Its log goes to the terminal and to sim.log, where the
# demo without a display sees the registration run.
simlog=$demo/sim.log
: >"$simlog"
setsid build/tools/modulesim/modulesim --port-dir "$ports" --com COM3 --check --pace "$pace" \
    --announce KX-LINK8 --announce-after 1500 --announce-every 5000 > >(tee "$simlog") &
sim=$!
trap 'kill $sim 2>/dev/null; wait $sim 2>/dev/null; rm -rf "$ports"' EXIT
for _ in $(seq 50); do [ -e "$ports/COM3" ] && break; sleep 0.1; done
[ -e "$ports/COM3" ] || { echo "demo: the simulated module made no COM3" >&2; exit 1; }

echo "The demo's registration log: $log"
if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
    echo "End the demo with ﾌｧｲﾙ → 終了 in keyreg's window, or Ctrl+C here."
    XDG_STATE_HOME="$demo/state" "$demo/keyreg" || true
    if [ -f "$log" ]; then
        echo "The demo's registration log ($log), last lines:"
        tail -n 3 "$log"
    fi
    exit 0
fi

# Without a display: keyreg on a virtual screen, driven with X key presses and clicks. Each step
# waits (with a bound) for what shows that the step before has happened, and the demo fails
# when the registration did not succeed.
echo "No display: keyreg registers the sample table on a virtual screen."
lines_before=$( [ -f "$log" ] && wc -l <"$log" || echo 0)
export DEMO_DIR=$demo SIMLOG=$simlog REGLOG=$log PORTS=$ports
set +e
xvfb-run -a -s "-screen 0 1024x900x24" bash -c '
    fail() { echo "demo: $*" >&2; kill -TERM $app 2>/dev/null; wait $app 2>/dev/null; exit 1; }
    # until <seconds> <command...>: runs the command every 0.2 s until it succeeds.
    until_true() { local n=$(( $1 * 5 )); shift; for _ in $(seq $n); do "$@" && return 0; sleep 0.2; done; return 1; }
    XDG_STATE_HOME="$DEMO_DIR/state" "$DEMO_DIR/keyreg" & app=$!
    slave=$(readlink "$PORTS/COM3")
    holds_port() { ls -l /proc/$app/fd 2>/dev/null | grep -q " $slave\$"; }
    until_true 30 holds_port || fail "keyreg did not open COM3 ($slave)"
    win=$(xdotool search --sync --onlyvisible --name "KX-LINK8 Tool")
    # "登録実行" is enabled by the module'"'"'s announcement; a click on it before does nothing,
    # so click until its question comes up.
    question() { xdotool search --onlyvisible --name "^登録\$" >/dev/null 2>&1; }
    press() { question && return 0; xdotool mousemove --window "$win" 30 45 click 1; sleep 0.3; question; }
    until_true 30 press || fail "登録実行 never became active (no announcement reached keyreg?)"
    xdotool key Return  # "Yes": the question has the keyboard focus
    logged() { [ -f "$REGLOG" ] && [ "$(wc -l <"$REGLOG")" -gt '"$lines_before"' ]; }
    # The line is written once the outcome box ("登録完了！") is on the screen.
    until_true 30 logged || fail "no line in the registration log $REGLOG"
    /usr/bin/import -window root build/demo.png
    xdotool key Return  # the outcome box
    tail -n 1 "$REGLOG" | grep -q ",success," || fail "the registration did not succeed: $(tail -n 1 "$REGLOG")"
    # Then keyreg ends the registration mode: the module logs every command, the last is "Quit".
    until_true 30 grep -q -- "-> ACK+Quit" "$SIMLOG" || fail "the module did not see the registration end"
    kill -TERM $app
    wait $app || fail "keyreg ended with $? after SIGTERM"
'
rc=$?
set -e
echo "Screenshot: build/demo.png"
if [ -f "$log" ]; then
    echo "The demo's registration log ($log), last lines:"
    tail -n 3 "$log"
fi
[ "$rc" -eq 0 ] || { echo "demo: the registration did not happen" >&2; exit 1; }
echo "demo: registered"
