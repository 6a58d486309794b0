// SPDX-License-Identifier: GPL-3.0-or-later
// The QApplication of the widget tests. Qt 5.15's offscreen platform plugin never frees the
// screen, cursor and integration objects it creates while the application is built; those
// allocations alone are hidden from LeakSanitizer, so that a leak of our own still fails the
// sanitizer build.
#pragma once

#include <QApplication>
#include <QTest>

#include <memory>
#include <vector>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define LX40_TEST_LSAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define LX40_TEST_LSAN 1
#endif
#ifdef LX40_TEST_LSAN
#include <sanitizer/lsan_interface.h>
#endif

inline std::unique_ptr<QApplication> CreateOffscreenApplication(int& argc, char** argv)
{
#ifdef LX40_TEST_LSAN
    __lsan::ScopedDisabler ignoreQtPlatformObjects;
#endif
    return std::make_unique<QApplication>(argc, argv);
}

// Runs the test object's cases in an application whose arguments also hold "-debug", as the
// window's debug panel needs; QtTest sees only the test's own arguments, since it would refuse
// the option.
template <typename Test> int RunWithDebugOption(int argc, char** argv)
{
    std::vector<char*> withOption(argv, argv + argc);
    char option[] = "-debug";
    withOption.push_back(option);
    int withOptionCount = argc + 1;
    withOption.push_back(nullptr);
    const auto application = CreateOffscreenApplication(withOptionCount, withOption.data());
    Test test;
    return QTest::qExec(&test, argc, argv);
}
