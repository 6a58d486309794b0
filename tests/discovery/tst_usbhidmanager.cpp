// SPDX-License-Identifier: GPL-3.0-or-later
// The device manager: list indexes, the claim policies between two managers, and the
// device-change service with the answers of the manager and of its channels.
#include "tests/discovery/DiscoveryFixture.h"

#include "platform/PlatformApi.h"
#include "platform/PlatformTestHooks.h"
#include "usbhid/HidServicesLoader.h"
#include "usbhid/UsbHidResult.h"

#include <QtTest>

#include <vector>

namespace {

// Stands for the window: records every device-change message and, when given a manager,
// passes it on as the window procedure would.
class CTestRecipient : public CDeviceChangeRecipient
{
public:
    // What is kept of one message. The device type is 0xFFFFFFFF when the message came without
    // data, and the answer is -1 when no manager was asked.
    struct message_t
    {
        WPARAM eventType;
        DWORD deviceType;
        int answer;
    };

    explicit CTestRecipient(CUsbHidManager* manager = nullptr) : manager(manager) {}

    void OnDeviceChangeMessage(WPARAM eventType, LPARAM data) override
    {
        // For device events the LPARAM carries a pointer to the broadcast header. It may be 0, and
        // the header belongs to the sender, so the type is copied out instead of keeping the
        // pointer.
        const auto* header = reinterpret_cast<const DEV_BROADCAST_HDR*>(data);
        // The manager is asked before the message is recorded. A test that waits for the message
        // count to grow can therefore rely on the channels having been updated already.
        const int answer = manager ? manager->OnDeviceChange(eventType, data) : -1;
        messages.push_back({eventType, header ? header->dbch_devicetype : 0xFFFFFFFF, answer});
    }

    // Not owned. It is null for a recipient that only records, and otherwise must outlive every
    // message delivered here.
    CUsbHidManager* manager;
    std::vector<message_t> messages;
};

// The situation deviceChangeAnswers() sets up before it sends the event. Plug state and channel
// state are varied separately, because the manager must react to the difference between them.
enum display_state_t
{
    DISPLAY_PRESENT,     // attached, channel open
    DISPLAY_GONE,        // detached, channel still open
    DISPLAY_GONE_CLOSED, // detached, channel closed
    DISPLAY_BACK,        // channel closed, the same interface attached again
    LIST_EMPTY,          // nothing in the list
};

} // namespace
Q_DECLARE_METATYPE(display_state_t)

class TestUsbHidManager : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // Claim names of this run alone: other tests and other runs claim the same small node
        // numbers of their virtual hosts at the same time.
        QVERIFY(names.isValid());
        // Has to happen before the first claim of any test; Qt Test calls initTestCase() once
        // ahead of all test functions.
        PlatformSetNamedObjectDirectory(names.path().toStdString());
    }
    void indexesOutOfRange();
    void moveDevice();
    void claimPolicies_data();
    void claimPolicies();
    void removeDevicesClaimedElsewhere();
    void claimLoopsEndBeyond255Devices();
    void registration();
    void deviceChangeAnswers_data();
    void deviceChangeAnswers();
    void deviceChangeDelivered();
    void servicesMissingAtConstruction();

private:
    // A member, so the directory exists as long as the test object does; its destructor deletes
    // the directory with its contents.
    QTemporaryDir names;
};

void TestUsbHidManager::indexesOutOfRange()
{
    CVirtualHostScope scope;
    CUsbHidManager manager;
    // On an empty list even "every device" with the strictest policy has nothing to claim or
    // remove, and returns 0.
    QCOMPARE(manager.ClaimDevices(-1, CLAIM_REMOVE_UNCLAIMED_AND_REST), 0);
    // AddDevice returns the index of the new device, so the first two calls give 0 and 1, and 2 is
    // the first index out of range.
    QCOMPARE(manager.AddDevice(), 0);
    QCOMPARE(manager.AddDevice(), 1);
    CUsbHidDevice* first = manager.GetDevice(0);
    CUsbHidDevice* second = manager.GetDevice(1);

    QCOMPARE(manager.GetDevice(2), nullptr);
    QVERIFY(!manager.RemoveDevice(2));
    QVERIFY(!manager.MoveDevice(2, 0));
    QVERIFY(!manager.MoveDevice(0, 2));
    // -1 tells a bad index apart from the two real answers, 0 for not held elsewhere and 1 for
    // held.
    QCOMPARE(manager.IsDeviceClaimedElsewhere(2), -1);
    // The refused calls must not have touched the list: same count and same objects in the same
    // places.
    QCOMPARE(manager.GetDeviceCount(), 2);
    QCOMPARE(manager.GetDevice(0), first);
    QCOMPARE(manager.GetDevice(1), second);
}

