// SPDX-License-Identifier: GPL-3.0-or-later
// Device objects: channels, the claim name, claims within one process and between two.
#include "tests/discovery/DiscoveryFixture.h"

#include "platform/PlatformApi.h"
#include "platform/PlatformTestHooks.h"

#include <QProcess>
#include <QtTest>

#include <cstdio>
#include <iostream>
#include <string>

namespace {

// The same tree in the test and in its helper process, so that both see the display on the
// same node.
void AttachClaimTree(CVirtualHostScope& scope)
{
    // Nodes are added in the same order each time, which gives the display the same number in each
    // process that calls this. The claim name is built from that number, so changing the order in
    // one place alone would make the two sides claim different names.
    const DEVINST hub = scope.Node(scope.Root());
    // Enough nodes before the display's that its node has hexadecimal letters.
    for (int i = 0; i < 12; ++i)
        scope.Node(hub);
    scope.AttachBehindInterface(scope.Node(hub), DisplayConfig("display"));
}

// Whether a mutex of this name exists, without keeping one.
bool NameExists(const std::string& name)
{
    // CreateMutexA opens the mutex if the name is taken and creates it otherwise. Having no handle
    // at all is counted as the name being in use.
    HANDLE probe = CreateMutexA(nullptr, FALSE, name.c_str());
    if (!probe)
        return true;
    // Read before CloseHandle, which may change the last error. Closing the handle then removes a
    // mutex that this probe itself created.
    const bool exists = GetLastError() == ERROR_ALREADY_EXISTS;
    CloseHandle(probe);
    return exists;
}

// Spells the name out independently of the device class, so that a change of format there fails
// the test: lower-case hexadecimal without padding, node 26 giving claimdevice_1a.
std::string ExpectedClaimName(DEVINST node)
{
    char name[32];
    std::snprintf(name, sizeof(name), "claimdevice_%x", static_cast<unsigned>(node));
    return name;
}

// The helper process: rescans the same tree and reports on one line per command read from
// standard input: "claim" -> "claimed <0|1> <node>", "probe" -> "elsewhere <n>",
// "release" -> "released"; it exits at the end of its input.
int RunClaimHelper()
{
    CVirtualHostScope scope;
    AttachClaimTree(scope);
    CUsbHidManager manager;
    FilterForDisplay(manager);
    // Without exactly one display the helper ends before answering, and Ask() in the test then
    // returns "no answer".
    if (manager.Rescan() != 0 || manager.GetDeviceCount() != 1)
        return 2;
    std::string command;
    while (std::getline(std::cin, command)) {
        // Each answer ends in std::endl because standard output is a pipe here: without the flush
        // the line would stay in the buffer and the test would wait until its time limit. Refused
        // devices are kept in the list, since the node of device 0 is read after the claim.
        if (command == "claim")
            std::cout << "claimed " << manager.ClaimDevices(1, CLAIM_KEEP_UNCLAIMED) << ' '
                      << manager.GetDevice(0)->GetDevNode() << std::endl;
        else if (command == "probe")
            std::cout << "elsewhere " << manager.IsDeviceClaimedElsewhere(0) << std::endl;
        else if (command == "release")
            std::cout << "released " << manager.GetDevice(0)->Claim(false) << std::endl;
    }
    return 0;
}

} // namespace

// Checks that a claim is a named mutex tied to the node of a device. The tests go from one object
// to two managers in one process, and then to a second process, which is this executable started
// again and driven line by line through Ask().
class TestUsbHidDevice : public QObject
{
    Q_OBJECT

private slots:
    void channels();
    void claimName();
    void claimTwiceKeepsOneHandle();
    void releaseWithoutClaim();
    void twoObjectsOneNode();
    void claimBetweenProcesses();
    void claimOfKilledProcessIsFreed();

private:
    // Starts the helper and asks it one command; the answer line without its end.
    QString Ask(QProcess& helper, const char* command);
    void StartHelper(QProcess& helper);
};

