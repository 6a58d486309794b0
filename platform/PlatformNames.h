// Names of the platform's objects (interface paths, library names) compare without regard to
// letter case, as the operating system the services imitate compares them.
#pragma once

#include <algorithm>
#include <cctype>
#include <string>

inline bool EqualsIgnoringCase(const std::string& a, const std::string& b)
{
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
               return std::tolower(x) == std::tolower(y);
           });
}
