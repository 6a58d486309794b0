#!/bin/bash
# SPDX-License-Identifier: GPL-3.0-or-later
# run-on-xvfb.sh COMMAND [ARGS...]: runs COMMAND on an X server of its own (Xvfb, 1280x1024,
# 96 dpi), with Qt on its X11 platform, and stops the server afterwards. The server picks a free
# display number itself (-displayfd), so tests running in parallel never collide.
# 96 dpi is what desktops announce (Xft.dpi); Qt 5 would otherwise take Xvfb's 100 dpi from the
# screen's size in millimetres where Qt 6 takes 96, and lay text out larger.
# Exits 77 (skipped) where Xvfb is missing; otherwise with the command's status.
set -u
if ! command -v Xvfb >/dev/null; then
    echo "run-on-xvfb: Xvfb is missing (Debian package xvfb)" >&2
    exit 77
fi
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
mkfifo "$dir/display"
Xvfb -displayfd 3 -screen 0 1280x1024x24 -dpi 96 -nolisten tcp -noreset 3>"$dir/display" \
    2>"$dir/xvfb.log" &
server=$!
number=""
read -r -t 30 number <"$dir/display"
if [ -z "$number" ]; then
    echo "run-on-xvfb: Xvfb did not start" >&2
    cat "$dir/xvfb.log" >&2
    kill "$server" 2>/dev/null
    exit 1
fi
DISPLAY=":$number" QT_QPA_PLATFORM=xcb "$@"
status=$?
kill "$server"
wait "$server" 2>/dev/null
exit $status
