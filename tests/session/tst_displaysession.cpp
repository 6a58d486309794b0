// SPDX-License-Identifier: GPL-3.0-or-later
// The display session against simulated displays on the virtual host: finding them, the claim,
// each write's outcome as the display shows it on the wire, the loss of the display, and the
// end of a session while its reader is busy.

#include "session/CAppDisplaySession.h"
#include "tests/session/SessionRig.h"
#include "usbhid/CUsbHidDeviceInfo.h"

#include <QSignalSpy>
#include <QtTest>

namespace {

// Finds simulated displays through the session class and compares what a session reports with what
// the firmware received and now holds. Each test declares its rig before its sessions, so the
// sessions end while the virtual host still exists. A session is started before it talks to its
// display, and the write tests also read identity and table first, since a write is checked
// against the table. Faults are set and logs cleared after that, so that only the exchange under
// test is seen.
std::unique_ptr<CAppDisplaySession> OnlySession()
{
    std::vector<std::unique_ptr<CAppDisplaySession>> sessions = CAppDisplaySession::FindAll();
    // More than one session gives null as well as none, so a stray display fails the test instead
    // of being picked by chance.
    return sessions.size() == 1 ? std::move(sessions.front()) : nullptr;
}

// A session that has read the display's identity and table.
std::unique_ptr<CAppDisplaySession> ConnectedSession()
{
    std::unique_ptr<CAppDisplaySession> session = OnlySession();
    // The order matters: the reads need a started session, and the first failure skips the rest.
    // The session then ends here and the caller gets null.
    if (!session || !session->Start() || !session->ReadIdentity() || !session->ReadTable()) {
        return nullptr;
    }
    return session;
}

} // namespace

class TestDisplaySession : public QObject
{
    Q_OBJECT

private slots:
    void findsEveryDisplayInItsOwnSession()
    {
        CSessionRig rig;
        sim_display_config_t second = SimDefaultConfig();
        // Only the serial number that the device reports to the host differs. The identity record
        // inside the firmware stays the default one.
        second.serialNumber = u"0017-04-00043";
        QVERIFY(rig.Plug());
        QVERIFY(rig.Plug(second));
        std::vector<std::unique_ptr<CAppDisplaySession>> sessions = CAppDisplaySession::FindAll();
        QCOMPARE(sessions.size(), size_t(2));
        QCOMPARE(sessions[0]->DeviceInfo().serialNumber, QStringLiteral("0017-04-00042"));
        QCOMPARE(sessions[1]->DeviceInfo().serialNumber, QStringLiteral("0017-04-00043"));
        QCOMPARE(sessions[1]->DevicePath(), QString::fromStdString(rig.displays[1]->Path()));

        // Each talks to its own display only.
        QVERIFY(sessions[1]->Start() && sessions[1]->ReadIdentity());
        QCOMPARE(rig.displays[0]->Firmware().ReceivedCount(), size_t(0));
        QCOMPARE(CSessionRig::Requests(rig.displays[1]->Firmware()),
                 QStringList{QStringLiteral("00 00 00 00 00 00")});
        // This serial is decoded from the identity record, so it is still 00042 although the
        // device information says 00043.
        QCOMPARE(sessions[1]->Identity().GetSerialText(), QStringLiteral("0017-04-00042"));
    }

    void claimHeldUntilTheSessionEnds()
    {
        CSessionRig rig;
        QVERIFY(rig.Plug());
        std::unique_ptr<CAppDisplaySession> first = OnlySession();
        // Finding a display does not claim it, so two sessions can exist for the same one.
        std::unique_ptr<CAppDisplaySession> second = OnlySession();
        QVERIFY(first && second);
        QVERIFY(first->Claim());
        QVERIFY(first->Claim()); // held already
        QVERIFY(second->IsClaimedElsewhere());
        QVERIFY(!second->Claim());
        // Ending the session gives up its claim without a ReleaseClaim call.
        first.reset();
        QVERIFY(second->Claim());
        // Releasing by hand frees the display while the session lives on, so a third session can
        // claim it.
        second->ReleaseClaim();
        std::unique_ptr<CAppDisplaySession> third = OnlySession();
        QVERIFY(third && third->Claim());
    }

