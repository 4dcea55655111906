#!/usr/bin/env bash
# Proves the Debian packages on a machine that has never seen the source tree:
#   1. builds them (scripts/package.sh, without the test suite, which check.sh runs),
#   2. lists and inspects them (dpkg-deb -c, every file the programs need, lintian: no errors),
#   3. resolves their dependencies against the Debian 12 archive as if nothing were installed,
#   4. installs them with dpkg into a throw-away root and, from there, runs --version of all
#      three programs and keyreg offscreen against modulesim, ended by SIGTERM as a logout does,
#   5. checks that keyreg wrote its settings into the user's config folder and its tables into
#      the user's data folder, and that nothing under the installed prefix changed.
# With --chroot, steps 4 and 5 also run on a real fresh Debian 12: a minimal system made by
# debootstrap from deb.debian.org (kept in build-chroot/ for the next run), where apt installs
# the packages with their dependencies, without recommended packages, and an ordinary user runs
# the programs. That takes a few minutes more and needs the network to the Debian archive.
# Runs lintian as an unprivileged user, as lintian asks. Installs debhelper, lintian,
# appstream and desktop-file-utils (and debootstrap) if they are missing.
set -euo pipefail
cd "$(dirname "$0")/.."
use_chroot=
case "${1:-}" in
    "") ;;
    --chroot) use_chroot=1 ;;
    *) echo "usage: $0 [--chroot]" >&2; exit 2 ;;
esac

say() { printf '== %s\n' "$*"; }
fail() { printf 'FAIL: %s\n' "$*" >&2; exit 1; }

needed=(debhelper dpkg-dev lintian appstream desktop-file-utils)
[ -n "$use_chroot" ] && needed+=(debootstrap)
bash scripts/setup.sh "${needed[@]}"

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
mounts=()
cleanup() {  # after a failure: the programs may sit in a message box, so no second chance
    [ -n "$app" ] && kill -KILL "$app" 2>/dev/null
    [ -n "$sim" ] && kill -KILL "$sim" 2>/dev/null
    wait 2>/dev/null
    local m
    for m in "${mounts[@]}"; do umount "$m" || { echo "still mounted: $m; left $work" >&2; return; }; done
    rm -rf "$work"
}
trap cleanup EXIT

