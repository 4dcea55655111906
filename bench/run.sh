#!/bin/sh
# Builds the benchmarks in Release (build-bench beside the sources) and runs them:
# - bench_latency, bench_codepage, bench_log and bench_station, which stand alone (a USB
#   adapter's latency timer, CP932 conversion, the registration log, many ports at once);
# - bench_link, the serial link, offscreen on a 1920x1080 screen (without a QT_QPA_PLATFORM of
#   your own); the arguments go to it (--short for a quick run, --section N, --reps N);
# - bench_window, the real keyreg on an X display that this script starts (Xvfb, on the display
#   number in KEYREG_BENCH_DISPLAY or the first free one from :90), driven with X key presses;
#   its arguments come from KEYREG_BENCH_WINDOW_ARGS (--short passes on to it as well).
# The pyserial client of bench_window needs Debian's python3-serial; without it, and without
# Xvfb, the figures it would give say "not available" instead of failing the run.
# bench_window measures the terminals CuteCom and gtkterm in the same rounds as keyreg when they
# are installed (apt-get install cutecom gtkterm; neither is needed otherwise), beside
# bench_minimal, the toolkit's floor built here.
# Cores: the measured program on one core, the simulated module and the drivers on another, the
# X server on a third: the last three of the machine unless KEYREG_BENCH_CORES gives
# "PROGRAM,MODULE,XSERVER".
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build-bench"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j4 --target bench_link bench_window
cpus=$(nproc)
cores=${KEYREG_BENCH_CORES:-}
if [ -z "$cores" ] && [ "$cpus" -ge 3 ]; then
    cores="$((cpus - 1)),$((cpus - 2)),$((cpus - 3))"
fi
xcore=""
if [ -n "$cores" ]; then
    KEYREG_BENCH_CORES="${cores%,*}"
    xcore="${cores##*,}"
    export KEYREG_BENCH_CORES
fi
if [ -z "${XDG_RUNTIME_DIR:-}" ]; then
    XDG_RUNTIME_DIR=$(mktemp -d)
    export XDG_RUNTIME_DIR
fi
# The stand-alone rows first: a registration through a USB adapter's latency timer at 16 ms and
# at 1 ms, CP932 conversion of a MiB, the registration log's append by log size and 20 writers.
status=0
cmake --build "$build" -j4 --target bench_latency >/dev/null && "$build/bench/bench_latency" || { echo "bench_latency: FAILED"; status=1; }
cmake --build "$build" -j4 --target bench_codepage >/dev/null && "$build/bench/bench_codepage" || { echo "bench_codepage: FAILED"; status=1; }
cmake --build "$build" -j4 --target bench_log >/dev/null && "$build/bench/bench_log" || { echo "bench_log: failed or a goal missed"; status=1; }
cmake --build "$build" -j4 --target bench_station >/dev/null && "$build/bench/bench_station" || { echo "bench_station: FAILED"; status=1; }
window_args=${KEYREG_BENCH_WINDOW_ARGS:-}
for a in "$@"; do
    [ "$a" = "--short" ] && window_args="$window_args --short"
done

(
    if [ -z "${QT_QPA_PLATFORM:-}" ]; then
        screen="$build/bench/offscreen-1080.json"
        printf '{ "screens": [ { "name": "bench", "x": 0, "y": 0, "width": 1920, "height": 1080, "logicalDpi": 96 } ] }\n' >"$screen"
        QT_QPA_PLATFORM="offscreen:configfile=$screen"
    fi
    export QT_QPA_PLATFORM
    exec "$build/bench/bench_link" "$@"
) || status=1

if ! command -v Xvfb >/dev/null 2>&1; then
    echo "bench_window: not available (no Xvfb; scripts/setup.sh installs it)"
    exit $status
fi
display=${KEYREG_BENCH_DISPLAY:-}
if [ -z "$display" ]; then
    display=90
    while [ -e "/tmp/.X11-unix/X$display" ] || [ -e "/tmp/.X$display-lock" ]; do
        display=$((display + 1))
    done
fi
if [ -n "$xcore" ]; then
    taskset -c "$xcore" Xvfb ":$display" -screen 0 1920x1080x24 -nolisten tcp >/dev/null 2>&1 &
else
    Xvfb ":$display" -screen 0 1920x1080x24 -nolisten tcp >/dev/null 2>&1 &
fi
xvfb=$!
trap 'kill "$xvfb" 2>/dev/null || true' EXIT INT TERM
tries=0
while [ ! -e "/tmp/.X11-unix/X$display" ] && [ $tries -lt 50 ]; do
    sleep 0.1
    tries=$((tries + 1))
done
# The window runs as on a desktop: no platform of the caller's, a display of its own.
# shellcheck disable=SC2086
env -u QT_QPA_PLATFORM DISPLAY=":$display" "$build/bench/bench_window" $window_args || status=1
exit $status
