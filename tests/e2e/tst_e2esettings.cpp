// SPDX-License-Identifier: GPL-3.0-or-later
// The settings controls of the real window against the simulated display: the display's table
// loaded into every control, and every user change written as its one request.

#include "tests/common/OffscreenApplication.h"
#include "tests/common/VariantConvert.h"
#include "tests/e2e/WindowRig.h"

#include <QAbstractButton>
#include <QGroupBox>
#include <QSlider>
#include <QSpinBox>

namespace {

using Expected = QVariantMap; // "object.property" -> value

// Builds the command bytes expected for one connection attempt: a single 0x00, then 0x04 once more
// than the table has entries. A table of 12 gives 13 of them, and an empty table still gives one.
QByteArray AttemptCommands(int entries)
{
    // The constructor with a count is needed for the zero byte, because a string literal would end
    // at it and give an empty array.
    return QByteArray(1, '\x00') + QByteArray(entries + 1, '\x04');
}

// The window as it starts, before any display was loaded.
Expected WindowDefaults()
{
    // These values remain for controls whose entry the display lacks. The row with 0 entries
    // expects them with the texts and states of NOT_SUPPORTED laid over.
    return {{"radioButton.checked", false},
            {"radioButton_2.checked", false},
            {"radioButton_3.checked", false},
            {"labelFilter.text", "dB(A)"},
            {"horizontalSliderMicCorrection.value", 0},
            {"spinBox.value", 0},
            {"horizontalSliderGreenRedThreshold.value", 90},
            {"spinBox_2.value", 90},
            {"horizontalSliderBarResponseTime.value", 19},
            {"checkBoxAutoLightCorrection.checked", false},
            {"verticalSliderIllumNumbers.value", 0},
            {"verticalSliderIllumBar.value", 0},
            {"groupBoxLimiterFunction.enabled", false},
            {"groupBoxLimiterFunction.checked", false},
            {"groupBoxLimiterFunction.title", "Limiter"},
            {"spinBoxSanctionTime.value", 10},
            {"spinBoxSanctionResetTime.value", 10},
            {"checkBoxSplReductionOnBar.enabled", false},
            {"checkBoxSplReductionOnBar.checked", false}};
}

// The simulated display's table as shipped, loaded.
Expected ShippedTable()
{
    // Other rows are written as differences from this map, so a change here shifts their
    // expectations too. The levels are in whole decibels, and the response slider runs against the
    // display's count: 14 stands for a stored 5, as 19 - 5. The sanction time is disabled because
    // an unchecked group box disables its children.
    return {{"radioButton.checked", true},
            {"radioButton_2.checked", false},
            {"radioButton_3.checked", false},
            {"labelFilter.text", "dB(A)"},
            {"horizontalSliderMicCorrection.value", 2},
            {"spinBox.value", 2},
            {"horizontalSliderGreenRedThreshold.value", 100},
            {"spinBox_2.value", 100},
            {"horizontalSliderBarResponseTime.value", 14},
            {"checkBoxAutoLightCorrection.checked", true},
            {"verticalSliderIllumNumbers.value", 80},
            {"verticalSliderIllumBar.value", 60},
            {"groupBoxLimiterFunction.enabled", true},
            {"groupBoxLimiterFunction.checked", false},
            {"groupBoxLimiterFunction.title", "Limiter function"},
            {"spinBoxSanctionTime.value", 15},
            {"spinBoxSanctionTime.enabled", false},
            {"spinBoxSanctionResetTime.value", 30},
            {"checkBoxSplReductionOnBar.enabled", true},
            {"checkBoxSplReductionOnBar.checked", true}};
}

// Lays the changes over a copy of the base. A key present in both takes the value from the
// changes, and a key missing from the base is added, so nested calls apply from the inside out.
Expected With(Expected base, const Expected& changes)
{
    for (auto it = changes.cbegin(); it != changes.cend(); ++it) {
        base.insert(it.key(), it.value());
    }
    return base;
}

// What the limiter group shows when the table ends before entry 8, as with 8 or 0 entries.
const Expected NOT_SUPPORTED{{"groupBoxLimiterFunction.enabled", false},
                             {"groupBoxLimiterFunction.checked", false},
                             {"groupBoxLimiterFunction.title", "Limiter function (not supported)"}};

// The ways in which Perform can operate a control.
enum action_kind_t
{
    ACTION_CLICK, // mouse click on the button's indicator
    ACTION_KEY,   // one key press on the control
    ACTION_TYPE   // select the spin box's text and type
};

// One user action and the request it must cause. The key matters for ACTION_KEY and the typed text
// for ACTION_TYPE; rows of another kind hold 0 and an empty string there.
struct action_t
{
    // Serves as the row name in the test output and as the message when an action wrongly sends
    // something.
    const char* name;
    // Object name of the control in the form, by which Perform finds it.
    const char* widget;
    action_kind_t kind;
    int key;
    const char* typed;
    QByteArray request; // the start of the one output report it makes
};

// The protocol's key "LX40" little-endian ahead of the state byte.
QByteArray Lamptest()
{
    // The second byte is 0xB6 instead of the 0x06 of the parameter requests, and
    // eachControlSendsItsRequest tells the two kinds apart by it.
    return QByteArray::fromHex("00b600053034584c01");
}

// Each user action on a display loaded with the shipped table, a correction of -6 dB and the
// limiter on.
const std::vector<action_t>& Actions()
{
    // The expected values follow from the start state in ActionConfig: the correction slider goes
    // from -6 to -7 and sends -70 in tenths, and the threshold goes from 100 up one page of 5 to
    // 105 and sends 1050. Two other tests use the row at index 0 as the click on Ansi B, so that
    // row has to stay first.
    static const std::vector<action_t> actions = {
        {"Ansi B weighted sends 0", "radioButton_2", ACTION_CLICK, 0, "", SetRequest(1, 1, 0)},
        {"Ansi C weighted sends 2", "radioButton_3", ACTION_CLICK, 0, "", SetRequest(1, 1, 2)},
        {"Ansi A weighted, already checked, sends 1 again", "radioButton", ACTION_CLICK, 0, "",
         SetRequest(1, 1, 1)},
        {"correction slider to -7 sends -70", "horizontalSliderMicCorrection", ACTION_KEY,
         Qt::Key_Left, "", SetRequest(2, 2, -70)},
        {"typing 5 in the correction box sends 50", "spinBox", ACTION_TYPE, 0, "5",
         SetRequest(2, 2, 50)},
        {"threshold slider page up to 105 sends 1050", "horizontalSliderGreenRedThreshold",
         ACTION_KEY, Qt::Key_PageUp, "", SetRequest(3, 2, 1050)},
        {"typing 110 in the threshold box sends 1100", "spinBox_2", ACTION_TYPE, 0, "110",
         SetRequest(3, 2, 1100)},
        {"response time to Fast (19) sends 0", "horizontalSliderBarResponseTime", ACTION_KEY,
         Qt::Key_End, "", SetRequest(4, 1, 0)},
        {"response time to Slow (0) sends 19", "horizontalSliderBarResponseTime", ACTION_KEY,
         Qt::Key_Home, "", SetRequest(4, 1, 19)},
        {"auto light correction off sends 0", "checkBoxAutoLightCorrection", ACTION_CLICK, 0, "",
         SetRequest(5, 1, 0)},
        {"numbers illumination up sends 81", "verticalSliderIllumNumbers", ACTION_KEY, Qt::Key_Up,
         "", SetRequest(6, 1, 81)},
        {"bar illumination down sends 59", "verticalSliderIllumBar", ACTION_KEY, Qt::Key_Down, "",
         SetRequest(7, 1, 59)},
        {"limiter off sends 0", "groupBoxLimiterFunction", ACTION_KEY, Qt::Key_Space, "",
         SetRequest(8, 1, 0)},
        {"sanction time up sends 16", "spinBoxSanctionTime", ACTION_KEY, Qt::Key_Up, "",
         SetRequest(9, 1, 16)},
        {"sanction reset time down sends 29", "spinBoxSanctionResetTime", ACTION_KEY, Qt::Key_Down,
         "", SetRequest(10, 1, 29)},
        {"SPL reduction off sends 0", "checkBoxSplReductionOnBar", ACTION_CLICK, 0, "",
         SetRequest(11, 1, 0)},
        {"lamp test sends state 1", "pushButtonLamptest", ACTION_CLICK, 0, "", Lamptest()},
    };
    // The list is built on the first call and then kept, so references to its rows and their names
    // stay valid for the whole run.
    return actions;
}

// The shipped table with two entries changed, on which the expected requests in Actions depend.
sim_display_config_t ActionConfig()
{
    sim_display_config_t config = SimDefaultConfig();
    // -60 tenths are stored as the unsigned pattern 0xFFC4, which the window reads back as -6 dB.
    config.parameters[2].value = static_cast<std::uint16_t>(-60);
    // With the limiter off, the group box would keep the sanction spin boxes disabled, and they
    // would take no key presses. It also makes the Space key switch the limiter off, which is the
    // 0 that the row expects.
    config.parameters[8].value = 1;
    return config;
}

} // namespace

