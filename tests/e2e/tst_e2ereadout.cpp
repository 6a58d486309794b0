// SPDX-License-Identifier: GPL-3.0-or-later
// The live readout of the real window: what each event of the simulated display shows on the
// imitated front panel and in the debug panel.

#include "tests/common/OffscreenApplication.h"
#include "tests/e2e/WindowRig.h"

#include <QAccessible>
#include <QLCDNumber>
#include <QLabel>
#include <QProgressBar>

// Feeds events of a simulated display into the real window and compares what its widgets then
// show. Each test starts from a freshly opened and connected window that init builds, and the
// cleanup slot destroys it again. The event tests are table-driven: a row gives a raw 16-bit
// value, Deliver passes it in as a pair of event code and value, and the widget is then read back.
// Several tests first deliver or set something else, so that a window that ignores the event under
// test cannot pass by showing the right thing already.
class TestE2eReadout : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<CWindowRig> rig;

    // How a readout of the same make looks with this text, for a text that QLCDNumber keeps
    // no readable trace of ("--").
    static QImage Reference(QLCDNumber* readout, const QString& text)
    {
        // The reference gets the same digit count, parent, frame, style and size as the readout,
        // so that a difference in the pictures can come only from the text. It lives on the stack
        // and leaves the parent's child list when it goes out of scope, before the picture is
        // compared.
        QLCDNumber reference(readout->digitCount(), readout->parentWidget());
        reference.setSegmentStyle(readout->segmentStyle());
        reference.setFrameShape(readout->frameShape());
        reference.setFrameShadow(readout->frameShadow());
        reference.setStyleSheet(readout->styleSheet());
        reference.setGeometry(readout->geometry());
        // A string is displayed rather than a number, because dashes have no number.
        reference.display(text);
        return reference.grab().toImage();
    }

    // Everything the events can change, except the fence label of Deliver.
    QStringList Screen() const
    {
        // The value of a QLCDNumber is 0 for any text that is not a number, so this list cannot
        // tell dashes from a shown 0. It serves to compare two moments of one window.
        auto* readout = rig->Get<QLCDNumber>("lcdNumberDigits");
        QStringList screen{QString::number(readout->value()), readout->styleSheet(),
                           QString::number(rig->Get<QProgressBar>("progressBarVu")->value())};
        // label_AMBIENTLIGHT is left out of this list, so a change there does not count as a
        // difference.
        for (const char* label : {"labelFilter", "label_LUMORA_MIC_DETECT_ADC", "label_MIC_DETECT",
                                  "label_MIC_AVERAGE_PEAK", "label_USA__DUMMY"}) {
            screen << rig->Get<QLabel>(label)->text();
        }
        return screen;
    }