void TestUsbHidManager::moveDevice()
{
    CVirtualHostScope scope;
    CUsbHidManager manager;
    QList<CUsbHidDevice*> order;
    for (int i = 0; i < 4; ++i)
        order << manager.GetDevice(static_cast<std::uint8_t>(manager.AddDevice()));
    // The device is taken out and put in at the target, and those between move back by one:
    // 0,1,2,3 becomes 0,3,1,2. Swapping the two would give 0,3,2,1.
    QVERIFY(manager.MoveDevice(3, 1));
    QCOMPARE(manager.GetDevice(0), order[0]);
    QCOMPARE(manager.GetDevice(1), order[3]);
    QCOMPARE(manager.GetDevice(2), order[1]);
    QCOMPARE(manager.GetDevice(3), order[2]);
}

namespace {
// Three separate displays d0, d1, d2 in tree order.
void AttachThreeDisplays(CVirtualHostScope& scope)
{
    // Each display gets a USB node of its own under the hub. That keeps them three devices, so the
    // index in a fresh list equals the digit in the name.
    const DEVINST hub = scope.Node(scope.Root());
    for (const char* name : {"d0", "d1", "d2"})
        scope.AttachBehindInterface(scope.Node(hub), DisplayConfig(name));
}
} // namespace

void TestUsbHidManager::claimPolicies_data()
{
    QTest::addColumn<QList<int>>("heldElsewhere");
    QTest::addColumn<int>("wanted");
    // An int rather than the policy's enumerators, so that the last row can pass a value that is
    // none of them.
    QTest::addColumn<int>("policy");
    QTest::addColumn<int>("result");
    QTest::addColumn<QString>("remaining");
    QTest::addColumn<QStringList>("claimed");

    const int keep = CLAIM_KEEP_UNCLAIMED;
    const int remove = CLAIM_REMOVE_UNCLAIMED;
    const int removeRest = CLAIM_REMOVE_UNCLAIMED_AND_REST;
    // d0 is claimable and fills the wanted count of 1 at once. d2 is then left unclaimed although
    // it was free, and d1, held elsewhere, stays listed.
    QTest::newRow("keep: one wanted")
        << QList<int>{1} << 1 << keep << 1 << "d0|d1|d2" << QStringList{"d0"};
    QTest::newRow("keep: -1 tries every device")
        << QList<int>{1} << -1 << keep << 2 << "d0|d1|d2" << QStringList{"d0", "d2"};
    // A wanted count of 0 does not mean "claim nothing": it sets no limit, so all three free
    // devices are claimed.
    QTest::newRow("keep: 0 wanted never stops")
        << QList<int>{} << 0 << keep << 3 << "d0|d1|d2" << QStringList{"d0", "d1", "d2"};
    // Asking for more than is available is no error; the result is the number really claimed, 2 of
    // the 5 wanted.
    QTest::newRow("keep: more wanted than claimable")
        << QList<int>{1} << 5 << keep << 2 << "d0|d1|d2" << QStringList{"d0", "d2"};
    QTest::newRow("remove unclaimed: every device")
        << QList<int>{1} << -1 << remove << 2 << "d0|d2" << QStringList{"d0", "d2"};
    // d0 is held elsewhere and removed, d1 is claimed and ends the walk. d2 lies behind that
    // point, so it is neither claimed nor removed.
    QTest::newRow("remove unclaimed: stops at the wanted count")
        << QList<int>{0} << 1 << remove << 1 << "d1|d2" << QStringList{"d1"};
    // Same start as the row with plain removal, but this policy also clears what lies behind the
    // last claimed device, so d2 goes although it was free.
    QTest::newRow("remove unclaimed and rest: first claimable left alone")
        << QList<int>{0} << 1 << removeRest << 1 << "d1" << QStringList{"d1"};
    QTest::newRow("remove unclaimed and rest: two wanted")
        << QList<int>{} << 2 << removeRest << 2 << "d0|d1" << QStringList{"d0", "d1"};
    // No claim succeeds, so every device is removed and the result is 0.
    QTest::newRow("remove unclaimed and rest: none claimable")
        << QList<int>{0, 1, 2} << 1 << removeRest << 0 << "" << QStringList{};
    QTest::newRow("unknown policy keeps unclaimed devices")
        << QList<int>{1} << -1 << 7 << 2 << "d0|d1|d2" << QStringList{"d0", "d2"};
}

