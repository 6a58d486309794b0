#!/bin/bash
# SPDX-License-Identifier: GPL-3.0-or-later
# qemu-run.sh [OPTIONS] -- COMMAND [ARGS...]
#
# Runs COMMAND as root on a real Linux kernel: boots the machine's own Debian kernel in qemu
# (software emulation, no KVM needed, no root needed) from a small initramfs of busybox and the
# kernel's virtio, 9p, overlay and HID modules, with the host's /usr and /etc mounted read-only
# over 9p, so that the host's programs and libraries run unchanged in the guest. hid, uhid and
# hid-generic are loaded, so /dev/uhid makes real HID devices with /dev/hidrawN nodes. The
# guest powers off when the command ends; its output is printed then.
#
# Options:
#   --share DIR        DIR visible read-only in the guest, at the same path
#   --share-rw DIR     DIR visible and writable (files appear as the caller's own)
#   --overlay DIR      DIR visible and writable in the guest only: the changes live in guest
#                      memory and are listed in /.overlay/DIR/upper there (DIR may be /usr or
#                      /etc as well as a folder of its own)
#   --env NAME=VALUE   set in the command's environment (which starts nearly empty)
#   --udevd            start udevd in the guest before the command, and settle its events
#   --timeout SEC      the whole run, boot included (default 240)
#   --memory MB        guest memory (default 1024)
#   -v                 print the guest's console as well
#
# Exit status: the command's; 77 when qemu, busybox-static, cpio or a kernel image is missing;
# 124 when the time-out ended the run; 125 when the guest ended without the command's status.
#
# The kernel is the newest /boot/vmlinuz-VERSION with modules in /usr/lib/modules/VERSION, or
# the one below LX40_KERNEL_ROOT (a linux-image package unpacked with dpkg-deb -x). The
# initramfs is built once per kernel and kept in LX40_QEMU_CACHE (default
# ~/.cache/lx40-config/qemu).
set -u
shopt -s nullglob

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

shares=()    # "mode path" with mode ro, rw or overlay
envs=()
udevd=0
timeout=240
memory=1024
verbose=0
while [ $# -gt 0 ]; do
    case "$1" in
    --share) shares+=("ro $2"); shift 2 ;;
    --share-rw) shares+=("rw $2"); shift 2 ;;
    --overlay) shares+=("overlay $2"); shift 2 ;;
    --env) envs+=("$2"); shift 2 ;;
    --udevd) udevd=1; shift ;;
    --timeout) timeout=$2; shift 2 ;;
    --memory) memory=$2; shift 2 ;;
    -v) verbose=1; shift ;;
    --) shift; break ;;
    *) echo "qemu-run: unknown option $1" >&2; exit 2 ;;
    esac