void TestUsbHidDevice::channels()
{
    CVirtualHostScope scope;
    const DEVINST usbDevice = scope.Node(scope.Node(scope.Root()));
    scope.AttachBehindInterface(usbDevice, DisplayConfig("a"));
    scope.AttachBehindInterface(usbDevice, DisplayConfig("b"));

    CUsbHidDevice device;
    QCOMPARE(device.GetDevNode(), DEVINST(0));
    // The device takes over ownership of both pipes. The plain pointers are kept for comparing,
    // and the first must not be used once its channel is removed.
    auto ownedA = std::make_unique<CUsbHidPipe>();
    auto ownedB = std::make_unique<CUsbHidPipe>();
    CUsbHidPipe* a = ownedA.get();
    CUsbHidPipe* b = ownedB.get();
    QCOMPARE(a->Open("a", SP_DEVINFO_DATA{}), USBHID_OK);
    QCOMPARE(b->Open("b", SP_DEVINFO_DATA{}), USBHID_OK);
    const int handlesOpen = TestHooks::OpenHandleCount();
    QCOMPARE(device.AddInterface(std::move(ownedA)), 0);
    QCOMPARE(device.AddInterface(std::move(ownedB)), 1);
    QCOMPARE(device.GetDevNode(), b->GetGrandparentDevNode());
    QCOMPARE(device.GetInterface(0), a);
    // With two channels, index 2 is just past the end: reading gives null and removing gives
    // false.
    QCOMPARE(device.GetInterface(2), nullptr);
    QVERIFY(!device.RemoveInterface(2));

    QVERIFY(device.RemoveInterface(0));
    QCOMPARE(device.GetInterfaceCount(), 1);
    // The remaining channel moves down from index 1 to 0, and the handles of the removed one are
    // closed with it.
    QCOMPARE(device.GetInterface(0), b);
    QVERIFY(TestHooks::OpenHandleCount() < handlesOpen);
    device.RemoveAllInterfaces();
    QCOMPARE(device.GetInterfaceCount(), 0);
}

void TestUsbHidDevice::claimName()
{
    CVirtualHostScope scope;
    AttachClaimTree(scope);
    CUsbHidManager manager;
    FilterForDisplay(manager);
    QCOMPARE(manager.Rescan(), 0);
    CUsbHidDevice* device = manager.GetDevice(0);
    // Numbers up to 9 look the same in decimal and hexadecimal, so a small node could not show
    // which of them the name uses.
    QVERIFY(device->GetDevNode() > 9);
    const std::string name = ExpectedClaimName(device->GetDevNode());

    QVERIFY(!NameExists(name));
    QVERIFY(device->Claim(true));
    QVERIFY(NameExists(name));
    // The name is case-sensitive: the same text in capitals is still free while the claim is held.
    QVERIFY(!NameExists(QString::fromStdString(name).toUpper().toStdString()));
    QVERIFY(device->Claim(false));
    QVERIFY(!NameExists(name));

    // A device without channels claims node 0.
    CUsbHidDevice empty;
    QVERIFY(empty.Claim(true));
    QVERIFY(NameExists("claimdevice_0"));
}

void TestUsbHidDevice::claimTwiceKeepsOneHandle()
{
    CUsbHidDevice device;
    const int before = TestHooks::OpenHandleCount();
    QVERIFY(device.Claim(true));
    // A repeated claim succeeds without opening another handle. If it opened one, the single
    // release below would leave a handle behind and the name taken.
    QVERIFY(device.Claim(true));
    QCOMPARE(TestHooks::OpenHandleCount(), before + 1);
    QVERIFY(!device.IsClaimedElsewhere());
    QVERIFY(device.Claim(false));
    QCOMPARE(TestHooks::OpenHandleCount(), before);
}

void TestUsbHidDevice::releaseWithoutClaim()
{
    CUsbHidDevice device;
    const int before = TestHooks::OpenHandleCount();
    // Releasing what was not claimed counts as success, and asking about other claimants leaves no
    // handle open.
    QVERIFY(device.Claim(false));
    QCOMPARE(TestHooks::OpenHandleCount(), before);
    QVERIFY(!device.IsClaimedElsewhere());
    QCOMPARE(TestHooks::OpenHandleCount(), before);
}

void TestUsbHidDevice::twoObjectsOneNode()
{
    CVirtualHostScope scope;
    AttachClaimTree(scope);
    CUsbHidManager first;
    CUsbHidManager second;
    FilterForDisplay(first);
    FilterForDisplay(second);
    QCOMPARE(first.Rescan(), 0);
    QCOMPARE(second.Rescan(), 0);
    QCOMPARE(first.GetDevice(0)->GetDevNode(), second.GetDevice(0)->GetDevNode());

    QVERIFY(first.GetDevice(0)->Claim(true));
    // The claim belongs to the device object, not to the process: a second object for the same
    // node is refused even here, while the holder does not see its own claim as one from
    // elsewhere.
    QVERIFY(!second.GetDevice(0)->Claim(true));
    QVERIFY(!first.GetDevice(0)->IsClaimedElsewhere());
    QVERIFY(second.GetDevice(0)->IsClaimedElsewhere());

    // A rescan deletes the claimed device, which frees the name.
    QCOMPARE(first.Rescan(), 0);
    QVERIFY(!second.GetDevice(0)->IsClaimedElsewhere());
    // Devices are fetched again through the manager after the rescan, because the earlier objects
    // are gone.
    QVERIFY(second.GetDevice(0)->Claim(true));
    QVERIFY(first.GetDevice(0)->IsClaimedElsewhere());
}