    // Each row: what the display does with one write of ILLUM_BAR (index 7, 8-bit), what the
    // session calls it, and what went over the wire.
    void writeOutcomes_data()
    {
        QTest::addColumn<QString>("behaviour");
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("heldAfter");
        QTest::addColumn<QStringList>("wire");
        // 99 is 0x63, so the pair is "00 06 07 01 63 00" for the write and "00 05 07 00 00 00" for
        // the read-back.
        const QStringList writeAndRead = CSessionRig::WriteAndReadBack(7, 1, 99);
        QTest::newRow("takes it") << "" << int(APP_WRITE_VERIFIED) << 99 << writeAndRead;
        // The read-back gives 50, neither the 99 sent nor the 60 held before.
        QTest::newRow("acknowledges but keeps another value")
            << "keep" << int(APP_WRITE_MISMATCH) << 50 << writeAndRead;
        // The session reads back even after a refusal. It finds the old 60, so the write counts as
        // not done.
        QTest::newRow("refuses it, keeps the old value")
            << "refuse" << int(APP_WRITE_NOT_WRITTEN) << 60 << writeAndRead;
        // The display does hold 99, but the session has only the acknowledgement to go by and must
        // not call the write verified.
        QTest::newRow("takes it but cannot be read back")
            << "no-read-back" << int(APP_WRITE_UNVERIFIED) << 99 << writeAndRead;
        QTest::newRow("ignores it") << "ignore" << int(APP_WRITE_NOT_WRITTEN) << 60 << writeAndRead;
        // The read-back alone settles it: it returns 99, so the missing acknowledgement does not
        // count against the write.
        QTest::newRow("takes it, the acknowledgement comes too late")
            << "late-ack" << int(APP_WRITE_VERIFIED) << 99 << writeAndRead;
        // The request went out but nothing can be read back any more, so the session cannot tell
        // whether it took effect. Only the set request is on the wire.
        QTest::newRow("unplugged by the request")
            << "unplug" << int(APP_WRITE_UNCONFIRMED) << 60 << QStringList{writeAndRead.first()};
        // Nothing was sent, so here the session can be sure the value was not written.
        QTest::newRow("gone before the write")
            << "gone" << int(APP_WRITE_NOT_WRITTEN) << 60 << QStringList();
    }
    void writeOutcomes()
    {
        QFETCH(QString, behaviour);
        QFETCH(int, status);
        QFETCH(int, heldAfter);
        QFETCH(QStringList, wire);
        CSessionRig rig;
        CSimVirtualDisplay* display = rig.Plug();
        QVERIFY(display);
        // Connects while the display still behaves, because a display detached earlier would not
        // be found at all.
        std::unique_ptr<CAppDisplaySession> session = ConnectedSession();
        QVERIFY(session);
        CSimFirmware& firmware = display->Firmware();
        QSignalSpy lost(session.get(), &CAppDisplaySession::sig_Lost);

        sim_faults_t faults;
        faults.faultArgument = 7;
        if (behaviour == QLatin1String("keep")) {
            // This case works through the output handler and sets no fault command.
            CSessionRig::KeepAnotherValue(*display, 7, 50);
        } else if (behaviour == QLatin1String("refuse")) {
            faults.faultCommand = 0x06;
            faults.wrongStatus = true;
        } else if (behaviour == QLatin1String("no-read-back")) {
            faults.faultCommand = 0x05;
            faults.noReply = true;
        } else if (behaviour == QLatin1String("ignore")) {
            faults.faultCommand = 0x06;
            faults.noReply = true;
        } else if (behaviour == QLatin1String("late-ack")) {
            // The display's clock does not run here: the acknowledgement never comes.
            faults.faultCommand = 0x06;
            faults.replyDelayMs = 60000;
        } else if (behaviour == QLatin1String("unplug")) {
            faults.faultCommand = 0x06;
            faults.unplugOnRequest = true;
        } else if (behaviour == QLatin1String("gone")) {
            // Detaching only takes the display off the host. The rig still owns it, so the
            // firmware can be questioned below.
            display->Detach();
        }
        firmware.SetFaults(faults);
        // Drops the identity and table requests from the log; otherwise they would precede the
        // write in the wire comparison.
        firmware.ClearLogs();

        const app_write_result_t result = session->WriteAndVerify(7, 99);
        QCOMPARE(int(result.status), status);
        // The result names the value asked for even in the rows where no request left.
        QCOMPARE(result.sent, quint16(99));
        QCOMPARE(CSessionRig::Requests(firmware), wire);
        std::uint16_t held = 0;
        // Asks the firmware directly, without a request that would appear in its log.
        QVERIFY(firmware.ParameterValue(7, held));
        QCOMPARE(int(held), heldAfter);
        // A display found gone is reported once; one still there is not.
        const bool gone =
            behaviour == QLatin1String("unplug") || behaviour == QLatin1String("gone");
        QCOMPARE(lost.count(), gone ? 1 : 0);
        QCOMPARE(session->IsLost(), gone);
    }

