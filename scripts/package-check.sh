#!/usr/bin/env bash
# Proves the Debian packages on a machine that has never seen the source tree:
#   1. builds the source package and the binary packages (scripts/package.sh, without the test
#      suite, which check.sh runs),
#   2. lists and inspects them (dpkg-deb -c, every file the programs need) and runs lintian on
#      the source and binary packages: any error or warning fails,
#   3. resolves their dependencies against the Debian 12 archive as if nothing were installed,
#   4. installs them with dpkg into a throw-away root and, from there, runs --version of all
#      three programs and keyreg offscreen against modulesim, ended by SIGTERM as a logout does,
#   5. checks that keyreg wrote its settings into the user's config folder and its tables into
#      the user's data folder, and that nothing under the installed prefix changed,
#   6. checks there the version in every place it is written (packages, --version, man pages,
#      AppStream releases, NEWS) and the desktop side: the MIME type resolves a key-code table
#      to keyreg (xdg-mime), and both programs start under a Wayland compositor (weston's
#      headless back end) with keyreg's box over its window (its transient parent) and end with
#      0 on SIGTERM,
#   7. runs the packages' autopkgtest (debian/tests) with the chroot virtualisation server on a
#      copy-on-write view of this machine (an overlay mount of /; this machine stays untouched),
#      and there lets udev parse the installed rule (udevadm verify, or udevadm test),
#   8. fails when the package build printed a compiler warning.
# Every mount is made in a mount namespace of the script's own, so whatever ends it (a failure,
# Ctrl+C, kill -9) takes the mounts along and this machine's own namespace never sees them.
# With --chroot, steps 4, 5 and 7 also run on a real fresh Debian 12: a minimal system made by
# debootstrap (kept in build-chroot/ for the next run) from the Debian archive this machine's
# apt uses, where apt installs the packages with their dependencies, without recommended
# packages, and an ordinary user runs the programs. That takes a few minutes more and needs the
# network to that archive.
# Runs lintian as an unprivileged user, as lintian asks. Installs debhelper, lintian, autopkgtest,
# appstream, desktop-file-utils, weston, qt6-wayland, udev and shared-mime-info (and
# debootstrap) if they are missing.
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

if [ -z "${PACKAGE_CHECK_OUTSIDE:-}" ]; then
    [ "$(id -u)" -eq 0 ] || fail "needs root (mounts, dpkg --root, autopkgtest)"
    # The parent stays in this machine's namespace: the check looks at its mounts below.
    PACKAGE_CHECK_OUTSIDE=$$ unshare --mount --propagation private bash "$0" "$@"
    exit
fi

needed=(debhelper dpkg-dev lintian autopkgtest appstream desktop-file-utils weston qt6-wayland udev
    shared-mime-info libglib2.0-bin xdg-utils)
[ -n "$use_chroot" ] && needed+=(debootstrap)
bash scripts/setup.sh "${needed[@]}"

say "building the packages"
build_log=$(mktemp)
DEB_BUILD_OPTIONS="nocheck ${DEB_BUILD_OPTIONS:-}" bash scripts/package.sh >"$build_log" 2>&1 ||
    { tail -40 "$build_log"; fail "package build (log: $build_log)"; }
rm -f "$build_log"
keyreg_deb=$(ls build-deb/keyreg_*.deb)
launchpanel_deb=$(ls build-deb/launchpanel_*.deb)
dsc=$(ls build-deb/vrktools_*.dsc)
changes=$(ls build-deb/vrktools_*.changes)

say "source package"
unpacked=$(mktemp -d)
# Checks the checksums; unsigned, as built here.
out=$(dpkg-source -x "$dsc" "$unpacked/src" 2>&1) || { echo "$out"; fail "dpkg-source cannot unpack $dsc"; }
[ -x "$unpacked/src/debian/tests/register-sample" ] || fail "the source package lacks its autopkgtest"
rm -rf "$unpacked"
grep -A9 '^Files:' "$dsc" | sed -n 's/^ [0-9a-f]* \([0-9]*\) \(.*\)/   \2: \1 bytes/p'