# scenario <label> <usr> <top> <home> <run...>: runs --version and keyreg against modulesim
# in an installed system. <usr> is where that system's /usr is seen from here without the
# "/usr", <top> likewise for the user's home, <home> the home as the programs see it, and
# <run...> the command prefix that runs a program there as the user (it must exec the program,
# so that a program started in the background keeps its process id).
scenario() {
    local label=$1 sys=$2 top=$3 home=$4
    shift 4
    local run=("$@") ports="$home/ports" rc out

    say "$label: --version without a display"
    for p in keyreg launchpanel modulesim; do
        out=$("${run[@]}" env -i PATH=/usr/bin:/bin HOME="$home" "/usr/bin/$p" --version) || fail "$p --version"
        echo "$out" | sed "s/^/   $p: /"
    done
    "${run[@]}" env -i /usr/bin/keyreg --version | grep -qx "VORNAK KX-LINK8 Tool Ver.20200615" ||
        fail "keyreg --version lacks the tool name and version"
    set +e
    ("${run[@]}" env -i /usr/bin/keyreg --no-such-option 2>/dev/null)
    rc=$?
    set -e
    [ "$rc" -eq 2 ] || fail "an unknown option gave exit code $rc, not 2"

    say "$label: keyreg offscreen against modulesim"
    touch "$work/before-run"
    sleep 1  # file times have a resolution of a second on some file systems: later changes show
    local run_env=(env -i PATH=/usr/bin:/bin HOME="$home" XDG_RUNTIME_DIR="$home/run" KEYREG_PORT_DIR="$ports"
        QT_QPA_PLATFORM=offscreen)
    "${run[@]}" "${run_env[@]}" /usr/bin/modulesim --announce KX-LINK8 --announce-after 0 --announce-every 300 \
        >"$work/sim.log" 2>&1 &
    sim=$!
    for _ in $(seq 100); do [ -L "$top$ports/COM3" ] && break; sleep 0.1; done
    [ -L "$top$ports/COM3" ] || fail "modulesim made no link"
    local slave
    slave=$(readlink "$top$ports/COM3")
    "${run[@]}" "${run_env[@]}" /usr/bin/keyreg >"$work/keyreg.log" 2>&1 &
    app=$!
    local opened=
    for _ in $(seq 300); do
        # Seen from here, a program in a chroot holds the terminal under the chroot's path.
        if ls -l "/proc/$app/fd" 2>/dev/null | grep -q " $top$slave\$"; then opened=1; break; fi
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

    say "$label: where keyreg wrote"
    local ini="$top$home/.config/keyreg/keyreg.ini"
    [ -f "$ini" ] || fail "no $ini"
    head -c 32 "$ini" | grep -q "^\[COMPORT\]" || fail "$ini does not start with [COMPORT]"
    cmp "$top$home/.local/share/keyreg/Dat/sample.Csv" "$sys/usr/share/keyreg/Dat/sample.Csv" ||
        fail "the sample table was not put into the user's data folder"
    find "$top$home" -type f -printf '   ~/%P\n' | sort
    local changed
    changed=$(find "$sys/usr" -newer "$work/before-run" -print)
    [ -z "$changed" ] || fail "written under the installed prefix: $changed"
    echo "nothing written under $sys/usr"
}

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
# Here the programs run as root, who could write the prefix: they must choose not to.
mkdir -p "$work/home/run"
chmod 700 "$work/home/run"
# Runs a command with /usr/bin/<program> taken from the root.
in_root() {
    local args=() a
    for a in "$@"; do
        case "$a" in /usr/bin/*) args+=("$root$a") ;; *) args+=("$a") ;; esac
    done
    exec "${args[@]}"
}
scenario "throw-away root" "$root" "" "$work/home" in_root

if [ -n "$use_chroot" ]; then
    cache=build-chroot/bookworm
    if [ ! -e "$cache.complete" ]; then
        say "making a minimal Debian 12 with debootstrap (once; kept in $cache)"
        rm -rf "$cache"
        mkdir -p build-chroot
        debootstrap --variant=minbase bookworm "$cache" http://deb.debian.org/debian >"$work/debootstrap.log" 2>&1 ||
            { tail -30 "$work/debootstrap.log"; fail "debootstrap"; }
        touch "$cache.complete"
    fi
    say "fresh Debian 12: apt install ./keyreg_*.deb ./launchpanel_*.deb"
    sys="$work/chroot"
    cp -a "$cache" "$sys"
    mount -t proc proc "$sys/proc" && mounts=("$sys/proc" "${mounts[@]}")
    # This machine's pseudo-terminals, so that keyreg's check for a port in use sees every
    # holder (a private instance would reuse the same device numbers). /dev holds no other device.
    mount --bind /dev/pts "$sys/dev/pts" && mounts=("$sys/dev/pts" "${mounts[@]}")
    cp /etc/resolv.conf "$sys/etc/resolv.conf"
    cp "$keyreg_deb" "$launchpanel_deb" "$sys/tmp/"
    chroot "$sys" apt-get update -q >"$work/apt-chroot.log" 2>&1 ||
        { cat "$work/apt-chroot.log"; fail "apt-get update in the chroot"; }
    DEBIAN_FRONTEND=noninteractive chroot "$sys" apt-get install -y -q --no-install-recommends \
        "/tmp/$(basename "$keyreg_deb")" "/tmp/$(basename "$launchpanel_deb")" >>"$work/apt-chroot.log" 2>&1 ||
        { tail -40 "$work/apt-chroot.log"; fail "apt install in the chroot"; }
    echo "apt installed $(grep -c '^Setting up ' "$work/apt-chroot.log") packages"
    chroot "$sys" dpkg-query -W -f='${Package} ${Version} ${Status}\n' keyreg launchpanel
    chroot "$sys" useradd --create-home --uid 1000 --shell /bin/sh tester
    chroot "$sys" install -d -m 700 -o tester -g tester /home/tester/run
    scenario "fresh Debian 12" "$sys" "$sys" /home/tester chroot "$sys" setpriv --reuid=1000 --regid=1000 --clear-groups
fi
say "package check passed"