void TestUsbHidManager::claimPolicies()
{
    QFETCH(QList<int>, heldElsewhere);
    QFETCH(int, wanted);
    QFETCH(int, policy);
    QFETCH(int, result);
    QFETCH(QString, remaining);
    QFETCH(QStringList, claimed);

    CVirtualHostScope scope;
    AttachThreeDisplays(scope);
    // Plays the part of another program. Both managers list the same three displays, so a claim
    // made through one is visible to the other.
    CUsbHidManager other;
    FilterForDisplay(other);
    QCOMPARE(other.Rescan(), 0);
    // Done before the manager under test claims anything, so these devices are already taken when
    // its turn comes.
    for (int index : heldElsewhere)
        QVERIFY(other.GetDevice(static_cast<std::uint8_t>(index))->Claim(true));

    CUsbHidManager manager;
    FilterForDisplay(manager);
    QCOMPARE(manager.Rescan(), 0);
    QCOMPARE(manager.ClaimDevices(wanted, policy), result);
    QCOMPARE(Describe(manager), remaining);

    // Seen from the other manager: exactly the devices this one claimed are held elsewhere.
    for (int i = 0; i < other.GetDeviceCount(); ++i) {
        const auto index = static_cast<std::uint8_t>(i);
        // Devices this manager holds itself are not held elsewhere from its own view; they are
        // checked from the other side in the last loop.
        if (heldElsewhere.contains(i))
            continue;
        const QString name = other.GetDevice(index)->info.serialNumber;
        QCOMPARE(other.IsDeviceClaimedElsewhere(index), claimed.contains(name) ? 1 : 0);
    }
    // Devices are compared by serial number because indexes no longer agree after a removal: with
    // d1 removed, index 1 is d2 in one list and still d1 in the other.
    QStringList heldNames;
    for (int index : heldElsewhere)
        heldNames << other.GetDevice(static_cast<std::uint8_t>(index))->info.serialNumber;
    for (int i = 0; i < manager.GetDeviceCount(); ++i) {
        const auto index = static_cast<std::uint8_t>(i);
        const bool held = heldNames.contains(manager.GetDevice(index)->info.serialNumber);
        QCOMPARE(manager.IsDeviceClaimedElsewhere(index), held ? 1 : 0);
    }
}

void TestUsbHidManager::removeDevicesClaimedElsewhere()
{
    CVirtualHostScope scope;
    AttachThreeDisplays(scope);
    CUsbHidManager other;
    CUsbHidManager manager;
    FilterForDisplay(other);
    FilterForDisplay(manager);
    QCOMPARE(other.Rescan(), 0);
    QCOMPARE(manager.Rescan(), 0);
    QVERIFY(other.GetDevice(0)->Claim(true));
    QVERIFY(other.GetDevice(2)->Claim(true));
    QVERIFY(manager.GetDevice(1)->Claim(true)); // held here, so not elsewhere

    // d0 and d2 go because the other manager holds them. d1 stays, since a claim of one's own does
    // not count as elsewhere.
    QCOMPARE(manager.RemoveDevicesClaimedElsewhere(), 2);
    QCOMPARE(Describe(manager), QStringLiteral("d1"));
    // The same call from the other side drops only d1. Removing d0 and d2 from the first list has
    // not disturbed the claims the other manager holds on them.
    QCOMPARE(other.RemoveDevicesClaimedElsewhere(), 1);
    QCOMPARE(Describe(other), QStringLiteral("d0|d2"));
}

