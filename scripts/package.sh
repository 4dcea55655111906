#!/usr/bin/env bash
# Builds the source package vrktools (.dsc and .tar.xz) and the binary packages keyreg (with
# modulesim) and launchpanel with dpkg-buildpackage from a clean copy of the source tree
# (tracked files and new ones not ignored), and leaves them with their .changes and .buildinfo
# files and the build's log (build.log) in build-deb/. The package build runs the test suite
# unless DEB_BUILD_OPTIONS holds nocheck. JOBS sets the parallel jobs (default: all cores).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh debhelper dpkg-dev

version=$(dpkg-parsechangelog -S Version)
project_version=$(sed -n 's/^project([a-z]* VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
if [ "$version" != "$project_version" ]; then
    echo "debian/changelog says $version, CMakeLists.txt $project_version: --version would not match" >&2
    exit 1
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
src="$work/vrktools-$version"
mkdir "$src"
git ls-files -z --cached --others --exclude-standard |
    tar --null --ignore-failed-read -T - -c 2>/dev/null | tar -x -C "$src"

(cd "$src" && dpkg-buildpackage -us -uc -j"${JOBS:-$(nproc)}") 2>&1 | tee "$work/build.log"

rm -rf build-deb
mkdir build-deb
mv "$work"/*.dsc "$work"/*.tar.* "$work"/*.deb "$work"/*.changes "$work"/*.buildinfo "$work/build.log" build-deb/
ls -l build-deb
