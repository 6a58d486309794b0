// SPDX-License-Identifier: GPL-3.0-or-later
#include "session/CAppSettingsTable.h"

#include "protocol/CParameter.h"
#include "protocol/CParameterList.h"

namespace {

// Holds one constant table of the display's settings and derives the conversions, checks and
// descriptions of their values from it. Find takes an index as a position in the table, and the
// other methods choose their arithmetic by the encoding of the entry found, with a plain fallback
// when there is none. ToStored and ToControl translate between a control and the display, while
// StoredValue, CheckValue and Describe deal with the stored value alone. Filter codes have a small
// table of their own, searched by code. Nothing here changes at run time, so calls need no order.
constexpr int BYTE_MASK = 0xFF;

// Limits of the stored value by width and sign.
constexpr qint64 WORD_MIN_SIGNED = -32768;
constexpr qint64 WORD_MAX_SIGNED = 32767;
constexpr qint64 WORD_MAX = 65535;
constexpr qint64 BYTE_MIN_SIGNED = -128;
constexpr qint64 BYTE_MAX_SIGNED = 127;
constexpr qint64 BYTE_MAX = 255;

// The window's controls and what they send: the settings group's sliders, spin boxes, check
// boxes and filter buttons, and the debug panel's test button for index 0.
const std::array<app_setting_t, CAppSettingsTable::SETTING_COUNT> SETTINGS = {{
    {PARAM_USA__DUMMY, "USA__DUMMY", "test parameter of the debug panel", APP_SETTING_ANY, false, 0,
     255, "", false, nullptr, false},
    {PARAM_MIC_FILTER, "MIC_FILTER",
     "microphone input filter: 1 = A weighting, 2 = C weighting, 0 = B weighting",
     APP_SETTING_CHOICE, false, APP_FILTER_CODE_B, APP_FILTER_CODE_C, "", false, nullptr, false},
    {PARAM_MIC_CORRECTION, "MIC_CORRECTION", "microphone correction in tenths of dB",
     APP_SETTING_TENTHS, true, -120, 120, "0.1 dB", true, "horizontalSliderMicCorrection", false},
    {PARAM_GREEN_RED_THRESHOLD, "GREEN_RED_THRESHOLD",
     "level in tenths of dB at which the readout turns red", APP_SETTING_TENTHS, false, 600, 1200,
     "0.1 dB", false, "horizontalSliderGreenRedThreshold", false},
    {PARAM_BAR_RESPONSE_TIME, "BAR_RESPONSE_TIME",
     "VU bar response time step, 0 = fastest, 19 = slowest", APP_SETTING_REVERSED, false, 0, 19, "",
     false, "horizontalSliderBarResponseTime", false},
    {PARAM_AUTO_LIGHT_CORRECTION, "AUTO_LIGHT_CORRECTION",
     "automatic ambient light correction, 1 = on", APP_SETTING_SWITCH, false, 0, 1, "", false,
     "checkBoxAutoLightCorrection", false},
    {PARAM_ILLUM_NUMBERS, "ILLUM_NUMBERS", "illumination level of the digits", APP_SETTING_PLAIN,
     false, 0, 99, "", false, "verticalSliderIllumNumbers", false},
    {PARAM_ILLUM_BAR, "ILLUM_BAR", "illumination level of the VU bar", APP_SETTING_PLAIN, false, 0,
     99, "", false, "verticalSliderIllumBar", false},
    {PARAM_LIMITER_FUNCTION, "LIMITER_FUNCTION", "limiter (sanction) function, 1 = on",
     APP_SETTING_SWITCH, false, 0, 1, "", false, "groupBoxLimiterFunction", true},
    {PARAM_SANCTION_TIME, "SANCTION_TIME", "sanction delay time in seconds", APP_SETTING_PLAIN,
     false, 10, 30, "s", false, "spinBoxSanctionTime", false},
    {PARAM_SANCTION_RESET_TIME, "SANCTION_RESET_TIME", "sanction reset time in seconds",
     APP_SETTING_PLAIN, false, 10, 60, "s", false, "spinBoxSanctionResetTime", false},
    {PARAM_SPL_REDUCTION_ON_BAR, "SPL_REDUCTION_ON_BAR",
     "show the limiter's SPL reduction on the VU bar, 1 = on", APP_SETTING_SWITCH, false, 0, 1, "",
     false, "checkBoxSplReductionOnBar", true},
}};

// The filter buttons, in the order the window's loading sets them. Code 0 is the setting of the
// window's "Ansi B weighted" button, but its filter label shows plain dB for it. The units are
// the window's texts, translated in its context.
const std::array<app_filter_choice_t, CAppSettingsTable::FILTER_CHOICE_COUNT> FILTER_CHOICES = {{
    {APP_FILTER_CODE_A, "A", QT_TRANSLATE_NOOP("MainWindow", "dB(A)"), "radioButton"},
    {APP_FILTER_CODE_B, "B", QT_TRANSLATE_NOOP("MainWindow", "dB"), "radioButton_2"},
    {APP_FILTER_CODE_C, "C", QT_TRANSLATE_NOOP("MainWindow", "dB(C)"), "radioButton_3"},
}};
const char* const UNKNOWN_FILTER_UNIT = QT_TRANSLATE_NOOP("MainWindow", "dB(?)");

QString Tenths(int tenths, bool withSign)
{
    // One decimal is shown: 20 becomes "2.0 dB", or "+2.0 dB" with a sign, and -5 becomes "-0.5
    // dB". Zero gets no plus.
    const QString text =
        QString::number(tenths / static_cast<double>(CAppSettingsTable::TENTHS_PER_DB), 'f', 1) +
        QStringLiteral(" dB");
    return withSign && tenths > 0 ? QStringLiteral("+") + text : text;
}

} // namespace