// Covers both directions between the display's table and the controls. Loading is checked by
// connecting with a chosen table and comparing widget properties; writing is checked by performing
// user actions and reading the output reports and the display's own values. The remaining tests
// reconnect with a changed table, or act while the connection is lost or was not made. Tests build
// their state through Connect, Reconnect and Perform, on a rig that is new for each test function
// and data row.
class TestE2eSettings : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<CWindowRig> rig;

    // Compares widget properties with a map whose keys have the form object.property. A mismatch
    // ends this method at the first wrong key and marks the test as failed, but does not return
    // from the calling test.
    void Check(const Expected& expected)
    {
        for (auto it = expected.cbegin(); it != expected.cend(); ++it) {
            const QStringList parts = it.key().split(QLatin1Char('.'));
            // The search is by object name over the whole window, so the same code serves buttons,
            // labels, sliders and groups.
            QObject* object = rig->window->findChild<QObject*>(parts.at(0));
            QVERIFY2(object, qPrintable(parts.at(0)));
            // A property name that the object does not have yields an invalid variant, so a
            // misspelt key fails at the next check and is not compared as an empty value.
            QVariant actual = object->property(parts.at(1).toLatin1());
            QVERIFY2(actual.isValid(), qPrintable(it.key()));
            // The actual value is brought to the type of the expected one before the comparison,
            // so that both sides are of a like kind.
            QVERIFY2(ConvertToTypeOf(actual, it.value()), qPrintable(it.key()));
            QVERIFY2(actual == it.value(),
                     qPrintable(QStringLiteral("%1 is %2, expected %3")
                                    .arg(it.key(), actual.toString(), it.value().toString())));
        }
    }

    // Opens the window, plugs the display in and runs one connect tick, in that order. It returns
    // false when a step fails, so callers wrap it in QVERIFY and stop there. Tests that expect the
    // attempt to fail go through the steps themselves.
    bool Connect(const sim_display_config_t& config)
    {
        if (!rig->OpenWindow() || !rig->Plug(config)) {
            return false;
        }
        rig->ConnectTick();
        return rig->IsConnectedStatus();
    }

    // Connect tick after a heartbeat check that saw no heartbeat: a full new attempt.
    void Reconnect()
    {
        // The result is left to the caller, because one test reconnects to a display that refuses
        // and expects the failed status.
        rig->HeartbeatTick();
        rig->ConnectTick();
    }

    // Carries out one action as real mouse or key events, so that the control's own handling and
    // signals take part. It does not look at what was sent; callers compare the wire afterwards.
    void Perform(const action_t& action)
    {
        QWidget* widget = rig->Get<QWidget>(action.widget);
        QVERIFY2(widget, action.widget);
        switch (action.kind) {
        case ACTION_CLICK:
            // On the indicator, at the left end, whatever width the layout gave the button.
            QTest::mouseClick(widget, Qt::LeftButton, Qt::NoModifier,
                              QPoint(qMin(8, widget->width() / 2), widget->height() / 2));
            break;
        case ACTION_KEY:
            // The key goes straight to the widget, so this kind needs no focus.
            QTest::keyClick(widget, Qt::Key(action.key));
            break;
        case ACTION_TYPE:
            // Focus and Ctrl+A come first so that the typed text replaces what is shown. Without
            // the selection, a 5 would be added to the existing -6.
            widget->setFocus();
            QTest::keyClick(widget, Qt::Key_A, Qt::ControlModifier);
            // The characters arrive one by one. Typing 110 passes through 1 and 11, both below the
            // threshold box's minimum of 60, and the whole entry must still give a single request.
            QTest::keyClicks(widget, QString::fromLatin1(action.typed));
            // Return finishes the edit as a user would, and must not cause a second request for
            // the same value.
            QTest::keyClick(widget, Qt::Key_Return);
            break;
        }
    }

    // What a user could reach if the display had enabled everything.
    void EnableEverything()
    {
        // Disabled controls ignore input, so without this step the tests for silence would pass
        // for the wrong reason. Checking the group also enables the sanction spin boxes inside it.
        rig->Get<QGroupBox>("groupBoxLimiterFunction")->setEnabled(true);
        rig->Get<QGroupBox>("groupBoxLimiterFunction")->setChecked(true);
        rig->Get<QWidget>("checkBoxSplReductionOnBar")->setEnabled(true);
    }

