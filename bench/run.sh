#!/bin/sh
# Builds bench_link in Release (build-bench beside the sources) and runs it; arguments go to
# bench_link (--short for a quick run, --section N, --reps N).
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build-bench"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j8 --target bench_link
export QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}"
exec "$build/bench/bench_link" "$@"
