#!/bin/bash
# SPDX-License-Identifier: GPL-3.0-or-later
# run-in-guest.sh QEMU_RUN SHARE -- COMMAND [ARGS...]
# Runs COMMAND as root in a qemu guest booting the real kernel (QEMU_RUN is
# tests/qemu/qemu-run.sh), with SHARE (the build tree) visible at the same path. The guest
# starts with an empty environment: the sanitizer and Qt settings of this run are passed on.
# Exits 77 (skipped) when the machine lacks qemu, busybox-static, cpio or a kernel; on CI the
# test command turns any skip into a failure.
set -u
qemu_run=$1
share=$2
shift 2
[ "${1:-}" = "--" ] && shift
envs=()
shares=(--share "$share")
for name in ASAN_OPTIONS UBSAN_OPTIONS TSAN_OPTIONS LSAN_OPTIONS QT_QPA_PLATFORM QT_LOGGING_RULES; do
    value=${!name:-}
    [ -n "$value" ] || continue
    envs+=(--env "$name=$value")
    # A suppressions file named in the options must be readable in the guest too.
    if [[ $value =~ suppressions=([^:]+) ]] && [ -f "${BASH_REMATCH[1]}" ]; then
        shares+=(--share "$(dirname "${BASH_REMATCH[1]}")")
    fi
done
exec "$qemu_run" "${shares[@]}" --timeout "${LX40_GUEST_TIMEOUT:-240}" "${envs[@]}" -- "$@"
