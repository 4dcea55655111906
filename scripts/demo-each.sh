#!/usr/bin/env bash
# Registers build/keyreg/Dat/sample.Csv into MODULES simulated modules; run through
# "scripts/demo.sh --each", which builds first. Usage: demo-each.sh MODULES PACE_BAUD (0: none)
# [PORTS]. With one port (the default) the modules come in a row on COM3; with PORTS ports
# (COM10, COM11, …) keyreg serves them all as a station (--port 'COM*') and the modules come in
# waves, one on every port at the same moment.
# Each name in a private port-link folder always points somewhere that is not a real device: at
# a module's pseudo-terminal while it is plugged in, at a missing file while none is.
# The registration log is the demo's own, build/demo/state/keyreg/registrations.csv, kept
# between runs; the user's own log is never touched.
set -euo pipefail
cd "$(dirname "$0")/.."
modules=$1 pace=$2 nports=${3:-1}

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

names=()
if [ "$nports" = 1 ]; then
    names=(COM3)
    keyreg_ports=(--port COM3)
else
    for p in $(seq 0 $((nports - 1))); do names+=("COM$((10 + p))"); done
    keyreg_ports=(--port 'COM*')
fi

link() { ln -s "$2" "$ports/.$1.tmp" && mv -T "$ports/.$1.tmp" "$ports/$1"; }
# CPU nanoseconds and wake-ups (voluntary context switches) of all the threads of a process and
# of its children (a station's port processes).
tree() { echo "$1"; pgrep -P "$1" || true; }
cpu_ns() { for p in $(tree "$1"); do cat /proc/"$p"/task/*/schedstat 2>/dev/null; done | awk '{ s += $1 } END { print s + 0 }'; }
wakeups() { for p in $(tree "$1"); do cat /proc/"$p"/task/*/status 2>/dev/null; done | awk '/^voluntary_ctxt_switches/ { s += $2 } END { print s + 0 }'; }
idle_cpu() {  # idle_cpu PID SECONDS: keyreg's CPU share and wake-ups over that time
    local c0 w0 c1 w1
    c0=$(cpu_ns "$1"); w0=$(wakeups "$1"); sleep "$2"; c1=$(cpu_ns "$1"); w1=$(wakeups "$1")
    awk -v c=$((c1 - c0)) -v w=$((w1 - w0)) -v s="$2" \
        'BEGIN { printf "%.4f %% of a core (%.3f ms CPU), %d wake-ups in %d s", 100 * c / 1e9 / s, c / 1e6, w, s }'
}

declare -A sim=()
cleanup() {
    for p in "${sim[@]}"; do kill "$p" 2>/dev/null && wait "$p" 2>/dev/null; done
    [ -n "${app:-}" ] && kill "$app" 2>/dev/null && wait "$app" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

plug_in() {  # plug_in NAME ANNOUNCE_AFTER_MS
    local out=$work/sim-$1.out
    : >"$out"
    args=(--no-link --quiet --check --announce KX-LINK8 --announce-after "$2" --announce-every 1000)
    [ "$pace" != 0 ] && args+=(--pace "$pace")
    build/tools/modulesim/modulesim "${args[@]}" >"$out" &
    sim[$1]=$!
    for _ in $(seq 50); do grep -q "slave" "$out" && break; sleep 0.1; done
    link "$1" "$(sed -n 's/^modulesim: slave //p' "$out")"
}
pull_out() {  # pull_out NAME
    link "$1" "$work/no-module"
    kill "${sim[$1]}"; wait "${sim[$1]}" 2>/dev/null || true
    unset "sim[$1]"
}

for n in "${names[@]}"; do link "$n" "$work/no-module"; done
build/keyreg/keyreg --register build/keyreg/Dat/sample.Csv "${keyreg_ports[@]}" --each >"$work/out" 2>"$work/err" &
app=$!
sleep 1
echo "keyreg waits for ${#names[@]} port(s), port gone: $(idle_cpu $app 5)"
done_modules=0
wave=0
while [ "$done_modules" -lt "$modules" ]; do
    wave=$((wave + 1))
    plugged=()
    for n in "${names[@]}"; do
        [ $((done_modules + ${#plugged[@]})) -lt "$modules" ] || break
        if [ "$wave" = 1 ]; then plug_in "$n" 6000; else plug_in "$n" 300; fi
        plugged+=("$n")
    done
    if [ "$wave" = 1 ]; then
        sleep 0.5
        echo "keyreg waits for the announcement, port(s) open: $(idle_cpu $app 5)"
    fi
    done_modules=$((done_modules + ${#plugged[@]}))
    for _ in $(seq 300); do [ "$(grep -c ' ms$' "$work/out")" -ge "$done_modules" ] && break; sleep 0.1; done
    sleep 0.2  # the modules' "Quit" lines
    for n in "${plugged[@]}"; do pull_out "$n"; done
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