private slots:
    void init()
    {
        // The window is opened before the display is plugged in, and the connect tick comes last
        // because it is what finds the display. If a check here fails, Qt Test skips the test
        // function and goes on to cleanup.
        rig = std::make_unique<CWindowRig>();
        QVERIFY(rig->OpenWindow());
        QVERIFY(rig->Plug());
        rig->ConnectTick();
        QVERIFY(rig->IsConnectedStatus());
    }

    void cleanup() { rig.reset(); }

    // The top bit of the value selects red, and the other 15 bits are the level in tenths of a
    // decibel. For example 0x84D2 is 0x8000 plus 1234, shown as 123 in red. Levels under 500 show
    // dashes: 0x01F3 is 499, one step below the limit.
    void splLevel_data()
    {
        QTest::addColumn<int>("value");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("red");
        QTest::newRow("0x81F4: 50 in red") << 0x81F4 << "50" << true;
        QTest::newRow("0x01F3: dashes in green") << 0x01F3 << "--" << false;
        QTest::newRow("0: dashes") << 0 << "--" << false;
        QTest::newRow("0x8000: dashes in red") << 0x8000 << "--" << true;
        QTest::newRow("500: 50") << 500 << "50" << false;
        QTest::newRow("1205: 120, tenths dropped") << 1205 << "120" << false;
        QTest::newRow("1234: 123") << 1234 << "123" << false;
        QTest::newRow("0x84D2 (1234 above threshold): 123 in red") << 0x84D2 << "123" << true;
    }

    void splLevel()
    {
        QFETCH(int, value);
        QFETCH(QString, text);
        QFETCH(bool, red);
        // The red 77 delivered first differs from each row in its digits, and from the green rows
        // in its colour as well.
        auto* readout = rig->Get<QLCDNumber>("lcdNumberDigits");
        // From a red readout that shows something else, so that every part must change.
        QVERIFY(rig->Deliver({{0x34, 0x8000 | 777}}));
        QVERIFY(rig->Deliver({{0x34, std::uint16_t(value)}}));

        // Green is the absence of a style sheet: the colour then comes from the widget's own
        // palette, which the next check reads.
        QCOMPARE(readout->styleSheet(), red ? QString("QLCDNumber{color: red;}") : QString());
        QCOMPARE(readout->palette().color(QPalette::WindowText),
                 red ? QColor(Qt::red) : QColor("darkgreen"));
        // Dashes read back as 0, which a displayed zero would too, so the picture comparison that
        // follows is what proves the dashes.
        QCOMPARE(readout->value(), text == "--" ? 0.0 : text.toDouble());
        QCOMPARE(readout->grab().toImage(), Reference(readout, text));
        // Screen readers read what is shown, not the number behind the dashes.
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(readout);
        QVERIFY(accessible);
        QCOMPARE(accessible->text(QAccessible::Name), text);
    }

    // The value is signed tenths of a decibel, and the bar gains one step per 2 dB above 50,
    // starting at 1 and ending at 37. With whole decibels, 539 gives 53, and (53 - 50) / 2 + 1 is
    // 2 in integer arithmetic. 0xFFF6 is -10, or -1 dB, and stays at the bottom step.
    void vuLevel_data()
    {
        QTest::addColumn<int>("value");
        QTest::addColumn<int>("bar");
        QTest::newRow("509 (50 dB): 1") << 509 << 1;
        QTest::newRow("0: 1") << 0 << 1;
        QTest::newRow("519 (51 dB): 1") << 519 << 1;
        QTest::newRow("520 (52 dB): 2") << 520 << 2;
        QTest::newRow("539 (53 dB): 2") << 539 << 2;
        QTest::newRow("1219 (121 dB): 36") << 1219 << 36;
        QTest::newRow("1220 (122 dB): 37") << 1220 << 37;
        QTest::newRow("2000: 37") << 2000 << 37;
        QTest::newRow("0xFFF6 (-1 dB): 1") << 0xFFF6 << 1;
        QTest::newRow("0x8000 (most negative): 1") << 0x8000 << 1;
        QTest::newRow("0x7FFF: 37") << 0x7FFF << 37;
    }

    void vuLevel()
    {
        QFETCH(int, value);
        QFETCH(int, bar);
        auto* vu = rig->Get<QProgressBar>("progressBarVu");
        // 1000 is 100 dB, so (100 - 50) / 2 + 1 gives 26, a step that no row expects.
        QVERIFY(rig->Deliver({{0x35, 1000}}));
        QCOMPARE(vu->value(), 26);
        QVERIFY(rig->Deliver({{0x35, std::uint16_t(value)}}));
        QCOMPARE(vu->value(), bar);
    }

    // The two microphone codes keep the low 10 bits as the number and use the top bit to choose
    // the text: 0x8264 gives 612 with the top bit set, while 0x0405 loses bit 10 and gives 5.
    // Codes 0xEB and 0xEC are read as signed 16-bit numbers, hence -32768 for 0x8000.
    void labels_data()
    {
        QTest::addColumn<int>("code");
        QTest::addColumn<int>("value");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("text");
        QTest::newRow("filter 0x0102: C, low byte only") << 0x36 << 0x0102 << "labelFilter"
                                                         << "dB(C)";
        QTest::newRow("filter 0: B, plain dB") << 0x36 << 0 << "labelFilter"
                                               << "dB";
        QTest::newRow("filter 1: A") << 0x36 << 1 << "labelFilter"
                                     << "dB(A)";
        QTest::newRow("filter 3: unknown") << 0x36 << 3 << "labelFilter"
                                           << "dB(?)";
        QTest::newRow("mic detector 0x8264: 612 Lumora")
            << 0x42 << 0x8264 << "label_LUMORA_MIC_DETECT_ADC"
            << "612 Lumora mic!";
        QTest::newRow("mic detector 0x0405: 5, no mic")
            << 0x42 << 0x0405 << "label_LUMORA_MIC_DETECT_ADC"
            << "5 No mic or unknown mic.";
        QTest::newRow("mic type 0x8005: 5 Lumora") << 0x43 << 0x8005 << "label_MIC_DETECT"
                                                   << "5 Lumora mic!";
        QTest::newRow("mic type 0x0405: 5 unknown") << 0x43 << 0x0405 << "label_MIC_DETECT"
                                                    << "5 Unknown mic.";
        QTest::newRow("mic type 0xFFFF: 1023 Lumora") << 0x43 << 0xFFFF << "label_MIC_DETECT"
                                                      << "1023 Lumora mic!";
        QTest::newRow("average peak 0x8000: -32768") << 0xEB << 0x8000 << "label_MIC_AVERAGE_PEAK"
                                                     << "-32768";
        QTest::newRow("average peak 1234") << 0xEB << 1234 << "label_MIC_AVERAGE_PEAK"
                                           << "1234";
        QTest::newRow("ambient light 0xFFFF: -1") << 0xEC << 0xFFFF << "label_AMBIENTLIGHT"
                                                  << "-1";
        QTest::newRow("ambient light 0x7FFF") << 0xEC << 0x7FFF << "label_AMBIENTLIGHT"
                                              << "32767";
    }

    void labels()
    {
        QFETCH(int, code);
        QFETCH(int, value);
        QFETCH(QString, label);
        QFETCH(QString, text);
        // The label is looked up by the name in the row, and a placeholder text is set so that an
        // event that changes nothing fails the comparison.
        auto* target = rig->window->findChild<QLabel*>(label);
        QVERIFY(target);
        target->setText(QStringLiteral("before"));
        QVERIFY(rig->Deliver({{std::uint8_t(code), std::uint16_t(value)}}));
        QCOMPARE(target->text(), text);
    }

    // Codes that must leave the readout, the bar and the listed labels as they are.
    void eventsWithoutAnythingToShow_data()
    {
        QTest::addColumn<int>("code");
        QTest::newRow("heartbeat") << 0x01;
        QTest::newRow("code 2") << 0x02;
        QTest::newRow("code 0x37") << 0x37;
        QTest::newRow("code 0xFF") << 0xFF;
    }

    void eventsWithoutAnythingToShow()
    {
        QFETCH(int, code);
        // Fills the places that Screen reads with values of their own, so that a stray reset to
        // zero or to a caption would show up.
        QVERIFY(rig->Deliver(
            {{0x34, 0x8000 | 900}, {0x35, 900}, {0x36, 2}, {0x42, 7}, {0x43, 8}, {0xEB, 9}}));
        const QStringList before = Screen();
        // Both extremes are sent, since a handler might react to one of them and not to the other.
        QVERIFY(rig->Deliver({{std::uint8_t(code), 0x0000}, {std::uint8_t(code), 0xFFFF}}));
        QCOMPARE(Screen(), before);
        QVERIFY(rig->IsConnectedStatus());
    }

    // The entries of one report are shown in their order: the last one stays.
    void entriesOfOneReportInOrder()
    {
        std::vector<sim_event_t> events;
        // The level climbs from 600 to 1200 while the bar value falls from 1220 to 620,
        // interleaved in 21 pairs. Showing the entries in the wrong order would leave a different
        // level or bar step at the end.
        for (int level = 600; level <= 1200; level += 30) {
            events.push_back({0x34, std::uint16_t(level)});
            events.push_back({0x35, std::uint16_t(1220 - level + 600)});
        }
        QVERIFY(rig->Deliver(events));
        QCOMPARE(rig->Get<QLCDNumber>("lcdNumberDigits")->value(), 120.0);
        QCOMPARE(rig->Get<QProgressBar>("progressBarVu")->value(), 7); // 62 dB
    }
};

int main(int argc, char** argv)
{
    // Widgets need an application object, so it is created before the test object, and being
    // declared first it is also destroyed last.
    const auto application = CreateOffscreenApplication(argc, argv);
    TestE2eReadout test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_e2ereadout.moc"
