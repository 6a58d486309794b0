// SPDX-License-Identifier: GPL-3.0-or-later
// The real window started with "-debug" against the simulated display: the extra requests of
// a connection, the test parameter in the debug panel, and its "set to AA" button.

#include "tests/common/OffscreenApplication.h"
#include "tests/e2e/WindowRig.h"

#include <QAbstractButton>
#include <QGroupBox>

#include <vector>

namespace {

const QByteArray COMMAND_B8 = QByteArray::fromHex("00b8000100");
const QByteArray GET_PARAMETER_0 = QByteArray::fromHex("00050000");

} // namespace

class TestE2eDebug : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<CWindowRig> rig;

    QString DummyLabel() const { return rig->Get<QLabel>("label_USA__DUMMY")->text(); }

    void ClickSetToAA()
    {
        QTest::mouseClick(rig->Get<QAbstractButton>("pushButtonSet_USA__DUMMY"), Qt::LeftButton);
    }

private slots:
    void init() { rig = std::make_unique<CWindowRig>(); }
    void cleanup() { rig.reset(); }

    void dummyParameterShownInHex_data()
    {
        QTest::addColumn<int>("value");
        QTest::addColumn<QString>("text");
        QTest::newRow("0") << 0 << "0";
        QTest::newRow("10 is A") << 10 << "A";
        QTest::newRow("170 is AA") << 170 << "AA";
        QTest::newRow("0x1FF: low byte FF") << 0x1FF << "FF";
    }

    // After the table: command 0xB8 with value 0, then parameter 0 read on its own.
    void dummyParameterShownInHex()
    {
        QFETCH(int, value);
        QFETCH(QString, text);
        QVERIFY(QCoreApplication::arguments().contains(QStringLiteral("-debug")));
        sim_display_config_t config = SimDefaultConfig();
        config.parameters[0].type = SIM_TYPE_U16; // so that the display keeps a high byte
        config.parameters[0].value = std::uint16_t(value);
        QVERIFY(rig->OpenWindow());
        QVERIFY(rig->Get<QGroupBox>("groupBoxDebug")->isVisibleTo(rig->window.get()));
        QVERIFY(rig->Plug(config));
        rig->ConnectTick();
        QVERIFY(rig->IsConnectedStatus());

        const std::vector<Report> wire = rig->Wire();
        QCOMPARE(rig->WireCommands(), QByteArray::fromHex("00"
                                                          "04040404040404040404040404"
                                                          "b805"));
        QCOMPARE(Bytes(wire.at(wire.size() - 2), COMMAND_B8.size()), COMMAND_B8);
        QCOMPARE(Bytes(wire.back(), GET_PARAMETER_0.size()), GET_PARAMETER_0);
        QCOMPARE(DummyLabel(), text);
    }

    // A display that cannot give parameter 0: the label shows no value rather than the
    // stand-in that a failed read hands back; the connection itself stands.
    void dummyParameterUnreadable_data()
    {
        QTest::addColumn<int>("entries");
        QTest::addColumn<bool>("noReply");
        QTest::newRow("table of 0 entries") << 0 << false;
        QTest::newRow("no reply to the read") << 12 << true;
    }

    void dummyParameterUnreadable()
    {
        QFETCH(int, entries);
        QFETCH(bool, noReply);
        sim_display_config_t config = SimDefaultConfig();
        config.parameters = SimDefaultParameters(size_t(entries));
        config.faults.faultCommand = 0x05;
        config.faults.noReply = noReply;
        QVERIFY(rig->OpenWindow());
        QVERIFY(rig->Plug(config));
        rig->ConnectTick();
        QVERIFY(rig->IsConnectedStatus());
        QCOMPARE(DummyLabel(), QString());
    }

    // Written whether or not connected; read back at the next connection.
    void setToAAWithDisplay()
    {
        QVERIFY(rig->OpenWindow());
        QVERIFY(rig->Plug());
        rig->ConnectTick();
        QCOMPARE(DummyLabel(), QString("0"));
        rig->ClearWire();

        ClickSetToAA();
        const std::vector<Report> wire = rig->Wire();
        QCOMPARE(wire.size(), size_t(1));
        QCOMPARE(Bytes(wire[0], 6), SetRequest(0, 1, 0xAA));
        std::uint16_t value = 0;
        QVERIFY(rig->Firmware().ParameterValue(0, value));
        QCOMPARE(value, std::uint16_t(0xAA));

        rig->HeartbeatTick();
        rig->ConnectTick();
        QCOMPARE(DummyLabel(), QString("AA"));
    }

    // No channel, or the display gone: nothing is written and the window goes on working.
    void setToAAWithoutDisplay()
    {
        QVERIFY(rig->OpenWindow());
        ClickSetToAA();
        rig->ConnectTick();
        QVERIFY(rig->IsFailedStatus());
        ClickSetToAA();

        QVERIFY(rig->Plug());
        ClickSetToAA(); // plugged in, but not yet found
        QCOMPARE(rig->Wire().size(), size_t(0));
        rig->ConnectTick();
        QVERIFY(rig->IsConnectedStatus());

        rig->Unplug();
        rig->ClearWire();
        ClickSetToAA(); // the channel is still attached, its device gone
        rig->HeartbeatTick();
        rig->ConnectTick();
        QVERIFY(rig->IsFailedStatus());
        ClickSetToAA(); // the channel was removed by the search
        QCOMPARE(rig->Wire().size(), size_t(0));
        std::uint16_t value = 0;
        QVERIFY(rig->Firmware().ParameterValue(0, value));
        QCOMPARE(value, std::uint16_t(0));
    }
};

int main(int argc, char** argv)
{
    return RunWithDebugOption<TestE2eDebug>(argc, argv);
}

#include "tst_e2edebug.moc"