    void writesNothingTheTableRefuses()
    {
        CSessionRig rig;
        sim_display_config_t config = SimDefaultConfig();
        // Made read-only before plugging in, so the session learns the type from its table read.
        config.parameters[9].type = SIM_TYPE_RO_U16;
        CSimVirtualDisplay* display = rig.Plug(config);
        QVERIFY(display);
        std::unique_ptr<CAppDisplaySession> session = ConnectedSession();
        QVERIFY(session);
        display->Firmware().ClearLogs();
        // The default table has twelve entries, 0 to 11, so 12 is the first index outside it.
        QCOMPARE(int(session->WriteAndVerify(12, 1).status), int(APP_WRITE_NOT_WRITTEN));
        QCOMPARE(int(session->WriteAndVerify(9, 20).status), int(APP_WRITE_NOT_WRITTEN));
        QCOMPARE(display->Firmware().ReceivedCount(), size_t(0));
        // A write refused by the table says nothing about the display, so it must not count as a
        // loss.
        QVERIFY(!session->IsLost());
    }

    void watchReportsTheUnplugOnce()
    {
        CSessionRig rig;
        CSimVirtualDisplay* display = rig.Plug();
        QVERIFY(display);
        std::unique_ptr<CAppDisplaySession> session = OnlySession();
        QVERIFY(session && session->Start());
        QSignalSpy lost(session.get(), &CAppDisplaySession::sig_Lost);
        session->WatchPresence(10);
        QTest::qWait(50); // several checks with the display present
        QCOMPARE(lost.count(), 0);
        display->Detach();
        // The macro runs the event loop while it waits, so the watch can notice the missing
        // display and emit the signal.
        QTRY_COMPARE(lost.count(), 1);
        QTest::qWait(50); // and no second report
        QCOMPARE(lost.count(), 1);
    }

    // The reader hands every report to the handler: ending the session while the display
    // floods it must stop the reader before the handler goes (the sanitizer builds see any
    // call into a freed handler).
    void endsWhileItsReaderIsBusy()
    {
        CSessionRig rig;
        sim_display_config_t config = SimDefaultConfig();
        config.faults.floodReportsPerTick = 20;
        CSimVirtualDisplay* display = rig.Plug(config);
        QVERIFY(display);
        // Each round ends its session at the closing brace and finds the same display again.
        // Repeating it gives a badly ordered shutdown several chances to show.
        for (int round = 0; round < 5; ++round) {
            std::unique_ptr<CAppDisplaySession> session = OnlySession();
            QVERIFY(session && session->Start());
            // The simulated clock moves only when ticked. This tick queues the flood ahead of the
            // identity reply, which the session must still find among the other reports.
            display->Firmware().Tick(100);
            QVERIFY(session->ReadIdentity());
            // Floods once more just before the session ends, so its reader has reports to hand
            // over during the shutdown.
            display->Firmware().Tick(100);
        }
    }
};

QTEST_GUILESS_MAIN(TestDisplaySession)

#include "tst_displaysession.moc"
