#!/usr/bin/env bash
# Proves the Debian packages on a machine that has never seen the source tree:
#   1. builds them (scripts/package.sh, without the test suite, which check.sh runs),
#   2. lists and inspects them (dpkg-deb -c, every file the programs need, lintian: no errors),
#   3. resolves their dependencies against the Debian 12 archive as if nothing were installed,
#   4. installs them with dpkg into a throw-away root and, from there, runs --version of all
#      three programs and keyreg offscreen against modulesim, ended by SIGTERM as a logout does,
#   5. checks that keyreg wrote its settings into the user's config folder and its tables into
#      the user's data folder, and that nothing under the installed prefix changed.
# Runs lintian as an unprivileged user, as lintian asks. Installs debhelper, lintian, appstream and desktop-file-utils if they are missing.
set -euo pipefail
cd "$(dirname "$0")/.."

say() { printf '== %s\n' "$*"; }
fail() { printf 'FAIL: %s\n' "$*" >&2; exit 1; }

missing=()
for p in debhelper dpkg-dev lintian appstream desktop-file-utils; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
    sudo_cmd=()
    [ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
    DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

say "building the packages"
build_log=$(mktemp)
DEB_BUILD_OPTIONS="nocheck ${DEB_BUILD_OPTIONS:-}" bash scripts/package.sh >"$build_log" 2>&1 ||
    { tail -40 "$build_log"; fail "package build (log: $build_log)"; }
mv "$build_log" build-deb/build.log
keyreg_deb=$(ls build-deb/keyreg_*.deb)
launchpanel_deb=$(ls build-deb/launchpanel_*.deb)

say "contents"
expect_files() {  # expect_files <deb> <path>...
    local deb=$1 listing
    shift
    listing=$(dpkg-deb -c "$deb" | awk '{print $6}')
    for f in "$@"; do
        grep -qx "./$f" <<<"$listing" || fail "$deb lacks $f"
    done
}
icons() {  # icons <name>: the theme's sizes
    for s in 16 22 24 32 48 64 128 256; do echo "usr/share/icons/hicolor/${s}x${s}/apps/$1.png"; done
}
# shellcheck disable=SC2046
expect_files "$keyreg_deb" usr/bin/keyreg usr/bin/modulesim usr/share/applications/keyreg.desktop \
    usr/share/metainfo/com.vornak.keyreg.metainfo.xml usr/share/keyreg/Dat/sample.Csv \
    usr/share/man/man1/keyreg.1.gz usr/share/man/man1/modulesim.1.gz usr/share/doc/keyreg/copyright \
    $(icons keyreg)
# shellcheck disable=SC2046
expect_files "$launchpanel_deb" usr/bin/launchpanel usr/share/applications/launchpanel.desktop \
    usr/share/metainfo/com.vornak.launchpanel.metainfo.xml usr/share/man/man1/launchpanel.1.gz \
    usr/share/doc/launchpanel/copyright $(icons launchpanel)
for deb in "$keyreg_deb" "$launchpanel_deb"; do
    echo "-- $deb: $(stat -c %s "$deb") bytes, installed size $(dpkg-deb -f "$deb" Installed-Size) KiB"
    dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print "   " $6}'
    dpkg-deb -f "$deb" Depends Recommends | sed 's/^/   /'
done