namespace {
// Fills the list by hand beyond what a rescan keeps (255): one device per display, each with
// one open channel.
void AddDevicesByHand(CUsbHidManager& manager,
                      const std::vector<std::shared_ptr<CVirtualHidInterface>>& displays)
{
    for (const std::shared_ptr<CVirtualHidInterface>& display : displays) {
        SP_DEVINFO_DATA devInfo = {};
        // The Windows device functions expect cbSize to be set to the size of the structure.
        devInfo.cbSize = sizeof(devInfo);
        devInfo.DevInst = display->Node();
        auto channel = std::make_unique<CUsbHidPipe>();
        // A failed check here leaves only this helper, not the calling test, which goes on with a
        // shorter list; its count comparisons then fail too.
        QCOMPARE(channel->Open(display->Config().path.c_str(), devInfo), USBHID_OK);
        const int index = manager.AddDevice();
        // The index fits into 8 bits as long as the list holds at most 256 devices, the last one
        // being 255. The channel is moved into the device.
        manager.GetDevice(static_cast<std::uint8_t>(index))->AddInterface(std::move(channel));
    }
}
} // namespace

// Regression: with 8-bit counters both loops wrapped at 256 and never returned.
void TestUsbHidManager::claimLoopsEndBeyond255Devices()
{
    CVirtualHostScope scope;
    const DEVINST hub = scope.Node(scope.Root());
    // Both managers open channels on these same interfaces, which is what makes them compete for
    // the claims.
    std::vector<std::shared_ptr<CVirtualHidInterface>> displays;
    // 256: every device still reachable by an 8-bit index, and already one too many for one.
    for (int i = 0; i < 256; ++i) {
        displays.push_back(scope.AttachBehindInterface(scope.Node(hub),
                                                       DisplayConfig("many/" + std::to_string(i))));
    }
    CUsbHidManager manager;
    CUsbHidManager other;
    AddDevicesByHand(manager, displays);
    AddDevicesByHand(other, displays);
    QCOMPARE(manager.GetDeviceCount(), 256);

    // The result itself must be wider than 8 bits: 256 cut to a byte would read as 0.
    QCOMPARE(manager.ClaimDevices(-1, CLAIM_KEEP_UNCLAIMED), 256);
    QCOMPARE(other.ClaimDevices(-1, CLAIM_KEEP_UNCLAIMED), 0);
    QCOMPARE(other.GetDeviceCount(), 256);
    // Every device is held by this manager itself, so the walk passes all 256 without removing
    // one. It has to end by reaching the end of the list.
    QCOMPARE(manager.RemoveDevicesClaimedElsewhere(), 0);
    // The opposite case: each device is removed, so the list shrinks during the walk until it is
    // empty.
    QCOMPARE(other.RemoveDevicesClaimedElsewhere(), 256);
    QCOMPARE(other.GetDeviceCount(), 0);

    // Claimed up to the wanted count far down the list; the rest removed behind it.
    manager.RemoveAllDevices();
    // The other list was emptied above, so it holds exactly 256 again, and all are free since the
    // first manager has given up its devices.
    AddDevicesByHand(other, displays);
    // The first 250 are claimed and the 6 behind them removed, although nobody else holds them.
    QCOMPARE(other.ClaimDevices(250, CLAIM_REMOVE_UNCLAIMED_AND_REST), 250);
    QCOMPARE(other.GetDeviceCount(), 250);
}

void TestUsbHidManager::registration()
{
    CVirtualHostScope scope;
    // Both recipients are declared before the managers and so are destroyed after them; no
    // registration can outlast its recipient here.
    CTestRecipient recipient;
    CTestRecipient second;
    CUsbHidManager manager;
    const int handlesBefore = TestHooks::OpenHandleCount();

    QCOMPARE(manager.UnregisterDeviceChangeNotification(), USBHID_NOT_REGISTERED);
    QCOMPARE(manager.RegisterDeviceChangeNotification(nullptr), USBHID_NO_RECIPIENT);
    QCOMPARE(manager.RegisterDeviceChangeNotification(&recipient), USBHID_OK);
    // A second registration is refused rather than replacing the first. The count just below shows
    // one handle in total, so the refused call left none behind.
    QCOMPARE(manager.RegisterDeviceChangeNotification(&second), USBHID_ALREADY_REGISTERED);
    QCOMPARE(TestHooks::OpenHandleCount(), handlesBefore + 1);
    QCOMPARE(manager.UnregisterDeviceChangeNotification(), USBHID_OK);
    QCOMPARE(manager.UnregisterDeviceChangeNotification(), USBHID_NOT_REGISTERED);
    QCOMPARE(TestHooks::OpenHandleCount(), handlesBefore);

    // The destructor gives up a registration that is still there.
    {
        // Goes out of scope while still registered, so only its destructor can bring the handle
        // count back.
        CUsbHidManager registered;
        QCOMPARE(registered.RegisterDeviceChangeNotification(&second), USBHID_OK);
        QCOMPARE(TestHooks::OpenHandleCount(), handlesBefore + 1);
    }
    QCOMPARE(TestHooks::OpenHandleCount(), handlesBefore);
}

