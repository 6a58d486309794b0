// SPDX-License-Identifier: GPL-3.0-or-later
// "--version" for the window programs: answered from the raw command line before the
// application object exists, so that it needs no display and the window never sees it.
#pragma once

#include <cstdio>
#include <cstring>

// True (after printing "<program> <version>") when "--version" is among the arguments.
inline bool PrintVersionIfAsked(int argc, char* argv[], const char* program)
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("%s %s\n", program, LX40_VERSION);
            return true;
        }
    }
    return false;
}
