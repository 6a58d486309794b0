// SPDX-License-Identifier: GPL-3.0-or-later
// The knowledge of the window's twelve settings: what each control sends for what it shows and
// back, the stored value read by width and sign, and the limits a written value must keep.

#include "protocol/CParameter.h"
#include "protocol/CParameterList.h"
#include "session/CAppSettingsTable.h"

#include <QtTest>

namespace {

// Builds an entry with just the three fields these tests set. The index is passed beside it to the
// table's functions, so one entry can stand for any setting.
CParameter Entry(quint8 type, quint16 value)
{
    CParameter parameter;
    parameter.valid = true;
    parameter.type = type;
    parameter.value = value;
    return parameter;
}

// The type code decides how wide an entry is and whether it can be written. In the limits rows a
// byte entry takes 255 at most and a word entry 65535, while the read-only type refuses even 1.
constexpr quint8 BYTE_TYPE = 1;
constexpr quint8 WORD_TYPE = 3;
constexpr quint8 READ_ONLY_TYPE = 5;
// The response slider runs against the stored steps: stored = 19 - shown, and the same subtraction
// leads back. The table is handed this maximum by its caller.
constexpr int SLIDER_MAXIMUM = 19;

} // namespace

// Qt Test runs a slot once for each row of its _data partner, and QFETCH finds columns by name and
// exact type. Values streamed into a row must have the column's type too, which is why the rows
// below cast to int and qint64.
class TestSettingsTable : public QObject
{
    Q_OBJECT

private slots:
    // An entry's position in the array must equal its own index, since the tests look entries up
    // both ways.
    void everyIndexOnce()
    {
        const auto& all = CAppSettingsTable::All();
        for (int index = 0; index < CAppSettingsTable::SETTING_COUNT; ++index) {
            QCOMPARE(all[size_t(index)].index, index);
            // Addresses are compared, not contents: Find must point into the same array that All
            // refers to, not to a copy.
            QCOMPARE(CAppSettingsTable::Find(index), &all[size_t(index)]);
        }
        QVERIFY(!CAppSettingsTable::Find(12));
        QVERIFY(!CAppSettingsTable::Find(-1));
    }

    // Levels in dB are stored in tenths, so -7 becomes -70. ToStored returns a plain int, and the
    // negative value is compared before any narrowing to 16 bits.
    void controlToStored_data()
    {
        QTest::addColumn<int>("index");
        QTest::addColumn<int>("shown");
        QTest::addColumn<int>("stored");
        QTest::newRow("correction -7 dB is -70 tenths") << PARAM_MIC_CORRECTION << -7 << -70;
        QTest::newRow("threshold 100 dB is 1000 tenths")
            << PARAM_GREEN_RED_THRESHOLD << 100 << 1000;
        QTest::newRow("response Fast (19) is step 0") << PARAM_BAR_RESPONSE_TIME << 19 << 0;
        QTest::newRow("response Slow (0) is step 19") << PARAM_BAR_RESPONSE_TIME << 0 << 19;
        QTest::newRow("checked switch is 1") << PARAM_LIMITER_FUNCTION << 1 << 1;
        QTest::newRow("illumination as shown") << PARAM_ILLUM_BAR << 42 << 42;
        QTest::newRow("filter code as chosen") << PARAM_MIC_FILTER << 2 << 2;
    }
    void controlToStored()
    {
        QFETCH(int, index);
        QFETCH(int, shown);
        QFETCH(int, stored);
        QCOMPARE(CAppSettingsTable::ToStored(index, shown, SLIDER_MAXIMUM), stored);
    }

    // The way back starts from the raw 16-bit word. 0xFF88 is 65416, which read as signed is -120
    // tenths, shown as -12 dB.
    void storedToControl_data()
    {
        QTest::addColumn<int>("index");
        QTest::addColumn<int>("stored");
        QTest::addColumn<int>("shown");
        QTest::newRow("correction read as signed 16 bits") << PARAM_MIC_CORRECTION << 0xFF88 << -12;
        // 0xFFE7 is -25 tenths. Integer division gives -2, where rounding down would give -3.
        QTest::newRow("correction truncated toward zero") << PARAM_MIC_CORRECTION << 0xFFE7 << -2;
        QTest::newRow("threshold read as unsigned 16 bits")
            << PARAM_GREEN_RED_THRESHOLD << 0xFFFF << 6553;
        // The low byte of 0x0105 is 5, and 19 - 5 = 14. Using the whole word, 261, would give a
        // position far off the slider.
        QTest::newRow("response from the low byte only") << PARAM_BAR_RESPONSE_TIME << 0x0105 << 14;
        QTest::newRow("response step 0 is Fast") << PARAM_BAR_RESPONSE_TIME << 0 << 19;
        QTest::newRow("switch on for any non-zero low byte")
            << PARAM_AUTO_LIGHT_CORRECTION << 0x02 << 1;
        QTest::newRow("switch off when only the high byte is set")
            << PARAM_SPL_REDUCTION_ON_BAR << 0x0100 << 0;
        QTest::newRow("illumination low byte, not clamped here")
            << PARAM_ILLUM_NUMBERS << 150 << 150;
    }
    void storedToControl()
    {
        QFETCH(int, index);
        QFETCH(int, stored);
        QFETCH(int, shown);
        QCOMPARE(CAppSettingsTable::ToControl(index, quint16(stored), SLIDER_MAXIMUM), shown);
    }

