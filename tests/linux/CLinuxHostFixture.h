// SPDX-License-Identifier: GPL-3.0-or-later
// What every test of the Linux host against emulated devices stands on: one umockdev testbed
// for the whole test case (a process has one), and a Linux host over it for one test, installed
// as the platform's device host where the test goes through the services. A test class derives
// from it and calls it from its initTestCase, cleanupTestCase, init and cleanup.
#pragma once

#include "platform/CScopedDeviceHost.h"
#include "platform/linux/CLinuxHost.h"
#include "tests/linux/CUmockdevHidTestbed.h"

#include <memory>

class CLinuxHostFixture
{
protected:
    void BeginTestCase() { testbed = std::make_unique<CUmockdevHidTestbed>(); }
    void EndTestCase() { testbed.reset(); }

    // A host over the testbed as it stands now; false when none could be made.
    bool MakeHost()
    {
        host = CLinuxHost::Create();
        return host != nullptr;
    }
    // The host serves the platform until the test ends.
    void InstallHost() { installed = std::make_unique<CScopedDeviceHost>(host); }
    // The end of one test: the host no longer installed, without the change listener a test
    // gave it (whose log may be gone already), let go, and every device unplugged.
    void EndTest()
    {
        installed.reset();
        if (host) {
            host->SetChangeListener(nullptr);
        }
        host.reset();
        testbed->UnplugAll();
    }

    std::unique_ptr<CUmockdevHidTestbed> testbed;
    std::shared_ptr<CLinuxHost> host;

private:
    std::unique_ptr<CScopedDeviceHost> installed;
};
