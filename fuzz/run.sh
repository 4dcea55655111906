#!/usr/bin/env bash
# Builds the libFuzzer targets with clang into build-fuzz/ and runs each for the given number
# of seconds (default 60), one after the other. Corpora are kept in build-fuzz/corpus-<target>
# between runs; the key-file corpus starts from the test data files. Crashing inputs are
# saved as build-fuzz/<target>-crash-…; run the target on such a file to see it again.
#   fuzz/run.sh [seconds]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
build=build-fuzz

CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_FUZZ=ON >/dev/null
cmake --build "$build" -j "$(nproc)" --target fuzz_reply fuzz_keyfile

mkdir -p "$build/corpus-fuzz_reply" "$build/corpus-fuzz_keyfile"
cp -n tests/keyreg_core/data/*.csv "$build/corpus-fuzz_keyfile/" 2>/dev/null || true

# Short allocation stacks and a small quarantine: the targets allocate a lot, and this more
# than doubles the rate without weakening the checks. A saved crash replays with full stacks.
export ASAN_OPTIONS="${ASAN_OPTIONS:-malloc_context_size=0:quarantine_size_mb=8}"

# max_len: key files need lines well past 255 bytes; fuzz_reply repeats its input itself.
run() {  # run <target> <max_len>
    echo "== $1, ${seconds}s"
    "$build/fuzz/$1" -max_total_time="$seconds" -max_len="$2" -print_final_stats=1 \
        -artifact_prefix="$build/$1-" "$build/corpus-$1"
}
run fuzz_reply 4096
run fuzz_keyfile 4096
