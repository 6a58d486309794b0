#!/bin/bash
# SPDX-License-Identifier: GPL-3.0-or-later
# package-test.sh BUILD_DIR: makes the Debian package from the build in BUILD_DIR (CPack, the
# same install rules as scripts/package) and installs it for real in a qemu guest booting the
# machine's kernel, with /usr, /etc and dpkg's database writable there through overlays (see
# in-guest.sh for what is checked). The host itself is never touched. Exits 77 (skipped) where
# the machine lacks what the guest needs.
set -u
build=$(cd "$1" && pwd)
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
qemu_run="$here/../qemu/qemu-run.sh"

out="$build/package-test"
rm -rf "$out"
mkdir -p "$out"
if ! cpack -G DEB --config "$build/CPackConfig.cmake" -B "$out" >"$out/cpack.log" 2>&1; then
    cat "$out/cpack.log"
    echo "package-test: cpack failed" >&2
    exit 1
fi
debs=("$out"/*.deb)
if [ ${#debs[@]} -ne 1 ] || [ ! -f "${debs[0]}" ]; then
    echo "package-test: expected one .deb in $out" >&2
    exit 1
fi
echo "package: ${debs[0]}"

# A display that is plugged in before the package comes: made by the build's own lx40-sim.
exec "$qemu_run" --overlay /usr --overlay /etc --overlay /var/lib/dpkg --udevd \
    --share "$here" --share "$out" --share "$build/simulator/tools" \
    --timeout "${LX40_GUEST_TIMEOUT:-400}" \
    -- bash "$here/in-guest.sh" "${debs[0]}" "$build/simulator/tools/lx40-sim"