done
if [ $# -eq 0 ]; then
    echo "usage: qemu-run.sh [OPTIONS] -- COMMAND [ARGS...]" >&2
    exit 2
fi

skip() {
    echo "qemu-run: $*" >&2
    exit 77
}

qemu=$(command -v qemu-system-x86_64) || skip "qemu-system-x86_64 is missing (Debian package qemu-system-x86)"
command -v cpio >/dev/null || skip "cpio is missing (Debian package cpio)"
busybox=""
for candidate in /usr/bin/busybox /bin/busybox; do
    # The initramfs has no libraries: only a static busybox runs there.
    if [ -x "$candidate" ] && LC_ALL=C ldd "$candidate" 2>&1 | grep -q 'not a dynamic executable'; then
        busybox=$candidate
        break
    fi
done
[ -n "$busybox" ] || skip "no static busybox (Debian package busybox-static)"

# The kernel and its modules.
kroot=${LX40_KERNEL_ROOT:-}
kernel=""
kversion=""
moddir=""
for image in $(ls -1 "$kroot"/boot/vmlinuz-* 2>/dev/null | sort -V -r); do
    version=${image##*/vmlinuz-}
    for dir in "$kroot/usr/lib/modules/$version" "$kroot/lib/modules/$version"; do
        if [ -r "$image" ] && [ -d "$dir/kernel" ]; then
            kernel=$image
            kversion=$version
            moddir=$dir
            break 2
        fi
    done
done
[ -n "$kernel" ] || skip "no readable kernel image with its modules in ${kroot:-}/boot (Debian package linux-image-amd64)"
if [ ! -f "$moddir/modules.dep" ]; then
    # An unpacked package carries no module index: make one.
    depmod=$(PATH=$PATH:/usr/sbin:/sbin command -v depmod) || skip "depmod is missing (Debian package kmod)"
    "$depmod" -b "${kroot:-/}" "$kversion" || { echo "qemu-run: depmod failed for $moddir" >&2; exit 1; }
fi

# Modules in load order, each after the ones it needs (modules.dep lists a module's needs, the
# deepest last). Built-in ones are skipped.
wanted=(virtio_pci 9pnet_virtio 9p overlay hid uhid hid-generic)
ordered=()
# A module's name matches its file with "-" and "_" taken as the same.
name_pattern() {
    local name=${1//-/_}
    echo "${name//_/[-_]}"
}
module_path() {
    local name
    name=$(name_pattern "$1")
    grep -E "(^|/)${name}\.ko(\.(xz|zst|gz))?:" "$moddir/modules.dep" | head -n1
}
add_module() {
    local line path deps dep i
    line=$(module_path "$1")
    if [ -z "$line" ]; then
        local name
        name=$(name_pattern "$1")
        grep -qE "(^|/)${name}\.ko" "$moddir/modules.builtin" 2>/dev/null && return 0
        echo "qemu-run: kernel $kversion has no module $1" >&2
        return 1
    fi
    path=${line%%:*}
    read -r -a deps <<<"${line#*:}"
    for ((i = ${#deps[@]} - 1; i >= 0; i--)); do
        dep=${deps[i]##*/}
        add_module "${dep%%.ko*}" || return 1
    done
    for dep in "${ordered[@]}"; do
        [ "$dep" = "$path" ] && return 0
    done
    ordered+=("$path")
}
for module in "${wanted[@]}"; do
    add_module "$module" || exit 1
done

# The initramfs, built once per kernel, busybox and guest init, and swapped into the cache in
# one rename so that runs in parallel never see half of one.
cache=${LX40_QEMU_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/lx40-config/qemu}
key=$( { echo "$kversion" "${ordered[*]}"; stat -L -c '%s %Y' "$kernel" "$busybox";
         cat "$here/guest-init"; } | sha1sum | cut -c1-16)
initramfs="$cache/initramfs-$kversion-$key.cpio"
if [ ! -f "$initramfs" ]; then
    mkdir -p "$cache" || exit 1
    build=$(mktemp -d "$cache/build.XXXXXX") || exit 1
    root="$build/root"
    mkdir -p "$root/.lx40/modules" "$root"/{proc,sys,dev,run,tmp,root,mnt,var/tmp,var/log,var/cache}
    cp "$busybox" "$root/.lx40/busybox"
    cp "$here/guest-init" "$root/init"
    chmod 755 "$root/init" "$root/.lx40/busybox"
    for path in "${ordered[@]}"; do
        file="$moddir/$path"
        base=${path##*/}
        case "$base" in
        *.ko.xz) xz -dc "$file" >"$root/.lx40/modules/${base%.xz}" ;;
        *.ko.zst) zstd -qdc "$file" >"$root/.lx40/modules/${base%.zst}" ;;
        *.ko.gz) gzip -dc "$file" >"$root/.lx40/modules/${base%.gz}" ;;
        *) cp "$file" "$root/.lx40/modules/$base" ;;
        esac || { echo "qemu-run: cannot unpack $file" >&2; rm -rf "$build"; exit 1; }
        echo "${base%.ko*}.ko" >>"$root/.lx40/modules.order"
    done
    # The top-level folders that merged-/usr systems link into /usr come along as links.
    for top in bin sbin lib lib32 lib64 libx32; do
        [ -L "/$top" ] && ln -s "$(readlink "/$top")" "$root/$top"
    done
    (cd "$root" && find . | LC_ALL=C sort | cpio -o -H newc -R 0:0 --quiet) >"$build/initramfs.cpio" &&
        mv -f "$build/initramfs.cpio" "$initramfs"
    rm -rf "$build"
    [ -f "$initramfs" ] || { echo "qemu-run: could not build the initramfs" >&2; exit 1; }
fi

# The run's control folder, shared with the guest: what to mount, the command, and back from the
# guest its output and status.
work=$(mktemp -d "${TMPDIR:-/tmp}/lx40-qemu.XXXXXX") || exit 1
trap 'rm -rf "$work"' EXIT
virtfs=(-virtfs "local,path=${work//,/,,},mount_tag=ctl,security_model=none")
n=0
add_share() { # mode path
    local mode=$1 path=$2
    n=$((n + 1))
    # qemu's option syntax takes a comma in a value as ",,".
    local options="local,path=${path//,/,,},mount_tag=s$n,security_model=none"
    [ "$mode" = rw ] || options+=",readonly=on"
    virtfs+=(-virtfs "$options")
    echo "s$n $mode $path" >>"$work/mounts"
}
: >"$work/mounts"
declare -A seen=()
for system in /usr /etc; do
    mode=ro
    for entry in "${shares[@]}"; do
        [ "${entry#* }" = "$system" ] && mode=${entry%% *}
    done
    add_share "$mode" "$system"
    seen[$system]=1
done
# Fonts come with their cache, so that a Qt program does not scan them all at start.
[ -d /var/cache/fontconfig ] && add_share ro /var/cache/fontconfig
for entry in "${shares[@]}"; do
    mode=${entry%% *}
    path=$(realpath -e "${entry#* }" 2>/dev/null) || { echo "qemu-run: no folder ${entry#* }" >&2; exit 2; }
    [ -n "${seen[$path]:-}" ] && continue
    seen[$path]=1
    add_share "$mode" "$path"
done

{
    echo "export PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin"
    echo "export HOME=/root LANG=C.UTF-8 XDG_RUNTIME_DIR=/run/user/0"
    for entry in "${envs[@]}"; do
        printf 'export %s=%q\n' "${entry%%=*}" "${entry#*=}"
    done
    printf 'cd %q 2>/dev/null || cd /\n' "$PWD"
    printf 'exec'
    printf ' %q' "$@"
    echo
} >"$work/command"
echo "$udevd" >"$work/udevd"

# console=ttyS0 and -serial: kernel and init messages go to console.log, never to the output.
timeout --kill-after=10 "$timeout" "$qemu" \
    -machine pc -accel tcg -cpu qemu64 -smp 2 -m "$memory" \
    -nodefaults -display none -no-reboot -monitor none \
    -serial "file:$work/console.log" \
    -kernel "$kernel" -initrd "$initramfs" \
    -append "console=ttyS0 rdinit=/init panic=-1 quiet loglevel=4 mitigations=off" \
    "${virtfs[@]}" >"$work/qemu.log" 2>&1
qemu_status=$?

[ -f "$work/output" ] && cat "$work/output"
if [ "$verbose" = 1 ] || [ ! -s "$work/status" ]; then
    echo "--- guest console ---" >&2
    cat "$work/qemu.log" "$work/console.log" >&2 2>/dev/null
fi
if [ -s "$work/status" ]; then
    exit "$(cat "$work/status")"
fi
if [ "$qemu_status" = 124 ] || [ "$qemu_status" = 137 ]; then
    echo "qemu-run: time-out after $timeout s" >&2
    exit 124
fi
echo "qemu-run: the guest ended without the command's status (qemu: $qemu_status)" >&2
exit 125
