#!/bin/bash
# SPDX-License-Identifier: GPL-3.0-or-later
# windows-install-test.sh SETUP.EXE VERSION: the Windows installer under Wine, in a prefix of its
# own that nothing else has touched: it installs silently (/S) under Program Files with its Start
# menu entry and its uninstall entry; the installed programs answer --version from there alone
# (no WINEPATH: only the DLLs the installer brought), and the demo opens its window with the
# installed platform plugin; the uninstaller (/S) then leaves the prefix's files and the
# uninstall key as they were before. Runs on a virtual X server of its own (run-on-xvfb.sh).
set -euo pipefail

if [ "${LX40_ON_XVFB:-}" != 1 ]; then
    LX40_ON_XVFB=1 exec "$(dirname "${BASH_SOURCE[0]}")/../common/run-on-xvfb.sh" "$0" "$@"
fi

setup="$(readlink -f "$1")"
version="$2"
wine64=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver
product="LX-40 configuration"
key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\lx40-config'

work="$(mktemp -d)"
export WINEPREFIX="$work/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset WINEPATH
finish() {
    "$wineserver" -k 2>/dev/null || true
    "$wineserver" -w 2>/dev/null || true
    rm -rf "$work"
}
trap finish EXIT

fail() {
    echo "windows-install-test: $*" >&2
    exit 1
}

# A Windows program that waits for a click (a message box of Qt's) must fail the test, not hold
# it: every one gets two minutes.
win() {
    timeout 120 "$wine64" "$@"
}

# Every file of the prefix but Wine's own moving parts (its registry files and logs, which
# every session rewrites).
snapshot() {
    (cd "$WINEPREFIX/drive_c" && find . -type f ! -path './windows/*' | sort)
}

win wineboot -u >/dev/null 2>&1 || fail "the prefix could not be made"
# One session from here on: the one that made the prefix ends first.
"$wineserver" -w
"$wineserver" -p || fail "the Wine server did not start"
win wineboot >/dev/null 2>&1 || fail "the Wine session did not boot"
before="$work/before.txt"
snapshot >"$before"
if win reg query "$key" >/dev/null 2>&1; then
    fail "the uninstall key exists before the installation"
fi

win "$setup" /S || fail "the silent installation failed"
installed="$WINEPREFIX/drive_c/Program Files/$product"
for program in lx40-config.exe lx40-config-demo.exe lx40ctl.exe Uninstall.exe \
    platforms/qwindows.dll; do
    [ -f "$installed/$program" ] || fail "$program is not installed"
done
shortcut="$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/$product.lnk"
[ -f "$shortcut" ] || fail "the Start menu entry is missing"
[[ "$(win reg query "$key" /v DisplayVersion 2>/dev/null)" == *"$version"* ]] ||
    fail "the uninstall key does not name version $version"

# From the installation alone.
windows_dir="C:\\Program Files\\$product"
for program in lx40ctl lx40-config lx40-config-demo; do
    answer="$(win "$windows_dir\\$program.exe" --version | tr -d '\r')" ||
        fail "$program.exe --version failed"
    [ "$answer" = "$program $version" ] || fail "$program.exe --version said '$answer'"
done
# lx40ctl's pages start Qt's offscreen platform before the command looks for its log: without
# the installed plugin Qt would end the program before it could say there is none.
answer="$(win "$windows_dir\\lx40ctl.exe" report --db 'C:\missing.db' --png 'C:\x.png' 2>&1 |
    tr -d '\r')" && status=0 || status=$?
[ "$status" = 2 ] && [[ "$answer" == *"there is no log"* ]] ||
    fail "lx40ctl.exe report --png (status $status): $answer"
picture="$work/demo.png"
win "$windows_dir\\lx40-config-demo.exe" --screenshot "Z:${picture//\//\\}" &
demo=$!
for _ in $(seq 1 120); do
    [ -s "$picture" ] && break
    sleep 0.5
done
[ -s "$picture" ] || fail "the installed demo showed no window"
win taskkill /im lx40-config-demo.exe >/dev/null 2>&1 || true
wait "$demo" || true

# The uninstaller runs from a copy of itself and returns at once: its work is seen done when
# the folder has gone.
win "$windows_dir\\Uninstall.exe" /S || fail "the silent uninstallation failed"
for _ in $(seq 1 120); do
    [ -e "$installed" ] || break
    sleep 0.5
done
[ -e "$installed" ] && fail "the installation folder is still there: $(ls -R "$installed")"
[ -e "$shortcut" ] && fail "the Start menu entry is still there"
if win reg query "$key" >/dev/null 2>&1; then
    fail "the uninstall key is still there"
fi
after="$work/after.txt"
snapshot >"$after"
# The uninstaller's own copy stays until the next restart, for which it is booked, as NSIS
# does on Windows; anything else left over, or gone that was there before, fails.
pending="$(win reg query 'HKLM\System\CurrentControlSet\Control\Session Manager' \
    /v PendingFileRenameOperations 2>/dev/null || true)"
comm -23 "$before" "$after" | grep . && fail "the uninstallation removed the files above"
while IFS= read -r left; do
    windows_path="C:${left#.}"
    windows_path="${windows_path//\//\\}"
    case "$pending" in
    *"\\??\\$windows_path"*) ;;
    *) fail "the uninstallation left $left behind" ;;
    esac
done < <(comm -13 "$before" "$after")
echo "windows-install-test: installed, run and removed"