void TestUsbHidManager::deviceChangeAnswers_data()
{
    QTest::addColumn<bool>("registered");
    QTest::addColumn<display_state_t>("state");
    QTest::addColumn<int>("eventType");
    QTest::addColumn<int>("deviceType");
    QTest::addColumn<int>("answer");
    // State of the channel after the event. For LIST_EMPTY there is no channel, and the value is
    // not looked at.
    QTest::addColumn<bool>("openAfter");

    const int arrival = DBT_DEVICEARRIVAL;
    const int removed = DBT_DEVICEREMOVECOMPLETE;
    const int iface = DBT_DEVTYP_DEVICEINTERFACE;
    // The display is back and could be reopened, but without a registration the event is turned
    // away before any channel is touched, so it stays closed.
    QTest::newRow("not registered: arrival")
        << false << DISPLAY_BACK << arrival << iface << USBHID_NOT_REGISTERED << false;
    QTest::newRow("not registered: remove-complete")
        << false << DISPLAY_GONE << removed << iface << USBHID_NOT_REGISTERED << true;
    QTest::newRow("empty list: arrival")
        << true << LIST_EMPTY << arrival << iface << USBHID_RESCAN_NEEDED << false;
    // With an empty list there is no channel to check, so even a removal is answered with the
    // request to rescan.
    QTest::newRow("empty list: remove-complete")
        << true << LIST_EMPTY << removed << iface << USBHID_RESCAN_NEEDED << false;
    QTest::newRow("query-remove is not handled")
        << true << DISPLAY_GONE << int(DBT_DEVICEQUERYREMOVE) << iface << USBHID_UNHANDLED_EVENT
        << true;
    QTest::newRow("another event type (0x0007) is not handled")
        << true << DISPLAY_GONE << 0x0007 << iface << USBHID_UNHANDLED_EVENT << true;
    // The event type is right but the kind of device is not; the closed channel must not be
    // reopened although its display is back.
    QTest::newRow("arrival of a volume concerns nothing")
        << true << DISPLAY_BACK << arrival << int(DBT_DEVTYP_VOLUME) << USBHID_NOT_CONCERNED
        << false;
    QTest::newRow("remove-complete of a volume concerns nothing")
        << true << DISPLAY_GONE << removed << int(DBT_DEVTYP_VOLUME) << USBHID_NOT_CONCERNED
        << true;
    QTest::newRow("arrival: open channel not concerned")
        << true << DISPLAY_PRESENT << arrival << iface << USBHID_NOT_CONCERNED << true;
    QTest::newRow("arrival: closed channel reopened")
        << true << DISPLAY_BACK << arrival << iface << USBHID_CHANNELS_CHANGED << true;
    // Something arrived, but not the device this channel belongs to. The list cannot be mended in
    // place, so the caller is told to rescan.
    QTest::newRow("arrival: closed channel still absent needs a rescan")
        << true << DISPLAY_GONE_CLOSED << arrival << iface << USBHID_RESCAN_NEEDED << false;
    // A removal message does not say that this display went. The channel is checked, found present
    // and kept open.
    QTest::newRow("remove-complete: present channel not concerned")
        << true << DISPLAY_PRESENT << removed << iface << USBHID_NOT_CONCERNED << true;
    QTest::newRow("remove-complete: gone channel closed")
        << true << DISPLAY_GONE << removed << iface << USBHID_CHANNELS_CHANGED << false;
    QTest::newRow("remove-complete: already closed channel not concerned")
        << true << DISPLAY_GONE_CLOSED << removed << iface << USBHID_NOT_CONCERNED << false;
    // DBT_DEVICEREMOVECOMPLETE is 0x8004, and 0x8006 & 0x8004 is 0x8004 again. A bit test would
    // take this event for a removal, so the whole value has to be compared.
    QTest::newRow("remove-complete with bits beyond bit 2 is not handled")
        << true << DISPLAY_GONE << 0x8006 << iface << USBHID_UNHANDLED_EVENT << true;
}

