#!/bin/sh
# Builds bench_link in Release (build-bench beside the sources) and runs it; arguments go to
# bench_link (--short for a quick run, --section N, --reps N). Without a QT_QPA_PLATFORM of
# your own it draws offscreen on a 1920x1080 screen, so the window is as tall as on a desktop.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build-bench"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j8 --target bench_link
if [ -z "${QT_QPA_PLATFORM:-}" ]; then
    screen="$build/bench/offscreen-1080.json"
    printf '{ "screens": [ { "name": "bench", "x": 0, "y": 0, "width": 1920, "height": 1080, "logicalDpi": 96 } ] }\n' >"$screen"
    QT_QPA_PLATFORM="offscreen:configfile=$screen"
fi
export QT_QPA_PLATFORM
if [ -z "${XDG_RUNTIME_DIR:-}" ]; then
    XDG_RUNTIME_DIR=$(mktemp -d)
    export XDG_RUNTIME_DIR
fi
# The stand-alone rows first: a registration through a USB adapter's latency timer at 16 ms and
# at 1 ms, CP932 conversion of a MiB, the registration log's append by log size and 20 writers.
cmake --build "$build" -j4 --target bench_latency >/dev/null && "$build/bench/bench_latency" || echo "bench_latency: FAILED"
cmake --build "$build" -j4 --target bench_codepage >/dev/null && "$build/bench/bench_codepage" || echo "bench_codepage: FAILED"
cmake --build "$build" -j4 --target bench_log >/dev/null && "$build/bench/bench_log" || echo "bench_log: failed or a goal missed"
exec "$build/bench/bench_link" "$@"
