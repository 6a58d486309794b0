#!/bin/bash
# SPDX-License-Identifier: GPL-3.0-or-later
# in-guest.sh DEB SIM: runs as root in the qemu guest of package-test.sh, with udevd running and
# /usr, /etc and /var/lib/dpkg on overlays whose changes are listed in /.overlay/<dir>/upper.
# With a simulated display already plugged in (SIM is an lx40-sim), it installs DEB and checks
# that every program in it starts and has a man page, that the udev rule lies where udev reads it
# and reached the display's node at once, and that removing the package takes the rule's effect
# back and leaves nothing behind.
set -u
deb=$1
sim=$2
failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}
pass() {
    echo "ok: $*"
}

# The display's hidraw node, once the kernel has made it.
display_node() {
    local deadline=$((SECONDS + 60)) uevent
    while [ $SECONDS -lt $deadline ]; do
        for uevent in /sys/class/hidraw/*/device/uevent; do
            if grep -q '^HID_ID=0003:00003E71:00000011$' "$uevent" 2>/dev/null; then
                uevent=${uevent%/device/uevent}
                echo "/dev/${uevent##*/}"
                return 0
            fi
        done
        sleep 0.1
    done
    return 1
}

# Whether udev's current tags of the node hold "uaccess".
has_uaccess() {
    udevadm settle --timeout=60
    udevadm info --query=property --name="$1" | grep -q '^CURRENT_TAGS=.*:uaccess:'
}

"$sim" --quiet &
sim_pid=$!
node=$(display_node) || { echo "FAIL: lx40-sim made no hidraw node"; exit 1; }
if has_uaccess "$node"; then
    fail "$node has the uaccess tag before the package is installed"
fi

echo "[$SECONDS s] display plugged in"
package=$(dpkg-deb --field "$deb" Package)
version=$(dpkg-deb --field "$deb" Version)
if ! dpkg -i "$deb"; then
    echo "FAIL: dpkg -i $deb"
    exit 1
fi

echo "[$SECONDS s] installed"
# Every program starts; every program has its man page.
programs=$(dpkg -L "$package" | grep '^/usr/bin/.') || fail "no programs in /usr/bin"
for program in $programs; do
    name=${program##*/}
    answer=$("$program" --version 2>&1) && [ "$answer" = "$name $version" ] &&
        pass "$name --version" || fail "$name --version answered '$answer'"
    [ -f "/usr/share/man/man1/$name.1.gz" ] && man -w "$name" >/dev/null 2>&1 &&
        pass "man page of $name" || fail "no man page for $name"
done
/usr/bin/lx40-sim --help >/dev/null && pass "lx40-sim --help" || fail "lx40-sim --help"
# The installed lx40ctl finds the display that was plugged in before the package came.
listing=$(/usr/bin/lx40ctl list 2>&1)
grep -q " $node#" <<<"$listing" && pass "lx40ctl lists $node" || fail "lx40ctl list: $listing"

# Pages are drawn by lx40ctl-pages, which lx40ctl finds where the package put it: the log it is
# asked for is looked for there, not the program.
answer=$(/usr/bin/lx40ctl report --db /nonexistent/levels.db --pdf /tmp/report.pdf 2>&1)
[ "$answer" = "lx40ctl: there is no log at /nonexistent/levels.db" ] &&
    pass "lx40ctl report --pdf runs lx40ctl-pages" || fail "lx40ctl report --pdf: $answer"

# bash-completion loads lx40ctl's completion by the program's name, from here.
completion=/usr/share/bash-completion/completions/lx40ctl
[ -f "$completion" ] && bash -n "$completion" && pass "$completion installed" ||
    fail "$completion missing or not bash"

# The logger's user service where systemd looks for one, running lx40ctl log, and not enabled
# for anyone.
unit=/usr/lib/systemd/user/lx40ctl-log.service
grep -q '^ExecStart=lx40ctl log$' "$unit" 2>/dev/null && pass "$unit installed" ||
    fail "$unit missing or not running lx40ctl log"
[ -z "$(find /etc/systemd/user -name lx40ctl-log.service 2>/dev/null)" ] &&
    pass "$unit not enabled" || fail "$unit enabled by the package"
verdict=$(systemd-analyze verify "$unit" 2>&1) && pass "systemd-analyze verify $unit" ||
    fail "systemd-analyze verify $unit: $verdict"

# The rule where udev reads it, applied to the node that was already there.
rule=/usr/lib/udev/rules.d/70-lx40.rules
[ -f "$rule" ] && pass "$rule installed" || fail "$rule missing"
has_uaccess "$node" && pass "$node tagged uaccess after install" ||
    fail "$node not tagged uaccess after install"

echo "[$SECONDS s] checked"
if ! dpkg --purge "$package"; then
    echo "FAIL: dpkg --purge $package"
    exit 1
fi
echo "[$SECONDS s] purged"
[ ! -e "$rule" ] || fail "$rule still there after purge"
[ ! -e "$completion" ] || fail "$completion still there after purge"
[ ! -e "$unit" ] || fail "$unit still there after purge"
has_uaccess "$node" && fail "$node still tagged uaccess after purge" ||
    pass "$node untagged after purge"
dpkg-query -W -f='${db:Status-Status}' "$package" 2>/dev/null | grep -qv 'not-installed' &&
    fail "dpkg still knows $package" || pass "dpkg no longer knows $package"
[ -z "$(ls /var/lib/dpkg/info/"$package".* 2>/dev/null)" ] || fail "dpkg info files left"

# Nothing left behind: after the purge the overlays of /usr and /etc hold nothing that was not
# there before (file, link or folder) and no whiteout of something that was. Files that were
# there and were rewritten are the caches of other packages' triggers (icons, desktop entries),
# shown for the record.
for dir in /usr /etc; do
    layers="/.overlay$dir"
    while IFS= read -r entry; do
        if [ -c "$layers/upper/$entry" ]; then
            fail "removed from $dir: $entry"
        elif [ ! -e "$layers/lower/$entry" ] && [ ! -L "$layers/lower/$entry" ]; then
            fail "left in $dir: $entry"
        elif [ ! -d "$layers/upper/$entry" ]; then
            echo "rewritten by a trigger: $dir/${entry#./}"
        fi
    done < <(cd "$layers/upper" && find . -mindepth 1)
done
[ $failures -eq 0 ] && pass "nothing left behind"

kill "$sim_pid"
wait "$sim_pid" 2>/dev/null
echo "$failures failure(s)"
[ $failures -eq 0 ]