void TestUsbHidManager::deviceChangeAnswers()
{
    QFETCH(bool, registered);
    QFETCH(display_state_t, state);
    QFETCH(int, eventType);
    QFETCH(int, deviceType);
    QFETCH(int, answer);
    QFETCH(bool, openAfter);

    CVirtualHostScope scope;
    const DEVINST hub = scope.Node(scope.Root());
    const DEVINST usbDevice = scope.Node(hub);
    auto display = scope.AttachBehindInterface(usbDevice, DisplayConfig("display"));
    // A second device whose channel stays present throughout.
    scope.AttachBehindInterface(scope.Node(hub), DisplayConfig("bystander"));

    CUsbHidManager manager;
    FilterForDisplay(manager);
    QCOMPARE(manager.Rescan(), 0);
    QCOMPARE(Describe(manager), QStringLiteral("display|bystander"));
    // Points into a device of the list and stays valid only while that device does; the LIST_EMPTY
    // case therefore resets it.
    CUsbHidPipe* channel = manager.GetDevice(0)->GetInterface(0);

    switch (state) {
    case DISPLAY_PRESENT:
        break;
    case DISPLAY_GONE:
        // Detaching alone does not close the channel. It stays open on a device that is gone until
        // the manager handles the removal.
        scope.host->Detach(display);
        break;
    case DISPLAY_GONE_CLOSED:
        scope.host->Detach(display);
        QCOMPARE(channel->Close(), USBHID_OK);
        break;
    case DISPLAY_BACK:
        scope.host->Detach(display);
        QCOMPARE(channel->Close(), USBHID_OK);
        // Attached again to the same USB node under the same path, so the closed channel can find
        // its interface.
        scope.AttachBehindInterface(usbDevice, DisplayConfig("display"));
        break;
    case LIST_EMPTY:
        manager.RemoveAllDevices();
        channel = nullptr;
        break;
    }

    CTestRecipient recipient; // only records: the answers here come from the direct calls
    // Comes after the state is set up, so the event under test is the direct call below and not a
    // notice of the detaching above.
    if (registered)
        QCOMPARE(manager.RegisterDeviceChangeNotification(&recipient), USBHID_OK);

    // Only the header exists, even in rows with DBT_DEVTYP_DEVICEINTERFACE. OnDeviceChange must
    // therefore not read past it, for example for a device path.
    DEV_BROADCAST_HDR header = {sizeof(header), static_cast<DWORD>(deviceType), 0};
    QCOMPARE(
        manager.OnDeviceChange(static_cast<WPARAM>(eventType), reinterpret_cast<LPARAM>(&header)),
        answer);
    if (channel) {
        QCOMPARE(channel->IsOpen(), openAfter);
        // The second display was present throughout, so its channel must stay open whatever
        // happened to the first.
        QVERIFY(manager.GetDevice(1)->GetInterface(0)->IsOpen());
        // The manager never adds or removes devices on these events.
        QCOMPARE(manager.GetDeviceCount(), 2);
    } else {
        QCOMPARE(manager.GetDeviceCount(), 0);
    }
}

