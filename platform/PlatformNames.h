// SPDX-License-Identifier: GPL-3.0-or-later
// Names of the platform's objects (interface paths, library names) compare without regard to
// letter case, as the operating system the services imitate compares them.
#pragma once

#include <algorithm>
#include <string_view>

// Only ASCII letters fold, as the names are 8-bit path and library names, and independent of
// the C locale (whose tolower is also a function call per character: this comparison runs
// on the presence test before every request).
inline char FoldCase(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : c;
}

inline bool EqualsIgnoringCase(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return FoldCase(x) == FoldCase(y);
           });
}