const std::array<app_setting_t, CAppSettingsTable::SETTING_COUNT>& CAppSettingsTable::All()
{
    return SETTINGS;
}

const std::array<app_filter_choice_t, CAppSettingsTable::FILTER_CHOICE_COUNT>&
CAppSettingsTable::FilterChoices()
{
    return FILTER_CHOICES;
}

const app_setting_t* CAppSettingsTable::Find(int index)
{
    // The position in the table stands for the index, and the row's own index field is not
    // consulted. Rows must therefore stay in the order of their index values, or a parameter would
    // get another's limits and encoding.
    if (index < 0 || index >= SETTING_COUNT) {
        return nullptr;
    }
    return &SETTINGS[static_cast<size_t>(index)];
}

const app_setting_t* CAppSettingsTable::FindByName(const QString& name)
{
    for (const app_setting_t& setting : SETTINGS) {
        if (name.compare(QLatin1String(setting.name), Qt::CaseInsensitive) == 0) {
            return &setting;
        }
    }
    return nullptr;
}

int CAppSettingsTable::ToStored(int index, int controlValue, int controlMaximum)
{
    const app_setting_t* setting = Find(index);
    if (!setting) {
        return controlValue;
    }
    // A correction slider at -3 gives -30, a threshold slider at 95 gives 950, and a reversed
    // slider at 4 with maximum 19 gives 15. The result is a plain int that is neither clamped nor
    // narrowed to the parameter's width; CheckValue does the range test.
    switch (setting->encoding) {
    case APP_SETTING_TENTHS:
        return controlValue * TENTHS_PER_DB;
    case APP_SETTING_REVERSED:
        return controlMaximum - controlValue;
    case APP_SETTING_SWITCH:
        return controlValue != 0 ? 1 : 0;
    default:
        return controlValue;
    }
}

int CAppSettingsTable::ToControl(int index, quint16 stored, int controlMaximum)
{
    // Encodings other than tenths look at the low byte alone: a stored 0x0105 is shown as 5.
    const int low = stored & BYTE_MASK;
    const app_setting_t* setting = Find(index);
    if (!setting) {
        return low;
    }
    switch (setting->encoding) {
    // The signed case reads the word as two's complement: 0xFFDD is -35 and shows as -3, since
    // division goes towards zero. Sending the control back gives -30, so a round trip through the
    // control loses the tenths.
    case APP_SETTING_TENTHS:
        // All 16 bits, and integer division: tenths are dropped, not rounded.
        return setting->isSigned ? static_cast<qint16>(stored) / TENTHS_PER_DB
                                 : stored / TENTHS_PER_DB;
    case APP_SETTING_REVERSED:
        // The same subtraction as in ToStored, so it undoes itself as long as both calls get the
        // same maximum: a stored 15 under a maximum of 19 shows as 4.
        return controlMaximum - low;
    case APP_SETTING_SWITCH:
        return low != 0 ? 1 : 0;
    default:
        return low;
    }
}

int CAppSettingsTable::StoredValue(int index, const CParameter& parameter)
{
    const app_setting_t* setting = Find(index);
    const quint16 kept = parameter.Narrow(parameter.value);
    if (!(setting && setting->isSigned)) {
        return kept;
    }
    // The sign is taken at the parameter's own width: 0xFF88 in a 16-bit type is -120, and 0xF6 in
    // an 8-bit type is -10. Without the step through quint8, bit 7 would not be what decides the
    // sign.
    return parameter.IsWordType() ? static_cast<qint16>(kept)
                                  : static_cast<qint8>(static_cast<quint8>(kept));
}