void TestUsbHidDevice::StartHelper(QProcess& helper)
{
    // Errors of the helper go straight to the output of the test, which leaves its standard output
    // to the answers alone.
    helper.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    helper.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--claim-helper")});
    QVERIFY(helper.waitForStarted());
}

QString TestUsbHidDevice::Ask(QProcess& helper, const char* command)
{
    helper.write(command);
    helper.write("\n");
    // Data may arrive in pieces, so this waits until a whole line is there. A helper that has
    // ended or stays silent for 30 seconds gives "no answer", which equals none of the expected
    // lines.
    while (!helper.canReadLine()) {
        if (!helper.waitForReadyRead(30000))
            return QStringLiteral("no answer");
    }
    return QString::fromLatin1(helper.readLine()).trimmed();
}

void TestUsbHidDevice::claimBetweenProcesses()
{
    CVirtualHostScope scope;
    AttachClaimTree(scope);
    CUsbHidManager manager;
    FilterForDisplay(manager);
    QCOMPARE(manager.Rescan(), 0);
    const DEVINST node = manager.GetDevice(0)->GetDevNode();

    QProcess helper;
    StartHelper(helper);

    // The other process holds the claim.
    QCOMPARE(Ask(helper, "claim"), QStringLiteral("claimed 1 %1").arg(node));
    QCOMPARE(manager.IsDeviceClaimedElsewhere(0), 1);
    // The claim is refused because the helper holds it, and the flag then takes the refused device
    // off the list. That is why a rescan is needed before device 0 is used again.
    QCOMPARE(manager.ClaimDevices(1, CLAIM_REMOVE_UNCLAIMED), 0);
    QCOMPARE(manager.GetDeviceCount(), 0);
    QCOMPARE(Ask(helper, "release"), QStringLiteral("released 1"));

    // This process holds it.
    QCOMPARE(manager.Rescan(), 0);
    QCOMPARE(manager.IsDeviceClaimedElsewhere(0), 0);
    QCOMPARE(manager.ClaimDevices(1, CLAIM_KEEP_UNCLAIMED), 1);
    QCOMPARE(Ask(helper, "probe"), QStringLiteral("elsewhere 1"));
    QCOMPARE(Ask(helper, "claim"), QStringLiteral("claimed 0 %1").arg(node));
    // Removing the devices also gives up their claims, without a call to release them.
    manager.RemoveAllDevices();
    QCOMPARE(Ask(helper, "probe"), QStringLiteral("elsewhere 0"));

    // The end of its input ends the loop of the helper, which then returns 0.
    helper.closeWriteChannel();
    QVERIFY(helper.waitForFinished(30000));
    QCOMPARE(helper.exitCode(), 0);
}

void TestUsbHidDevice::claimOfKilledProcessIsFreed()
{
    CVirtualHostScope scope;
    AttachClaimTree(scope);
    CUsbHidManager manager;
    FilterForDisplay(manager);
    QCOMPARE(manager.Rescan(), 0);

    QProcess helper;
    StartHelper(helper);
    QVERIFY(Ask(helper, "claim").startsWith(QStringLiteral("claimed 1 ")));
    QCOMPARE(manager.IsDeviceClaimedElsewhere(0), 1);
    helper.kill();
    // Waits until the process is really gone; a check right after kill() could still find its
    // claim.
    QVERIFY(helper.waitForFinished(30000));
    QCOMPARE(manager.IsDeviceClaimedElsewhere(0), 0);
    QCOMPARE(manager.ClaimDevices(1, CLAIM_KEEP_UNCLAIMED), 1);
}

int main(int argc, char** argv)
{
    // Claim names of this run alone, shared with its helper: other tests and other runs claim
    // the same small node numbers of their virtual hosts at the same time.
    const char* const namesVariable = "LX40_TEST_CLAIM_NAMES";
    QTemporaryDir names;
    // The first process chooses the directory and puts it in its environment, which the helper
    // inherits. The helper finds the variable set and keeps that directory, so both look up claims
    // in the same place.
    if (qEnvironmentVariableIsEmpty(namesVariable))
        qputenv(namesVariable, names.path().toLocal8Bit());
    // Has to come before any claim in either role, so it stands ahead of the branch to the helper.
    PlatformSetNamedObjectDirectory(qgetenv(namesVariable).toStdString());
    if (argc == 2 && std::string(argv[1]) == "--claim-helper")
        return RunClaimHelper();
    QCoreApplication app(argc, argv);
    TestUsbHidDevice test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_usbhiddevice.moc"