say "contents"
expect_files() {  # expect_files <deb> <path>...
    local deb=$1 listing
    shift
    listing=$(dpkg-deb -c "$deb" | awk '{print $6}')
    for f in "$@"; do
        grep -qx "./$f" <<<"$listing" || fail "$deb lacks $f"
    done
}
icons() {  # icons <name>: the theme's sizes and the scalable icon
    for s in 16 22 24 32 48 64 128 256; do echo "usr/share/icons/hicolor/${s}x${s}/apps/$1.png"; done
    echo "usr/share/icons/hicolor/scalable/apps/$1.svg"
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

for deb in "$keyreg_deb" "$launchpanel_deb"; do
    dpkg-deb -f "$deb" Recommends | grep -qw qt6-wayland || fail "$deb does not recommend qt6-wayland"
done
expect_files "$keyreg_deb" usr/share/mime/packages/keyreg.xml lib/udev/rules.d/60-keyreg.rules \
    usr/share/doc/keyreg/NEWS.gz usr/share/doc/keyreg/README.md.gz
expect_files "$launchpanel_deb" usr/share/doc/launchpanel/NEWS.gz usr/share/doc/launchpanel/README.md.gz

say "lintian: source and binary packages ($changes)"
lintian_out=$(setpriv --reuid=65534 --regid=65534 --clear-groups env HOME=/tmp \
    lintian --fail-on error,warning --display-info --pedantic --display-experimental "$changes" 2>&1) ||
    { echo "$lintian_out"; fail "lintian reports errors or warnings"; }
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

# The Debian 12 archive this machine's apt uses, as apt itself reads its sources (any file, any
# form, any mirror): the first source of the release bookworm with the component main.
archive_mirror() {
    apt-get indextargets --format '$(REPO_URI)' 'Release: bookworm' 'Component: main' 'Target-Of: deb' |
        grep -E '^(https?|file)://' | head -n 1
}

# autopkgtest_in <label> <root>: runs debian/tests of the source package against the binary
# packages with the chroot virtualisation server in <root> (proc and the pseudo-terminals
# mounted there by the caller).
autopkgtest_in() {
    local label=$1 root=$2 rc=0
    say "$label: autopkgtest (chroot virtualisation server)"
    autopkgtest --output-dir "$work/autopkgtest-$RANDOM" "$dsc" "$keyreg_deb" "$launchpanel_deb" \
        -- chroot "$root" >"$work/autopkgtest.log" 2>&1 || rc=$?
    sed -n '/^register-sample/p; /^registered /p; /^FAIL/,$p' "$work/autopkgtest.log" | awk '!seen[$0]++' | sed 's/^/   /'
    [ "$rc" -eq 0 ] || { tail -60 "$work/autopkgtest.log"; fail "autopkgtest ended with $rc"; }
}

# sigterm_and_wait: sends SIGTERM to the program $app, waits for it and succeeds when it ended
# with 0; rc is its exit status.
sigterm_and_wait() {
    kill -TERM "$app"
    set +e
    wait "$app"
    rc=$?
    set -e
    app=
    [ "$rc" -eq 0 ]
}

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
    sigterm_and_wait || { cat "$work/keyreg.log"; fail "keyreg ended with $rc after SIGTERM"; }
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

# udev_rule_parses <label> <root>: udev in <root> (keyreg installed there) reads the module's
# rule without a complaint. udevadm verify where udev has it (systemd 253 on); Debian 12's udev
# reads every rules file in udevadm test and names each line it cannot parse.
udev_rule_parses() {
    local label=$1 sys=$2 rule out
    say "$label: the module's udev rule"
    rule=$(cd "$sys" && ls lib/udev/rules.d/*-keyreg.rules usr/lib/udev/rules.d/*-keyreg.rules 2>/dev/null | head -n 1)
    [ -n "$rule" ] || fail "no keyreg udev rule installed in $sys"
    if chroot "$sys" udevadm verify --help >/dev/null 2>&1; then
        out=$(chroot "$sys" udevadm verify "/$rule" 2>&1) || { echo "$out"; fail "udevadm verify /$rule"; }
    else
        # /lib may be a link to /usr/lib: udev names the file by either path.
        local file="(/usr)?/${rule#usr/}"
        out=$(chroot "$sys" udevadm test --action=add /sys/class/tty/tty0 2>&1 || true)
        grep -Eq "^Reading rules file: $file\$" <<<"$out" || { echo "$out" | tail -20; fail "udev did not read /$rule"; }
        if grep -Eq "^$file:" <<<"$out"; then grep -E "^$file:" <<<"$out"; fail "udev cannot parse /$rule"; fi
    fi
    echo "/$rule: read, no complaint"
    grep -v '^#' "$sys/$rule" | sed 's/^/   /'
}

# mime_resolves <usr-share>: a key-code table (with and without a UTF-8 mark) is of the type
# text/x-kxlink8-table and opens in keyreg; another CSV file stays text/csv. xdg-mime asks GIO,
# as on GNOME, with the installed MIME database and desktop entries.
mime_resolves() {
    local share=$1 dir got
    dir=$(mktemp -d -p "$work")
    got=$(update-mime-database "$share/mime" 2>&1 | grep -v -e 'is not in the search path' -e '^set by the' \
        -e '^environment variables' -e '^be able to find' -e '^directories currently' -e '^- /' -e '^$' || true)
    [ -z "$got" ] || { echo "$got"; fail "update-mime-database"; }
    cp "$share/keyreg/Dat/sample.Csv" "$dir/table.Csv"
    { printf '\357\273\277'; cat "$share/keyreg/Dat/sample.Csv"; } >"$dir/marked.csv"
    printf 'name,count\r\nkeys,70\r\n' >"$dir/other.csv"
    local xdg=(env -i PATH=/usr/bin:/bin HOME="$dir" XDG_DATA_HOME="$dir/none" XDG_DATA_DIRS="$share:/usr/share"
        XDG_CURRENT_DESKTOP=GNOME xdg-mime)
    for f in table.Csv:text/x-kxlink8-table marked.csv:text/x-kxlink8-table other.csv:text/csv; do
        got=$("${xdg[@]}" query filetype "$dir/${f%%:*}" 2>/dev/null)
        [ "$got" = "${f#*:}" ] || fail "xdg-mime: ${f%%:*} is '$got', not ${f#*:}"
        echo "   ${f%%:*}: $got"
    done
    got=$("${xdg[@]}" query default text/x-kxlink8-table 2>/dev/null)
    [ "$got" = keyreg.desktop ] || fail "xdg-mime: a key-code table opens with '$got', not keyreg.desktop"
    echo "   text/x-kxlink8-table opens with $got"
    grep -qx 'Exec=keyreg %f' "$share/applications/keyreg.desktop" || fail "keyreg.desktop does not pass the file"
}

# under_wayland <bin>: both programs from <bin> under weston's headless back end, with Qt's
# Wayland plugin and no X server. keyreg starts without its port, so its "Can't Open" box comes
# up: the protocol log must show that box's toplevel made a child of the window's
# (xdg_toplevel.set_parent), which is what lets the compositor put it over the window. Each
# program then ends with 0 on SIGTERM.
under_wayland() {
    local bin=$1 run="$work/wayland-run" wl rc p log parent child
    say "Wayland: keyreg and launchpanel under weston (headless)"
    mkdir -p "$run" && chmod 700 "$run"
    XDG_RUNTIME_DIR=$run weston --backend=headless-backend.so --socket=wayland-check --idle-time=0 \
        --width=1024 --height=768 >"$work/weston.log" 2>&1 &
    wl=$!
    for _ in $(seq 100); do [ -S "$run/wayland-check" ] && break; sleep 0.1; done
    [ -S "$run/wayland-check" ] || { cat "$work/weston.log"; kill "$wl"; fail "weston did not start"; }
    for p in keyreg launchpanel; do
        log="$work/wayland-$p.log"
        mkdir -p "$work/wayland-home-$p/ports"
        env -i PATH=/usr/bin:/bin HOME="$work/wayland-home-$p" XDG_RUNTIME_DIR="$run" WAYLAND_DISPLAY=wayland-check \
            QT_QPA_PLATFORM=wayland WAYLAND_DEBUG=client KEYREG_PORT_DIR="$work/wayland-home-$p/ports" \
            "$bin/$p" >"$log" 2>&1 &
        app=$!
        local want='xdg_toplevel@[0-9]*\.set_title'
        [ "$p" = keyreg ] && want='xdg_toplevel@[0-9]*\.set_parent(xdg_toplevel@[0-9]*)'
        for _ in $(seq 200); do grep -q "$want" "$log" && break; kill -0 "$app" 2>/dev/null || break; sleep 0.1; done
        grep -q "$want" "$log" || { tail -20 "$log"; kill "$wl"; fail "$p under Wayland: no '$want'"; }
        if [ "$p" = keyreg ]; then
            # The first toplevel is the window; the box's must name it as its parent.
            parent=$(grep -o 'get_toplevel(new id xdg_toplevel@[0-9]*)' "$log" | head -n 1 | grep -o '@[0-9]*')
            child=$(grep -o 'set_parent(xdg_toplevel@[0-9]*)' "$log" | head -n 1 | grep -o '@[0-9]*')
            [ "$child" = "$parent" ] || { kill "$wl"; fail "keyreg's box names xdg_toplevel$child as parent, the window is $parent"; }
            grep -q 'set_title("Warning")' "$log" || { kill "$wl"; fail "keyreg's box under Wayland is not the warning"; }
            echo "   keyreg: the \"Can't Open\" box is a child of the window (xdg_toplevel$parent)"
        fi
        sigterm_and_wait || { grep -v '^\[' "$log" | tail -20; kill "$wl"; fail "$p under Wayland ended with $rc after SIGTERM"; }
        echo "   $p: started under Wayland, ended with 0 on SIGTERM"
    done
    kill "$wl"
    wait "$wl" 2>/dev/null || true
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
for f in "$root"/usr/share/applications/*.desktop; do
    out=$(desktop-file-validate "$f" 2>&1) && [ -z "$out" ] || { echo "$out"; fail "desktop-file-validate $f"; }
done
# The install menu is for the distribution medium; installed, it is not offered in the menu.
grep -qx 'NoDisplay=true' "$root/usr/share/applications/launchpanel.desktop" ||
    fail "launchpanel.desktop is offered in the menu"
grep -q 'NoDisplay' "$root/usr/share/applications/keyreg.desktop" && fail "keyreg.desktop is hidden from the menu"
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
say "throw-away root: one version everywhere"
version=$(dpkg-parsechangelog -S Version)
release_date=$(date -u -d "$(dpkg-parsechangelog -S Date)" +%F)
for deb in "$keyreg_deb" "$launchpanel_deb"; do
    [ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "$deb is not version $version"
done
for p in keyreg launchpanel modulesim; do
    [ "$("$root/usr/bin/$p" --version | tail -n 1)" = "$p $version" ] || fail "$p --version does not end with $p $version"
    zcat "$root/usr/share/man/man1/$p.1.gz" | head -n 1 | grep -qF "\"$release_date\" \"$p $version\"" ||
        fail "$p(1) does not carry $release_date and $version"
done
for f in "$root"/usr/share/metainfo/*.xml; do
    grep -qF "<release version=\"$version\" date=\"$release_date\"/>" "$f" || fail "$f lacks the release $version"
done
for pkg in keyreg launchpanel; do
    [ "$(zcat "$root/usr/share/doc/$pkg/NEWS.gz" | head -n 1)" = "vrktools $version ($release_date)" ] ||
        fail "/usr/share/doc/$pkg/NEWS does not begin with $version"
done
echo "   $version of $release_date: packages, --version, man pages, AppStream releases, NEWS"
say "throw-away root: the MIME type of key-code tables"
mime_resolves "$root/usr/share"
under_wayland "$root/usr/bin"

# A copy-on-write view of this machine: apt installs the packages there, not here. The upper
# layer lies on a tmpfs of this namespace's own, as overlayfs wants it outside the lower one.
view=$(mktemp -d -p /dev/shm package-check.XXXXXX)
mount_at() {  # mount_at <target> <mount arguments...>: mounts, and unmounts at the end
    local target=$1
    shift
    mount "$@" "$target" || fail "cannot mount $target"
    mounts=("$target" "${mounts[@]}")
}
mount_at "$view" -t tmpfs tmpfs
mkdir "$view/upper" "$view/work" "$view/root"
mount_at "$view/root" -t overlay overlay -o "lowerdir=/,upperdir=$view/upper,workdir=$view/work"
grep -q " $view/root " "/proc/$PACKAGE_CHECK_OUTSIDE/mountinfo" &&
    fail "the overlay is mounted in this machine's own mount namespace"
echo "the overlay is mounted in a private mount namespace: this machine's namespace does not see it"
mount_at "$view/root/proc" -t proc proc
mount_at "$view/root/sys" -t sysfs sysfs
mount_at "$view/root/dev" --bind /dev
mount_at "$view/root/dev/pts" --bind /dev/pts
mount_at "$view/root/tmp" -t tmpfs tmpfs
autopkgtest_in "this machine (overlay)" "$view/root"
udev_rule_parses "this machine (overlay)" "$view/root"
for m in "$view/root/tmp" "$view/root/dev/pts" "$view/root/dev" "$view/root/sys" "$view/root/proc" "$view/root" \
    "$view"; do
    umount "$m" || fail "cannot unmount $m"
    mounts=("${mounts[@]:1}")
done
rmdir "$view"

if [ -n "$use_chroot" ]; then
    cache=build-chroot/bookworm
    if [ ! -e "$cache.complete" ]; then
        mirror=$(archive_mirror)
        [ -n "$mirror" ] || fail "no source of Debian 12 (bookworm main) in this machine's apt sources"
        # apt's proxy, if it has one, serves debootstrap too.
        proxy=
        eval "$(apt-config shell proxy Acquire::http::Proxy)"
        [ -n "$proxy" ] && [ -z "${http_proxy:-}" ] && export http_proxy=$proxy
        say "making a minimal Debian 12 with debootstrap from $mirror (once; kept in $cache)"
        rm -rf "$cache"
        mkdir -p build-chroot
        debootstrap --variant=minbase bookworm "$cache" "$mirror" >"$work/debootstrap.log" 2>&1 ||
            { tail -30 "$work/debootstrap.log"; fail "debootstrap"; }
        [ -n "$proxy" ] && printf 'Acquire::http::Proxy "%s";\n' "$proxy" >"$cache/etc/apt/apt.conf.d/01proxy"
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
    autopkgtest_in "fresh Debian 12" "$sys"
fi

say "compiler warnings in the package build"
warnings=$(grep -E '(^|/)[^ :]+:[0-9]+:([0-9]+:)? warning:' build-deb/build.log | sort -u || true)
if [ -n "$warnings" ]; then
    echo "$warnings" | sed 's/^/   /'
    fail "the package build printed $(wc -l <<<"$warnings") compiler warnings (build-deb/build.log)"
fi
echo "none"
say "package check passed"