QString CAppSettingsTable::CheckValue(int index, const CParameter& parameter, qint64 value,
                                      const QString& written)
{
    if (!parameter.IsWritable()) {
        return QStringLiteral("the parameter is read-only");
    }
    const app_setting_t* setting = Find(index);
    const bool isSigned = setting && setting->isSigned;
    qint64 minimum = 0;
    qint64 maximum = 0;
    // The type's width sets the outer limits first. An index without an entry counts as unsigned
    // and has just these.
    if (parameter.IsWordType()) {
        minimum = isSigned ? WORD_MIN_SIGNED : 0;
        maximum = isSigned ? WORD_MAX_SIGNED : WORD_MAX;
    } else {
        minimum = isSigned ? BYTE_MIN_SIGNED : 0;
        maximum = isSigned ? BYTE_MAX_SIGNED : BYTE_MAX;
    }
    QString what = TypeText(parameter) + QStringLiteral(" parameter");
    // The setting's limits can only narrow the type's: a 16-bit signed correction goes from -32768
    // ... 32767 to -120 ... 120. If the two ranges do not meet, as with 600 ... 1200 on an 8-bit
    // type, minimum ends up above maximum and every value is refused.
    if (setting && setting->encoding != APP_SETTING_ANY) {
        minimum = qMax<qint64>(minimum, setting->minimum);
        maximum = qMin<qint64>(maximum, setting->maximum);
        what = QString::fromLatin1(setting->meaning);
    }
    // The comparison is made in 64 bits, before any narrowing, so 65536 is refused and does not
    // wrap to 0.
    if (value < minimum || value > maximum) {
        return QStringLiteral("%1 is out of range %2 ... %3 (%4)")
            .arg(written.isEmpty() ? QString::number(value) : written)
            .arg(minimum)
            .arg(maximum)
            .arg(what);
    }
    return QString();
}

QString CAppSettingsTable::TypeText(const CParameter& parameter)
{
    if (!parameter.IsWritable()) {
        return QStringLiteral("read-only 16-bit");
    }
    return parameter.IsWordType() ? QStringLiteral("16-bit") : QStringLiteral("8-bit");
}

QString CAppSettingsTable::Describe(int index, int value)
{
    const app_setting_t* setting = Find(index);
    if (!setting) {
        return QString();
    }
    switch (setting->encoding) {
    case APP_SETTING_CHOICE: {
        const QString letter = WeightingLetter(value);
        return letter == QLatin1String("?") ? QStringLiteral("unknown filter")
                                            : letter + QStringLiteral(" weighting");
    }
    case APP_SETTING_TENTHS:
        return Tenths(value, setting->isSigned);
    case APP_SETTING_REVERSED:
        return QStringLiteral("step %1 of %2 to %3 (fastest to slowest)")
            .arg(value)
            .arg(setting->minimum)
            .arg(setting->maximum);
    case APP_SETTING_SWITCH:
        return value != 0 ? QStringLiteral("on") : QStringLiteral("off");
    case APP_SETTING_PLAIN:
        // A plain setting without a unit is described as a level against its maximum, "level 40 of
        // 99"; with one it reads "15 s". The table uses an empty string, not null, for no unit,
        // and this test relies on that.
        if (*setting->unit != '\0') {
            return QStringLiteral("%1 %2").arg(value).arg(QString::fromLatin1(setting->unit));
        }
        return QStringLiteral("level %1 of %2").arg(value).arg(setting->maximum);
    default:
        return QString();
    }
}

namespace {
const app_filter_choice_t* FindFilterChoice(int filterCode)
{
    // Searched by code because the rows follow the order of the buttons: A, B, C stand at 0, 1, 2
    // but have the codes 1, 0, 2.
    for (const app_filter_choice_t& choice : FILTER_CHOICES) {
        if (choice.code == filterCode) {
            return &choice;
        }
    }
    return nullptr;
}
} // namespace

QString CAppSettingsTable::WeightingLetter(int filterCode)
{
    const app_filter_choice_t* choice = FindFilterChoice(filterCode);
    return choice != nullptr ? QString(QLatin1String(choice->letter)) : QStringLiteral("?");
}

const char* CAppSettingsTable::FilterUnit(int filterCode)
{
    const app_filter_choice_t* choice = FindFilterChoice(filterCode);
    // Points to a string literal, so the caller neither frees it nor has to copy it. The text is
    // untranslated.
    return choice != nullptr ? choice->unit : UNKNOWN_FILTER_UNIT;
}

QString CAppSettingsTable::FilterUnitText(int filterCode)
{
    return QLatin1String(FilterUnit(filterCode));
}