private slots:
    void init() { rig = std::make_unique<CWindowRig>(); }
    void cleanup() { rig.reset(); }

    // Each row gives a table length, the entries that differ from the shipped values, and the
    // properties expected after loading. The map keys are entry indexes written as text, because
    // QVariantMap has string keys.
    void loadIntoEveryControl_data()
    {
        QTest::addColumn<int>("entries");
        QTest::addColumn<QVariantMap>("values"); // index -> value on the display
        QTest::addColumn<QVariantMap>("expected");

        QTest::newRow("12 entries as shipped") << 12 << QVariantMap() << ShippedTable();
        // Values beyond a control's range stop at its nearest end. 1300 is 130 dB and the
        // threshold shows 120; a response time of 25 would be 19 - 25 = -6 and the slider shows 0;
        // a sanction time of 5 is raised to 10.
        QTest::newRow("values outside the controls are clamped")
            << 12
            << QVariantMap{{"2", 0xFED4}, // -30.0 dB
                           {"3", 1300},   {"4", 25}, {"6", 150}, {"7", 255}, {"9", 5}, {"10", 200}}
            << With(ShippedTable(), {{"horizontalSliderMicCorrection.value", -12},
                                     {"spinBox.value", -12},
                                     {"horizontalSliderGreenRedThreshold.value", 120},
                                     {"spinBox_2.value", 120},
                                     {"horizontalSliderBarResponseTime.value", 0},
                                     {"verticalSliderIllumNumbers.value", 99},
                                     {"verticalSliderIllumBar.value", 99},
                                     {"spinBoxSanctionTime.value", 10},
                                     {"spinBoxSanctionResetTime.value", 60}});
        // 0xFFB5 is -75 as a signed number, and -7.5 dB becomes -7, not -8. 0x8000 read as
        // unsigned is 32768 and ends at the upper limit of 120; a signed reading would land at the
        // lower limit of 60 instead.
        QTest::newRow("correction signed, threshold unsigned, tenths dropped toward zero")
            << 12 << QVariantMap{{"2", 0xFFB5}, {"3", 0x8000}} // -7.5 dB; 3276.8 dB
            << With(ShippedTable(), {{"horizontalSliderMicCorrection.value", -7},
                                     {"spinBox.value", -7},
                                     {"horizontalSliderGreenRedThreshold.value", 120},
                                     {"spinBox_2.value", 120}});
        // 25 tenths lose their half and show as 2, and 300 tenths are 30 dB, which the threshold
        // controls raise to their minimum of 60.
        QTest::newRow("correction 2.5 dB and threshold 30 dB")
            << 12 << QVariantMap{{"2", 25}, {"3", 300}}
            << With(ShippedTable(), {{"horizontalSliderMicCorrection.value", 2},
                                     {"horizontalSliderGreenRedThreshold.value", 60},
                                     {"spinBox_2.value", 60}});
        // 0x0105 counts as 5 and gives slider position 14, and 0x0150 counts as 0x50, which is 80.
        // 0x0100 counts as 0, so the switches are off although the whole value is not zero.
        QTest::newRow("only the low byte of the other entries counts")
            << 12 << QVariantMap{{"1", 0x0102}, {"4", 0x0105}, {"5", 0x0100},
                                 {"6", 0x0150}, {"8", 0x0100}, {"11", 0x0100}}
            << With(ShippedTable(), {{"radioButton.checked", false},
                                     {"radioButton_3.checked", true},
                                     {"labelFilter.text", "dB(C)"},
                                     {"horizontalSliderBarResponseTime.value", 14},
                                     {"checkBoxAutoLightCorrection.checked", false},
                                     {"verticalSliderIllumNumbers.value", 80},
                                     {"checkBoxSplReductionOnBar.checked", false}});
        // The slider's right end is the fast one, so the stored 0 becomes 19 - 0.
        QTest::newRow("response time 0 is the Fast end")
            << 12 << QVariantMap{{"4", 0}}
            << With(ShippedTable(), {{"horizontalSliderBarResponseTime.value", 19}});
        QTest::newRow("filter code 0 is Ansi B, plain dB")
            << 12 << QVariantMap{{"1", 0}}
            << With(ShippedTable(), {{"radioButton.checked", false},
                                     {"radioButton_2.checked", true},
                                     {"labelFilter.text", "dB"}});
        // In a new window no filter button is checked yet, so an unknown code leaves the three of
        // them unchecked. After an earlier connection the outcome differs, as
        // filterCodesOnReconnect shows.
        QTest::newRow("filter code 3 checks none")
            << 12 << QVariantMap{{"1", 3}}
            << With(ShippedTable(),
                    {{"radioButton.checked", false}, {"labelFilter.text", "dB(?)"}});
        QTest::newRow("limiter on enables the sanction times")
            << 12 << QVariantMap{{"8", 1}}
            << With(ShippedTable(), {{"groupBoxLimiterFunction.checked", true},
                                     {"spinBoxSanctionTime.enabled", true}});
        // Nine entries end at index 8, the limiter itself. The sanction times and the SPL
        // reduction have no entry, so they stay at their defaults while the limiter works.
        QTest::newRow("9 entries: limiter, no SPL reduction")
            << 9 << QVariantMap{{"8", 1}}
            << With(ShippedTable(), {{"groupBoxLimiterFunction.checked", true},
                                     {"spinBoxSanctionTime.enabled", true},
                                     {"spinBoxSanctionTime.value", 10},
                                     {"spinBoxSanctionResetTime.value", 10},
                                     {"checkBoxSplReductionOnBar.enabled", false},
                                     {"checkBoxSplReductionOnBar.checked", false}});
        // Eight entries end at index 7, just short of the limiter, which makes this the longest
        // table that shows it as not supported.
        QTest::newRow("8 entries: limiter not supported")
            << 8 << QVariantMap()
            << With(With(ShippedTable(), NOT_SUPPORTED),
                    {{"spinBoxSanctionTime.value", 10},
                     {"spinBoxSanctionResetTime.value", 10},
                     {"checkBoxSplReductionOnBar.enabled", false},
                     {"checkBoxSplReductionOnBar.checked", false}});
        QTest::newRow("0 entries: defaults kept")
            << 0 << QVariantMap() << With(WindowDefaults(), NOT_SUPPORTED);
        QTest::newRow("20 entries: the extra ones are read and unused")
            << 20 << QVariantMap() << ShippedTable();
    }

    // Loading sends nothing back, not even for a value a control cannot hold: the display
    // keeps its own.
    void loadIntoEveryControl()
    {
        QFETCH(int, entries);
        QFETCH(QVariantMap, values);
        QFETCH(QVariantMap, expected);
        sim_display_config_t config = SimDefaultConfig();
        config.parameters = SimDefaultParameters(size_t(entries));
        for (auto it = values.cbegin(); it != values.cend(); ++it) {
            // Using at() makes a row that names an entry beyond its own table throw, so a wrong
            // row cannot go unnoticed.
            config.parameters.at(it.key().toUInt()).value = static_cast<std::uint16_t>(it->toInt());
        }
        QVERIFY(Connect(config));
        Check(expected);
        // The comparison covers the full command sequence of the attempt, so a write caused by
        // setting a control during loading would appear as an extra byte.
        QCOMPARE(rig->WireCommands(), AttemptCommands(entries));
        // The display's entries are compared with what it was plugged in with. A threshold of 1300
        // has to remain 1300 there, although the slider shows 120.
        for (size_t index = 0; index < config.parameters.size(); ++index) {
            std::uint16_t value = 0;
            QVERIFY(rig->Firmware().ParameterValue(index, value));
            QCOMPARE(value, config.parameters[index].value);
        }
    }

    // Asked to uncheck all three, an auto-exclusive group keeps its checked button; the next
    // known code checks its own.
    void filterCodesOnReconnect()
    {
        sim_display_config_t config = SimDefaultConfig();
        config.parameters[1].value = 2;
        QVERIFY(Connect(config));
        Check({{"radioButton_3.checked", true}, {"labelFilter.text", "dB(C)"}});

        // The code is changed on the display itself, behind the window's back, so the window
        // learns of it only by connecting again.
        QVERIFY(rig->Firmware().SetParameterValue(1, 3));
        Reconnect();
        QVERIFY(rig->IsConnectedStatus());
        // The C button stays checked while the text says the filter is unknown, so the label is
        // what tells the user the truth here.
        Check({{"radioButton.checked", false},
               {"radioButton_2.checked", false},
               {"radioButton_3.checked", true},
               {"labelFilter.text", "dB(?)"}});

        QVERIFY(rig->Firmware().SetParameterValue(1, 0));
        Reconnect();
        Check({{"radioButton_2.checked", true},
               {"radioButton_3.checked", false},
               {"labelFilter.text", "dB"}});
    }

    // Each connection decides the limiter and SPL-reduction controls anew.
    void shorterTableOnReconnect()
    {
        sim_display_config_t config = SimDefaultConfig();
        // The limiter starts on, so that the later expectation of an unchecked group proves a
        // change.
        config.parameters[8].value = 1;
        QVERIFY(Connect(config));
        Check({{"groupBoxLimiterFunction.checked", true},
               {"checkBoxSplReductionOnBar.enabled", true}});

        // The table shrinks to indexes 0 to 7, which takes away the limiter and the entries after
        // it.
        rig->Firmware().SetParameters(SimDefaultParameters(8));
        Reconnect();
        QVERIFY(rig->IsConnectedStatus());
        Check(NOT_SUPPORTED);
        Check({{"checkBoxSplReductionOnBar.enabled", false}});
        // Unchecking the limiter group while loading must not be taken for a user change: 0x06 is
        // the command of the controls' set requests, and none may have been sent.
        QVERIFY(!rig->WireCommands().contains('\x06'));

        // The full table returns, and the controls that the short one had switched off must become
        // available again.
        rig->Firmware().SetParameters(SimDefaultParameters(12));
        Reconnect();
        Check({{"groupBoxLimiterFunction.enabled", true},
               {"groupBoxLimiterFunction.title", "Limiter function"},
               {"checkBoxSplReductionOnBar.enabled", true}});
    }

    void eachControlSendsItsRequest_data()
    {
        // The row carries an index into Actions, since an int can go through QFETCH without
        // registering action_t as a type.
        QTest::addColumn<int>("action");
        for (size_t i = 0; i < Actions().size(); ++i) {
            QTest::newRow(Actions()[i].name) << int(i);
        }
    }

    // One request per change, with the value mapped as the display counts it, and taken by
    // the display.
    void eachControlSendsItsRequest()
    {
        QFETCH(int, action);
        const action_t& a = Actions().at(size_t(action));
        QVERIFY(Connect(ActionConfig()));
        // The reads of the connection are dropped from the log, so that the count of one below
        // concerns the action alone.
        rig->ClearWire();

        Perform(a);
        const std::vector<Report> wire = rig->Wire();
        QCOMPARE(wire.size(), size_t(1));
        // Only as many bytes as the expected request has are compared; what follows them in the
        // report is not checked.
        QCOMPARE(Bytes(wire[0], a.request.size()), a.request);
        if (a.request.at(1) == '\x06') {
            // The request holds the entry index at byte 2, the value's length at byte 3 and the
            // value from byte 4 on, low byte first.
            const int length = a.request.at(3);
            // The casts to quint8 keep bytes of 0x80 and above from being sign-extended. For -70
            // the bytes are BA and FF, which combine to 0xFFBA, or 65466, the same unsigned number
            // that the display returns.
            const int sent =
                quint8(a.request.at(4)) | (length == 2 ? quint8(a.request.at(5)) << 8 : 0);
            std::uint16_t value = 0;
            QVERIFY(rig->Firmware().ParameterValue(size_t(a.request.at(2)), value));
            QCOMPARE(int(value), sent);
        } else {
            // The lamp test changes no table entry, so its arrival is read from the display's
            // counter and last state.
            QCOMPARE(rig->Firmware().LampTestCount(), 1u);
            QCOMPARE(rig->Firmware().LampTestState(), std::uint8_t(1));
        }
    }

    // The filter text follows the display's filter event, not the button.
    void filterTextWaitsForTheDisplay()
    {
        QVERIFY(Connect(ActionConfig()));
        // The click on Ansi B changes the button at once, but the label has to keep the old text
        // until event 0x36 reports code 0.
        Perform(Actions().at(0));
        QCOMPARE(rig->Get<QWidget>("labelFilter")->property("text").toString(), QString("dB(A)"));
        QVERIFY(rig->Deliver({{0x36, 0}}));
        QCOMPARE(rig->Get<QWidget>("labelFilter")->property("text").toString(), QString("dB"));
    }

    // Lost (a heartbeat check without heartbeat) is still connected: changes are written.
    void writesWhileLost()
    {
        QVERIFY(Connect(ActionConfig()));
        // No heartbeat came since connecting, so this check puts the window into the lost state.
        // No connect tick follows, which would start a new attempt.
        rig->HeartbeatTick();
        rig->ClearWire();
        Perform(Actions().at(0));
        QCOMPARE(rig->Wire().size(), size_t(1));
    }

    // The rows name the points at which a connection can be absent; the test body turns the names
    // into faults and ticks.
    void nothingSentWhileNotConnected_data()
    {
        QTest::addColumn<QString>("state");
        QTest::newRow("before the first attempt") << "start";
        QTest::newRow("after a failed identity read, pipe attached") << "identity";
        QTest::newRow("after a failed table read, part of the table held") << "table";
        QTest::newRow("after a loss, table held, identity refused") << "lost";
    }

    void nothingSentWhileNotConnected()
    {
        QFETCH(QString, state);
        sim_display_config_t config = ActionConfig();
        if (state == "identity") {
            config.faults.identityFault = SIM_IDENTITY_REFUSED;
        } else if (state == "table") {
            // The fault sits at index 11, the last of 12 entries, so the ones before it have
            // already been read when the attempt fails.
            config.faults.descriptorFault = SIM_DESCRIPTOR_SHORT;
            config.faults.descriptorFaultIndex = 11;
        }
        QVERIFY(rig->OpenWindow());
        QVERIFY(rig->Plug(config));
        // This state needs a good connection first, so the refusal is set on the running display
        // afterwards and takes effect at the reconnect.
        if (state == "lost") {
            rig->ConnectTick();
            QVERIFY(rig->IsConnectedStatus());
            sim_faults_t faults;
            faults.identityFault = SIM_IDENTITY_REFUSED;
            rig->Firmware().SetFaults(faults);
            Reconnect();
        } else if (state != "start") {
            rig->ConnectTick();
        }
        // In the start state no attempt was made, so there is no failure to show.
        if (state != "start") {
            QVERIFY(rig->IsFailedStatus());
        }
        // Enabling comes before the log is cleared, so that the log is empty when the first action
        // is performed.
        EnableEverything();
        rig->ClearWire();

        for (const action_t& action : Actions()) {
            Perform(action);
            // The check runs after each action, so the message names the one that sent something.
            QVERIFY2(rig->Wire().empty(), action.name);
        }
        // The display's own counter confirms that the lamp test button had no effect either.
        QCOMPARE(rig->Firmware().LampTestCount(), 0u);
    }
};

int main(int argc, char** argv)
{
    // The application object has to exist before the widgets are created, and outlives the test
    // object because it is declared first.
    const auto application = CreateOffscreenApplication(argc, argv);
    TestE2eSettings test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_e2esettings.moc"
