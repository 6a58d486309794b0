// SPDX-License-Identifier: GPL-3.0-or-later
// lx40ctl's exit statuses, as its help text and manual page give them.
#pragma once

constexpr int CTL_EXIT_OK = 0;
// A request failed, the display did not answer or went away.
constexpr int CTL_EXIT_DEVICE_ERROR = 1;
// The command line, a parameter name or value, or a profile is wrong (or comes from other
// firmware), or a file cannot be read or created; or several displays are present and none was
// chosen.
constexpr int CTL_EXIT_USAGE = 2;
// No LX-40 found, or none that matches --device.
constexpr int CTL_EXIT_NO_DISPLAY = 3;
// A value read back after writing differs from the value written.
constexpr int CTL_EXIT_VERIFY_FAILED = 4;
// Another lx40ctl holds the display.
constexpr int CTL_EXIT_BUSY = 5;
// Output was lost: standard output or a file could not be written whole (a full disk, a
// file-size limit, an I/O error). A file that save replaces keeps its old contents.
constexpr int CTL_EXIT_OUTPUT_FAILED = 6;