    // The width comes from the entry's type and the sign from the setting's index, so the same raw
    // word can mean different numbers.
    void storedValueByWidthAndSign_data()
    {
        QTest::addColumn<int>("index");
        QTest::addColumn<int>("type");
        QTest::addColumn<int>("raw");
        QTest::addColumn<int>("value");
        QTest::newRow("signed setting, 16-bit")
            << PARAM_MIC_CORRECTION << int(WORD_TYPE) << 0xFF88 << -120;
        // On a byte entry the sign bit is bit 7: 0x88 is 136, and 136 - 256 = -120, the same value
        // as 0xFF88 on a word entry.
        QTest::newRow("signed setting, 8-bit")
            << PARAM_MIC_CORRECTION << int(BYTE_TYPE) << 0x0088 << -120;
        QTest::newRow("unsigned setting, 16-bit")
            << PARAM_GREEN_RED_THRESHOLD << int(WORD_TYPE) << 1000 << 1000;
        QTest::newRow("8-bit entry keeps its low byte")
            << PARAM_ILLUM_BAR << int(BYTE_TYPE) << 0x1263 << 0x63;
        QTest::newRow("unknown entry, 16-bit, unsigned") << 20 << int(WORD_TYPE) << 0xFFFF << 65535;
    }
    void storedValueByWidthAndSign()
    {
        QFETCH(int, index);
        QFETCH(int, type);
        QFETCH(int, raw);
        QFETCH(int, value);
        QCOMPARE(CAppSettingsTable::StoredValue(index, Entry(quint8(type), quint16(raw))), value);
    }

    // The value column is qint64 so that -1 and 65536 reach the check as they are instead of
    // wrapping into range.
    void limits_data()
    {
        QTest::addColumn<int>("index");
        QTest::addColumn<int>("type");
        QTest::addColumn<qint64>("value");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("illumination 99")
            << PARAM_ILLUM_NUMBERS << int(BYTE_TYPE) << qint64(99) << true;
        QTest::newRow("illumination 100")
            << PARAM_ILLUM_NUMBERS << int(BYTE_TYPE) << qint64(100) << false;
        QTest::newRow("correction -120")
            << PARAM_MIC_CORRECTION << int(WORD_TYPE) << qint64(-120) << true;
        QTest::newRow("correction -121")
            << PARAM_MIC_CORRECTION << int(WORD_TYPE) << qint64(-121) << false;
        // 25 tenths is 2.5 dB. The control shows whole dB, but the limit is on the stored tenths,
        // so values between its steps are accepted.
        QTest::newRow("correction between whole dB")
            << PARAM_MIC_CORRECTION << int(WORD_TYPE) << qint64(25) << true;
        QTest::newRow("threshold 1200")
            << PARAM_GREEN_RED_THRESHOLD << int(WORD_TYPE) << qint64(1200) << true;
        QTest::newRow("threshold 599")
            << PARAM_GREEN_RED_THRESHOLD << int(WORD_TYPE) << qint64(599) << false;
        // 1000 lies inside the threshold's own range but does not fit in one byte; the entry's
        // width limits the value as well as the setting does.
        QTest::newRow("threshold on an 8-bit entry")
            << PARAM_GREEN_RED_THRESHOLD << int(BYTE_TYPE) << qint64(1000) << false;
        QTest::newRow("filter code 3") << PARAM_MIC_FILTER << 7 << qint64(3) << false;
        QTest::newRow("sanction time 9")
            << PARAM_SANCTION_TIME << int(BYTE_TYPE) << qint64(9) << false;
        QTest::newRow("sanction reset 60")
            << PARAM_SANCTION_RESET_TIME << int(BYTE_TYPE) << qint64(60) << true;
        QTest::newRow("switch 2") << PARAM_LIMITER_FUNCTION << 0 << qint64(2) << false;
        QTest::newRow("test parameter, any byte")
            << PARAM_USA__DUMMY << int(BYTE_TYPE) << qint64(255) << true;
        QTest::newRow("test parameter, beyond a byte")
            << PARAM_USA__DUMMY << int(BYTE_TYPE) << qint64(256) << false;
        QTest::newRow("unknown 8-bit entry, negative")
            << 30 << int(BYTE_TYPE) << qint64(-1) << false;
        QTest::newRow("unknown 16-bit entry, 65535")
            << 30 << int(WORD_TYPE) << qint64(65535) << true;
        QTest::newRow("unknown 16-bit entry, 65536")
            << 30 << int(WORD_TYPE) << qint64(65536) << false;
        QTest::newRow("read-only entry") << 30 << int(READ_ONLY_TYPE) << qint64(1) << false;
    }
    void limits()
    {
        QFETCH(int, index);
        QFETCH(int, type);
        QFETCH(qint64, value);
        QFETCH(bool, accepted);
        // The entry's present value is left at 0, as the verdict concerns the new value. An empty
        // string means accepted; otherwise the text is the reason, printed if the row fails.
        const QString problem = CAppSettingsTable::CheckValue(index, Entry(quint8(type), 0), value);
        QVERIFY2(problem.isEmpty() == accepted, qPrintable(problem));
    }

    // A code outside the three known ones gives "?" rather than an empty string; code 3 is also
    // the one the limits refuse for the filter.
    void weightingLetters()
    {
        QCOMPARE(CAppSettingsTable::WeightingLetter(APP_FILTER_CODE_A), QStringLiteral("A"));
        QCOMPARE(CAppSettingsTable::WeightingLetter(APP_FILTER_CODE_B), QStringLiteral("B"));
        QCOMPARE(CAppSettingsTable::WeightingLetter(APP_FILTER_CODE_C), QStringLiteral("C"));
        QCOMPARE(CAppSettingsTable::WeightingLetter(3), QStringLiteral("?"));
    }
};

QTEST_APPLESS_MAIN(TestSettingsTable)

#include "tst_settingstable.moc"
