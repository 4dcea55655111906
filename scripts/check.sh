#!/usr/bin/env bash
# Installs what is needed, builds twice and runs the tests: the whole suite under
# AddressSanitizer with UndefinedBehaviorSanitizer, then the threaded tests under
# ThreadSanitizer. Build folders: build-asan/ and build-tsan/ beside this script's project.
# Both build with WERROR=ON: a compiler warning fails the check. A third build, the programs
# alone, uses the demo's build type (Release, -O3) with Debian's hardening flags, as the demo and
# the package build compile them, so that their warnings fail the check too (build-release/).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

jobs=$(nproc)
export QT_QPA_PLATFORM=offscreen
export XDG_RUNTIME_DIR="${XDG_RUNTIME_DIR:-$(mktemp -d)}"
chmod 700 "$XDG_RUNTIME_DIR"

build() {  # build <dir> <sanitizer> [extra cmake args]
    local dir=$1 san=$2
    shift 2
    cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSANITIZE="$san" -DWERROR=ON "$@" >/dev/null
    cmake --build "$dir" -j "$jobs"
}

echo "== ASan+UBSan build"
build build-asan address
echo "== ASan+UBSan tests"
ctest --test-dir build-asan --output-on-failure -j "$jobs"

echo "== TSan build"
build build-tsan thread
echo "== TSan tests (threaded)"
ctest --test-dir build-tsan --output-on-failure -L threaded -j "$jobs"

echo "== Release build with dpkg-buildflags' hardening flags (the programs, no tests)"
cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DWERROR=ON -DBUILD_TESTING=OFF \
    -DCMAKE_CXX_FLAGS="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)" \
    -DCMAKE_EXE_LINKER_FLAGS="$(dpkg-buildflags --get LDFLAGS)" >/dev/null
cmake --build build-release -j "$jobs"
echo "== all green"