say "lintian"
lintian_out=$(setpriv --reuid=65534 --regid=65534 --clear-groups env HOME=/tmp \
    lintian --fail-on error --display-info --pedantic --display-experimental build-deb/*.deb 2>&1) || { echo "$lintian_out"; fail "lintian reports errors"; }
echo "${lintian_out:-(nothing to report)}"

work=$(mktemp -d)
sim=
app=
cleanup() {
    [ -n "$app" ] && kill "$app" 2>/dev/null
    [ -n "$sim" ] && kill "$sim" 2>/dev/null
    wait 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

say "dependencies on a Debian 12 with nothing installed"
: >"$work/empty-status"
apt-get -s -q -o Dir::State::status="$work/empty-status" -o Debug::NoLocking=1 \
    install --no-install-recommends "./$keyreg_deb" "./$launchpanel_deb" >"$work/apt.log" 2>&1 ||
    { cat "$work/apt.log"; fail "the dependencies do not resolve"; }
echo "resolve: $(grep -c '^Inst ' "$work/apt.log") packages to install, keyreg and launchpanel among them"
grep -q '^Inst keyreg ' "$work/apt.log" && grep -q '^Inst launchpanel ' "$work/apt.log" ||
    fail "apt would not install the packages"

say "installing into a throw-away root"
root="$work/root"
mkdir -p "$root/var/lib/dpkg/updates" "$root/var/lib/dpkg/info"
: >"$root/var/lib/dpkg/status"
# The root holds only our packages; their libraries come from this machine.
dpkg --root="$root" --force-depends --force-script-chrootless -i "$keyreg_deb" "$launchpanel_deb" \
    >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log"; fail "dpkg could not install the packages"; }
dpkg --root="$root" -l keyreg launchpanel | tail -2
for f in "$root"/usr/share/applications/*.desktop; do desktop-file-validate "$f"; done
appstreamcli validate --no-net "$root"/usr/share/metainfo/*.xml >/dev/null ||
    fail "AppStream metainfo does not validate"
touch "$work/installed"
sleep 1  # file times have a resolution of a second on some file systems: later changes show

say "--version without a display"
for p in keyreg launchpanel modulesim; do
    out=$(env -i PATH=/usr/bin:/bin HOME="$work/home" "$root/usr/bin/$p" --version) || fail "$p --version"
    echo "$out" | sed "s/^/   $p: /"
done
env -i PATH=/usr/bin:/bin "$root/usr/bin/keyreg" --version | grep -qx "VORNAK KX-LINK8 Tool Ver.20200615" ||
    fail "keyreg --version lacks the tool name and version"
set +e
env -i PATH=/usr/bin:/bin "$root/usr/bin/keyreg" --no-such-option 2>/dev/null
rc=$?
set -e
[ "$rc" -eq 2 ] || fail "an unknown option gave exit code $rc, not 2"

say "keyreg offscreen against modulesim"
home="$work/home"
mkdir -p "$home" "$work/ports" "$work/run"
chmod 700 "$work/run"
run_env=(env -i PATH=/usr/bin:/bin HOME="$home" XDG_RUNTIME_DIR="$work/run" KEYREG_PORT_DIR="$work/ports"
    QT_QPA_PLATFORM=offscreen)
"${run_env[@]}" "$root/usr/bin/modulesim" --announce KX-LINK8 --announce-after 0 --announce-every 300 \
    >"$work/sim.log" 2>&1 &
sim=$!
for _ in $(seq 100); do [ -L "$work/ports/COM3" ] && break; sleep 0.1; done
[ -L "$work/ports/COM3" ] || fail "modulesim made no link"
slave=$(readlink "$work/ports/COM3")
(cd "$home" && exec "${run_env[@]}" "$root/usr/bin/keyreg") >"$work/keyreg.log" 2>&1 &
app=$!
opened=
for _ in $(seq 300); do
    if ls -l "/proc/$app/fd" 2>/dev/null | grep -q " $slave\$"; then opened=1; break; fi
    sleep 0.1
done
[ -n "$opened" ] || { cat "$work/keyreg.log"; fail "keyreg did not open COM3 ($slave)"; }
echo "keyreg (pid $app) holds $slave open"
kill -TERM "$app"
set +e
wait "$app"
rc=$?
set -e
app=
[ "$rc" -eq 0 ] || { cat "$work/keyreg.log"; fail "keyreg ended with $rc after SIGTERM"; }
kill "$sim"
wait "$sim" 2>/dev/null || true
sim=
sed 's/^/   modulesim: /' "$work/sim.log"

say "where keyreg wrote"
ini="$home/.config/keyreg/keyreg.ini"
[ -f "$ini" ] || fail "no $ini"
head -c 32 "$ini" | grep -q "^\[COMPORT\]" || fail "$ini does not start with [COMPORT]"
cmp "$home/.local/share/keyreg/Dat/sample.Csv" "$root/usr/share/keyreg/Dat/sample.Csv" ||
    fail "the sample table was not put into the user's data folder"
find "$home" -type f -printf '   ~/%P\n' | sort
changed=$(find "$root" -newer "$work/installed" ! -path "$root/var/lib/dpkg*" -print)
[ -z "$changed" ] || fail "written under the installed root: $changed"
echo "nothing written under $root"
say "package check passed"
