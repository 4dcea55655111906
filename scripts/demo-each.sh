#!/usr/bin/env bash
# Registers build/keyreg/Dat/sample.Csv into MODULES simulated modules in a row; run through
# "scripts/demo.sh --each", which builds first. Usage: demo-each.sh MODULES PACE_BAUD (0: none).
# COM3 in a private port-link folder always points somewhere that is not a real device: at a
# module's pseudo-terminal while it is plugged in, at a missing file while none is.
# The registration log is the demo's own, build/demo/state/keyreg/registrations.csv, kept
# between runs; the user's own log is never touched.
set -euo pipefail
cd "$(dirname "$0")/.."
modules=$1 pace=$2

work=$(mktemp -d)
ports=$work/ports
mkdir -p "$ports"
state=$PWD/build/demo/state
mkdir -p "$state"
export KEYREG_PORT_DIR=$ports XDG_STATE_HOME=$state
log=$state/keyreg/registrations.csv
echo "The demo's registration log: $log"
export XDG_RUNTIME_DIR="${XDG_RUNTIME_DIR:-$(mktemp -d)}"
chmod 700 "$XDG_RUNTIME_DIR"
unset DISPLAY WAYLAND_DISPLAY

link() { ln -s "$1" "$ports/.COM3.tmp" && mv -T "$ports/.COM3.tmp" "$ports/COM3"; }
# CPU nanoseconds and wake-ups (voluntary context switches) of all of a process's threads.
cpu_ns() { cat /proc/"$1"/task/*/schedstat 2>/dev/null | awk '{ s += $1 } END { print s }'; }
wakeups() { cat /proc/"$1"/task/*/status 2>/dev/null | awk '/^voluntary_ctxt_switches/ { s += $2 } END { print s }'; }
idle_cpu() {  # idle_cpu PID SECONDS: keyreg's CPU share and wake-ups over that time
    local c0 w0 c1 w1
    c0=$(cpu_ns "$1"); w0=$(wakeups "$1"); sleep "$2"; c1=$(cpu_ns "$1"); w1=$(wakeups "$1")
    awk -v c=$((c1 - c0)) -v w=$((w1 - w0)) -v s="$2" \
        'BEGIN { printf "%.4f %% of a core (%.3f ms CPU), %d wake-ups in %d s", 100 * c / 1e9 / s, c / 1e6, w, s }'
}

sim=
cleanup() {
    [ -n "$sim" ] && kill "$sim" 2>/dev/null && wait "$sim" 2>/dev/null
    [ -n "${app:-}" ] && kill "$app" 2>/dev/null && wait "$app" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

plug_in() {  # plug_in ANNOUNCE_AFTER_MS
    local out=$work/sim.out
    : >"$out"
    args=(--no-link --quiet --check --announce KX-LINK8 --announce-after "$1" --announce-every 1000)
    [ "$pace" != 0 ] && args+=(--pace "$pace")
    build/tools/modulesim/modulesim "${args[@]}" >"$out" &
    sim=$!
    for _ in $(seq 50); do grep -q "slave" "$out" && break; sleep 0.1; done
    link "$(sed -n 's/^modulesim: slave //p' "$out")"
}
pull_out() {
    link "$work/no-module"
    kill "$sim"; wait "$sim" 2>/dev/null || true
    sim=
}

link "$work/no-module"
build/keyreg/keyreg --register build/keyreg/Dat/sample.Csv --port COM3 --each >"$work/out" 2>"$work/err" &
app=$!
sleep 1
echo "keyreg waits for COM3, port gone: $(idle_cpu $app 5)"
for i in $(seq "$modules"); do
    if [ "$i" = 1 ]; then
        plug_in 6000
        sleep 0.5
        echo "keyreg waits for the announcement, port open: $(idle_cpu $app 5)"
    else
        plug_in 300
    fi
    for _ in $(seq 300); do [ "$(grep -c ' ms$' "$work/out")" -ge "$i" ] && break; sleep 0.1; done
    sleep 0.2  # the module's "Quit" line
    pull_out
done
kill -INT "$app"
status=0
wait "$app" || status=$?
app=
echo
echo "keyreg's output (exit code $status):"
cat "$work/out"
echo
echo "keyreg's messages:"
cat "$work/err"
echo
echo "The demo's registration log ($log), the lines of this run:"
tail -n "$modules" "$log"