void TestUsbHidManager::deviceChangeDelivered()
{
    CVirtualHostScope scope;
    const DEVINST hub = scope.Node(scope.Root());
    const DEVINST usbDevice = scope.Node(hub);
    auto display = scope.AttachBehindInterface(usbDevice, DisplayConfig("display"));

    CUsbHidManager manager;
    FilterForDisplay(manager);
    QCOMPARE(manager.Rescan(), 0);
    CUsbHidPipe* channel = manager.GetDevice(0)->GetInterface(0);
    // Given the manager, this recipient closes the circle: the host's notice reaches it, and it
    // hands the event to OnDeviceChange.
    CTestRecipient recipient(&manager);
    QCOMPARE(manager.RegisterDeviceChangeNotification(&recipient), USBHID_OK);

    // Unplugging closes the channel in place.
    scope.host->Detach(display);
    // The notice does not arrive within the Detach call, so this keeps the event loop running
    // until the message is there or the wait times out.
    QTRY_COMPARE(recipient.messages.size(), std::size_t(1));
    QCOMPARE(recipient.messages[0].eventType, DBT_DEVICEREMOVECOMPLETE);
    QCOMPARE(recipient.messages[0].deviceType, DBT_DEVTYP_DEVICEINTERFACE);
    QCOMPARE(recipient.messages[0].answer, USBHID_CHANNELS_CHANGED);
    QVERIFY(!channel->IsOpen());

    // Replugging the same interface reopens it.
    display = scope.AttachBehindInterface(usbDevice, DisplayConfig("display"));
    QTRY_COMPARE(recipient.messages.size(), std::size_t(2));
    QCOMPARE(recipient.messages[1].eventType, DBT_DEVICEARRIVAL);
    QCOMPARE(recipient.messages[1].answer, USBHID_CHANNELS_CHANGED);
    // It is the same channel object as before the unplugging; pointers held to it stay usable
    // across a replug.
    QVERIFY(channel->IsOpen());
    QCOMPARE(manager.GetDeviceCount(), 1);

    // A device the list does not hold: arrival needs nothing, the manager stays as it is.
    auto gadget = scope.AttachBehindInterface(
        scope.Node(hub), HidConfig("gadget", 0x1234, 0x5678, u"Gadget", u"Gadget"));
    // The only channel in the list is open and present, so an arrival of something else changes
    // nothing and calls for no rescan.
    QTRY_COMPARE(recipient.messages.size(), std::size_t(3));
    QCOMPARE(recipient.messages[2].answer, USBHID_NOT_CONCERNED);

    // After unregistering no message reaches the recipient; a second registration made
    // afterwards shows that the notice has been delivered.
    QCOMPARE(manager.UnregisterDeviceChangeNotification(), USBHID_OK);
    CUsbHidManager witness;
    CTestRecipient witnessRecipient;
    QCOMPARE(witness.RegisterDeviceChangeNotification(&witnessRecipient), USBHID_OK);
    scope.host->Detach(gadget);
    QTRY_COMPARE(witnessRecipient.messages.size(), std::size_t(1));
    QCOMPARE(witnessRecipient.messages[0].eventType, DBT_DEVICEREMOVECOMPLETE);
    // The witness has seen the removal, so it has been sent out; the count still at 3 shows that
    // the unregistered recipient was left out.
    QCOMPARE(recipient.messages.size(), std::size_t(3));
}

void TestUsbHidManager::servicesMissingAtConstruction()
{
    CVirtualHostScope scope;
    scope.AttachBehindInterface(scope.Node(scope.Node(scope.Root())), DisplayConfig("display"));
    QCOMPARE(TestHooks::HidServicesRefCount(), quint32(0));

    // With one entry point missing, loading the HID services fails while the manager is
    // constructed.
    TestHooks::WithholdEntryPoint("hid.dll", "HidD_GetHidGuid", true);
    // Created with new so that it can be destroyed at a chosen moment, while another object holds
    // the services.
    auto* manager = new CUsbHidManager;
    TestHooks::WithholdEntryPoint("hid.dll", "HidD_GetHidGuid", false);
    QCOMPARE(TestHooks::HidServicesRefCount(), quint32(0));
    FilterForDisplay(*manager);
    // The entry point is available again by now, yet the manager does not load the services later
    // on; a rescan and a registration both fail.
    QCOMPARE(manager->Rescan(), 1);
    CTestRecipient recipient;
    QCOMPARE(manager->RegisterDeviceChangeNotification(&recipient), USBHID_REGISTER_FAILED);

    // A later holder's reference is not the manager's to drop.
    {
        CUsbHidPipe holder;
        // The channel takes its own reference when it is constructed, and loading succeeds this
        // time: the count goes from 0 to 1.
        QCOMPARE(TestHooks::HidServicesRefCount(), quint32(1));
        // This manager never got a reference. If its destructor dropped one anyway, the count
        // would fall to 0 and the services would go while the channel still needs them.
        delete manager;
        QCOMPARE(TestHooks::HidServicesRefCount(), quint32(1));
        QVERIFY(AreHidServicesLoaded());
    }
    QCOMPARE(TestHooks::HidServicesRefCount(), quint32(0));
}

QTEST_GUILESS_MAIN(TestUsbHidManager)
#include "tst_usbhidmanager.moc"
