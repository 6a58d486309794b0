// SPDX-License-Identifier: GPL-3.0-or-later
// The twelve settings of the display's parameter table that the window has controls for: what
// each index means, which of the window's controls shows it (by object name), the limits the
// window keeps its value in, and how the value a control shows becomes the value the display
// stores and back. Written once here: the window's loading and its settings slots walk it,
// lx40ctl checks and describes values with it, and a test holds the form's ranges to it.
#pragma once

#include <QString>
#include <QtGlobal>

#include <array>

class CParameter;

// How a control's value relates to the value the display stores.
enum app_setting_encoding_t
{
    APP_SETTING_PLAIN,    // the control shows the low byte as it is
    APP_SETTING_SWITCH,   // a check box: 1 on, 0 off; any non-zero low byte shows as on
    APP_SETTING_CHOICE,   // one of the filter codes, chosen with a radio button (FilterChoices)
    APP_SETTING_TENTHS,   // stored in tenths of dB, shown in whole dB
    APP_SETTING_REVERSED, // a slider that counts from the other end: maximum - low byte
    APP_SETTING_ANY       // no control shows it; only the parameter's type limits it
};

// One setting the window knows.
struct app_setting_t
{
    int index;
    const char* name;    // the index's name without the PARAM_ prefix
    const char* meaning; // one line for people
    app_setting_encoding_t encoding;
    bool isSigned; // the stored value is two's complement
    int minimum;   // of the stored value, as the window's control can send it
    int maximum;
    const char* unit; // of the stored value; empty when it has none
    // Belongs to the one unit it was set on (a calibration of its own microphone): a profile
    // copies it onto another unit only when asked.
    bool calibration;
    // The object name of the window's control that shows and sends it (a slider, spin box,
    // check box or checkable group box); null where no one control does: the filter has one
    // button per code (FilterChoices), the test parameter only the debug panel's button.
    const char* control;
    // The control stays disabled unless the display's table reaches this index.
    bool enabledByTable;
};

// Codes of the microphone filter, in the table and in the filter event.
constexpr quint8 APP_FILTER_CODE_B = 0;
constexpr quint8 APP_FILTER_CODE_A = 1;
constexpr quint8 APP_FILTER_CODE_C = 2;

// One filter code: its weighting letter, the unit a level under it is shown in (as the window's
// filter label shows it; the window's translations take the text as it stands), and the
// window's radio button that chooses it.
struct app_filter_choice_t
{
    quint8 code;
    const char* letter;
    const char* unit;
    const char* control;
};

class CAppSettingsTable
{
public:
    static constexpr int SETTING_COUNT = 12;
    static constexpr int FILTER_CHOICE_COUNT = 3;
    static constexpr int TENTHS_PER_DB = 10;

    // The twelve settings, by index.
    static const std::array<app_setting_t, SETTING_COUNT>& All();
    // The filter codes the window's buttons choose, in the order of the buttons (A, B, C).
    static const std::array<app_filter_choice_t, FILTER_CHOICE_COUNT>& FilterChoices();
    // Null for an index the window has no control for.
    static const app_setting_t* Find(int index);
    // The setting of this name (without the PARAM_ prefix), in any letter case; null when the
    // window knows none.
    static const app_setting_t* FindByName(const QString& name);

    // The value a settings control sends for the value it shows. controlMaximum is the
    // control's maximum at the time of the call, from which a reversed slider counts.
    static int ToStored(int index, int controlValue, int controlMaximum);
    // What a control is given for a stored value (before the control clamps it to its range).
    static int ToControl(int index, quint16 stored, int controlMaximum);

    // The value as the display stores it: all 16 bits for a 16-bit type, else the low byte;
    // as two's complement for a signed setting.
    static int StoredValue(int index, const CParameter& parameter);
    // Whether value may be written to this parameter: a type that can be written, within the
    // type's width, and within the window's limits for a setting it knows. Empty when it may,
    // else why not; the message shows the value as written when that is given (a number too
    // large for value itself).
    static QString CheckValue(int index, const CParameter& parameter, qint64 value,
                              const QString& written = QString());
    // The parameter's type and width in words ("16-bit", "8-bit", "read-only").
    static QString TypeText(const CParameter& parameter);
    // What a stored value means, for people ("A weighting", "+2.0 dB", "on"); empty for an
    // index the window does not know.
    static QString Describe(int index, int value);
    // The weighting letter of a filter code: A, B or C; "?" for any other code.
    static QString WeightingLetter(int filterCode);
    // The unit a level is shown in under a filter code, as the window's filter label shows it:
    // "dB(A)", "dB(C)", plain "dB" for code 0, "dB(?)" for any other code.
    static const char* FilterUnit(int filterCode);
    static QString FilterUnitText(int filterCode);
};
