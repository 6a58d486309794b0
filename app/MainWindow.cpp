// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/MainWindow.h"

#include "ui_MainWindow.h"

#include "discovery/CUsbHidDevice.h"
#include "session/AppReadings.h"
#include "session/CAppSettingsTable.h"

#include <QAbstractButton>
#include <QAbstractSlider>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QEvent>
#include <QGroupBox>
#include <QGuiApplication>
#include <QScreen>
#include <QSpinBox>
#include <QStatusBar>
#include <QTimerEvent>

namespace {

const QString DEBUG_OPTION = QStringLiteral("-debug");
const QString FAILURE_STYLE = QStringLiteral("color: red;");
const QString ALARM_READOUT_STYLE = QStringLiteral("QLCDNumber{color: red;}");

// The value the debug panel's test button writes.
constexpr int USA__DUMMY_TEST_VALUE = 0xAA;
// Plain command sent once after connecting in debug mode.
constexpr int DEBUG_COMMAND_B8_VALUE = 0;
// Lamp test on; the window never switches it off.
constexpr int LAMP_TEST_ON = 1;

// Readings of an event's 16-bit value.
constexpr std::uint16_t EVENT_FLAG_BIT = 0x8000;
constexpr std::uint16_t EVENT_MIC_READING_MASK = 0x03FF;
// VU bar: 50 dB and below is the first step; every 2 dB more is one step, up to the top.
constexpr int VU_FLOOR_DB = 50;
constexpr int VU_LOWEST_STEP = 1;
constexpr int VU_HIGHEST_STEP = 37;
constexpr int TENTHS_PER_DB = CAppSettingsTable::TENTHS_PER_DB;

bool DebugMode()
{
    return QCoreApplication::arguments().contains(DEBUG_OPTION, Qt::CaseSensitive);
}

quint8 LowByte(quint16 value)
{
    return static_cast<quint8>(value & 0xFF);
}

// The maximum a reversed control counts from; 0 for a control without a range.
int ControlMaximum(const QWidget* control)
{
    if (const auto* slider = qobject_cast<const QAbstractSlider*>(control)) {
        return slider->maximum();
    }
    if (const auto* spinBox = qobject_cast<const QSpinBox*>(control)) {
        return spinBox->maximum();
    }
    return 0;
}

} // namespace

// The window icon lives in this static library; registering it from here keeps the linker
// from dropping the resource when nothing else refers to it.
static void InitResources()
{
    Q_INIT_RESOURCE(lx40_app);
}

MainWindow::MainWindow(QWidget* parent) : QMainWindow(parent), ui(std::make_unique<Ui_MainWindow>())
{
    InitResources();
    ui->setupUi(this);
    // The limiter group starts disabled and unchecked, but the form builds it enabled and
    // checked and it is switched off only here: Qt 5 publishes a widget created under a
    // disabled parent, or inside an unchecked group box, to assistive technology as a bare
    // filler without role or value, for good. Switched off afterwards, the spin boxes and
    // their labels keep their roles.
    ui->groupBoxLimiterFunction->setChecked(false);
    ui->groupBoxLimiterFunction->setEnabled(false);
    runTimeTexts = {
        {ui->labelFilter, "text", QString()},
        {ui->groupBoxLimiterFunction, "title", QString()},
        {ui->label_LUMORA_MIC_DETECT_ADC, "text", QString()},
        {ui->label_MIC_DETECT, "text", QString()},
        {ui->label_MIC_AVERAGE_PEAK, "text", QString()},
        {ui->label_AMBIENTLIGHT, "text", QString()},
        {ui->label_USA__DUMMY, "text", QString()},
    };
    for (run_time_text_t& text : runTimeTexts) {
        text.caption = text.widget->property(text.property).toString();
    }
    for (const app_setting_t& setting : CAppSettingsTable::All()) {
        if (setting.control != nullptr) {
            AddSettingControl(setting, QLatin1String(setting.control), NO_FILTER_CODE);
        }
        if (setting.encoding == APP_SETTING_CHOICE) {
            for (const app_filter_choice_t& choice : CAppSettingsTable::FilterChoices()) {
                AddSettingControl(setting, QLatin1String(choice.control), choice.code);
            }
        }
    }

    if (!DebugMode()) {
        ui->groupBoxDebug->setVisible(false);
        QRect shorter = geometry();
        shorter.setBottom(shorter.bottom() - DEBUG_PANEL_HEIGHT);
        setGeometry(shorter);
    }

    // The work area, not the whole virtual desktop, so that the task bar never covers it.
    QRect frame = frameGeometry();
    frame.moveCenter(QGuiApplication::primaryScreen()->availableGeometry().center());
    move(frame.topLeft());

    // The first search comes with the first tick, about two seconds from now.
    connectTimerId = startTimer(CONNECT_INTERVAL_MS, Qt::CoarseTimer);
    heartbeatTimerId = startTimer(HEARTBEAT_CHECK_INTERVAL_MS, Qt::CoarseTimer);
}

MainWindow::~MainWindow()
{
    // The session stops its reader before its handler goes, and its events stop reaching this
    // window.
    session.reset();
}

void MainWindow::timerEvent(QTimerEvent* event)
{
    const int id = event->timerId();
    if (id == connectTimerId) {
        if (!connected || connectionLost) {
            if (ConnectToDevice()) {
                // Straight from the record, valid or not.
                const quint8 version = session->Identity().GetRecord().swVersion;
                ShowStatus(tr("Connected to LX-40. [sw-version %1]")
                               .arg(CSystemInfo::VersionText(version)),
                           false);
            } else {
                ShowStatus(tr("Could not connect to LX-40."), true);
            }
        }
        return;
    }
    if (id == heartbeatTimerId) {
        if (connected) {
            if (!heartbeat.Check()) {
                connectionLost = true;
            }
        }
        return;
    }
    QMainWindow::timerEvent(event);
}

void MainWindow::ShowStatus(const QString& text, bool failure)
{
    statusBar()->showMessage(text, 0);
    statusBar()->setStyleSheet(failure ? FAILURE_STYLE : QString());
}

bool MainWindow::ConnectToDevice()
{
    usbHidManager.SetFilter(DEVICE_VENDOR_ID, DEVICE_PRODUCT_ID, QString(), QString());
    // The previous attempt's session goes with its channel: its reader stops, and its
    // handler's events stop with it. The devices that were not used go next.
    session.reset();
    usbHidManager.RemoveAllDevices();
    usbHidManager.Rescan();
    openFailures.LogChanges(usbHidManager.GetOpenFailures());
    if (static_cast<std::uint8_t>(usbHidManager.GetDeviceCount()) == 0) {
        connected = false;
        return false;
    }

    session = std::make_unique<CAppDisplaySession>(usbHidManager.TakeDevice(0));
    session->ConnectReceiver(this, &MainWindow::slot_DataAvailable, &MainWindow::slot_pAsyncEvent,
                             &MainWindow::slot_pAsyncDebug, true);
    session->Start();

    connected = true;
    connectionLost = false;

    if (!session->ReadIdentity()) {
        connected = false;
        return false;
    }
    if (!LoadCurrentSettings()) {
        connected = false;
        return false;
    }

    if (DebugMode()) {
        session->SendCommandB8(DEBUG_COMMAND_B8_VALUE);
        quint16 value = 0;
        if (session->ReadValue(PARAM_USA__DUMMY, value)) {
            ui->label_USA__DUMMY->setText(QString::number(LowByte(value), 16).toUpper());
        } else {
            // The handler hands back a stand-in value on failure; showing it would pass it off
            // as the display's.
            ui->label_USA__DUMMY->clear();
        }
    }
    return true;
}

bool MainWindow::LoadCurrentSettings()
{
    if (!connected) {
        return false;
    }
    if (!session->ReadTable()) {
        ShowStatus(tr("Failed to retrieve current settings."), true);
        return false;
    }

    // The controls of the settings a display may lack stay disabled unless its table reaches
    // them.
    for (const setting_control_t& control : settingControls) {
        if (control.setting->enabledByTable) {
            control.widget->setEnabled(false);
        }
    }

    // The sliders announce the loaded values with valueChanged; those are not the user's
    // changes and must not go back to the display.
    loadingSettings = true;
    // The entries are read anew at each step; which control shows each, and how its value
    // becomes the control's, is the settings table's. Entry 0 goes into no control.
    const CParameterList& table = session->Table();
    for (int index = PARAM_MIC_FILTER; index < table.Count(); ++index) {
        // Null for the entries the window has no control for.
        if (const app_setting_t* setting = CAppSettingsTable::Find(index)) {
            ShowSetting(*setting, table.At(index)->value);
        }
    }
    loadingSettings = false;

    // The limiter entry was seen when the table reached it.
    if (table.Contains(PARAM_LIMITER_FUNCTION)) {
        ui->groupBoxLimiterFunction->setEnabled(true);
        ui->groupBoxLimiterFunction->setTitle(tr("Limiter function"));
    } else {
        ui->groupBoxLimiterFunction->setChecked(false);
        ui->groupBoxLimiterFunction->setEnabled(false);
        ui->groupBoxLimiterFunction->setTitle(tr("Limiter function (not supported)"));
    }
    return true;
}

void MainWindow::AddSettingControl(const app_setting_t& setting, const QString& objectName,
                                   int filterCode)
{
    // A name the form does not have is a fault of the build, which the test of the form against
    // the settings table shows; the setting then simply has no control here.
    if (QWidget* widget = findChild<QWidget*>(objectName)) {
        settingControls.push_back({&setting, widget, filterCode});
    }
}

bool MainWindow::WritesAllowed() const
{
    return connected && !loadingSettings;
}

void MainWindow::ShowSetting(const app_setting_t& setting, quint16 value)
{
    for (const setting_control_t& control : settingControls) {
        if (control.setting != &setting) {
            continue;
        }
        QWidget* widget = control.widget;
        // Read at the time of the load: a reversed slider counts from its maximum.
        const int shown =
            CAppSettingsTable::ToControl(setting.index, value, ControlMaximum(widget));
        if (setting.enabledByTable) {
            widget->setEnabled(true);
        }
        if (auto* slider = qobject_cast<QAbstractSlider*>(widget)) {
            slider->setValue(shown);
        } else if (auto* spinBox = qobject_cast<QSpinBox*>(widget)) {
            spinBox->setValue(shown);
        } else if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
            // A filter button is checked for its own code. An auto-exclusive button cannot be
            // unchecked this way: an unknown code leaves the checked one checked.
            button->setChecked(control.filterCode != NO_FILTER_CODE ? shown == control.filterCode
                                                                    : shown != 0);
        } else if (auto* group = qobject_cast<QGroupBox*>(widget)) {
            group->setChecked(shown != 0);
        }
    }
    if (setting.encoding == APP_SETTING_CHOICE) {
        ShowFilterLabel(
            static_cast<uint8_t>(CAppSettingsTable::ToControl(setting.index, value, 0)));
    }
}

void MainWindow::WriteControl(QWidget* widget, int controlValue)
{
    if (!WritesAllowed()) {
        return;
    }
    for (const setting_control_t& control : settingControls) {
        if (control.widget == widget) {
            const int index = control.setting->index;
            const int shown =
                control.filterCode != NO_FILTER_CODE ? control.filterCode : controlValue;
            session->WriteValue(index,
                                CAppSettingsTable::ToStored(index, shown, ControlMaximum(widget)));
            return;
        }
    }
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    event->accept();
}

void MainWindow::changeEvent(QEvent* event)
{
    QMainWindow::changeEvent(event);
    if (event->type() == QEvent::LanguageChange) {
        Retranslate();
    }
}

void MainWindow::Retranslate()
{
    // A text that differs from its caption was put there by the window; one that equals it
    // is the caption as far as anyone can tell, and takes the new language.
    std::vector<QString> shown;
    shown.reserve(runTimeTexts.size());
    for (const run_time_text_t& text : runTimeTexts) {
        shown.push_back(text.widget->property(text.property).toString());
    }
    ui->retranslateUi(this);
    for (std::size_t i = 0; i < runTimeTexts.size(); ++i) {
        run_time_text_t& text = runTimeTexts[i];
        const QString caption = text.widget->property(text.property).toString();
        if (shown[i] != text.caption) {
            text.widget->setProperty(text.property, shown[i]);
        }
        text.caption = caption;
    }
}

void MainWindow::ShowFilterLabel(uint8_t filterCode)
{
    ui->labelFilter->setText(tr(CAppSettingsTable::FilterUnit(filterCode)));
}

void MainWindow::on_spinBoxSanctionResetTime_valueChanged(int value)
{
    WriteControl(ui->spinBoxSanctionResetTime, value);
}

void MainWindow::on_spinBoxSanctionTime_valueChanged(int value)
{
    WriteControl(ui->spinBoxSanctionTime, value);
}

void MainWindow::on_groupBoxLimiterFunction_clicked(bool checked)
{
    WriteControl(ui->groupBoxLimiterFunction, checked);
}

void MainWindow::on_checkBoxAutoLightCorrection_clicked(bool checked)
{
    WriteControl(ui->checkBoxAutoLightCorrection, checked);
}

void MainWindow::on_pushButtonLamptest_clicked()
{
    if (WritesAllowed()) {
        session->LampTest(LAMP_TEST_ON);
    }
}

void MainWindow::on_verticalSliderIllumBar_valueChanged(int value)
{
    WriteControl(ui->verticalSliderIllumBar, value);
}

void MainWindow::on_verticalSliderIllumNumbers_valueChanged(int value)
{
    WriteControl(ui->verticalSliderIllumNumbers, value);
}

// The filter buttons send their code on every click, also on the one already checked.
void MainWindow::on_radioButton_3_clicked(bool checked)
{
    WriteControl(ui->radioButton_3, checked);
}

void MainWindow::on_radioButton_2_clicked(bool checked)
{
    WriteControl(ui->radioButton_2, checked);
}

void MainWindow::on_radioButton_clicked(bool checked)
{
    WriteControl(ui->radioButton, checked);
}

void MainWindow::on_horizontalSliderMicCorrection_valueChanged(int value)
{
    WriteControl(ui->horizontalSliderMicCorrection, value);
}

void MainWindow::on_horizontalSliderGreenRedThreshold_valueChanged(int value)
{
    WriteControl(ui->horizontalSliderGreenRedThreshold, value);
}

// Slow is on the left, but the display counts its steps from Fast.
void MainWindow::on_horizontalSliderBarResponseTime_valueChanged(int value)
{
    WriteControl(ui->horizontalSliderBarResponseTime, value);
}

// Replies are taken by the request that waits for them.
void MainWindow::slot_DataAvailable(CAppDataHandler*, bool) {}

void MainWindow::slot_pAsyncEvent(CAppDataHandler*, ev_event_t Event)
{
    const std::uint16_t value = Event.value;
    const bool flag = (value & EVENT_FLAG_BIT) != 0;
    const int signedValue = static_cast<std::int16_t>(value);
    switch (Event.code) {
    case EV_HEARTBEAT:
        heartbeat.NoteHeartbeat();
        break;
    case EV_SPL_LEVEL: {
        ui->lcdNumberDigits->setStyleSheet(AppLevelAlarm(value) ? ALARM_READOUT_STYLE : QString());
        const int level = AppLevelTenths(value);
        const QString shown = level < APP_READOUT_LOWEST_SHOWN_TENTHS
                                  ? QStringLiteral("--")
                                  : QStringLiteral("%1").arg(level / TENTHS_PER_DB);
        ui->lcdNumberDigits->display(shown);
        // Assistive technology reads a readout's number, which is 0 for the dashes: it gets
        // the text shown instead. Set only on a change, since each one is announced.
        if (ui->lcdNumberDigits->accessibleName() != shown) {
            ui->lcdNumberDigits->setAccessibleName(shown);
        }
        break;
    }
    case EV_VU_LEVEL: {
        const int above = signedValue / TENTHS_PER_DB - VU_FLOOR_DB;
        const int step = above <= 0 ? VU_LOWEST_STEP : qMin((above >> 1) + 1, VU_HIGHEST_STEP);
        ui->progressBarVu->setValue(step);
        break;
    }
    case EV_MIC_FILTER:
        ShowFilterLabel(static_cast<uint8_t>(AppFilterCode(value)));
        break;
    case EV_MIC_MICDETECTOR:
        ui->label_LUMORA_MIC_DETECT_ADC->setText(
            QString::number(value & EVENT_MIC_READING_MASK) +
            (flag ? tr(" Lumora mic!") : tr(" No mic or unknown mic.")));
        break;
    case EV_MIC_MICTYPE:
        ui->label_MIC_DETECT->setText(QString::number(value & EVENT_MIC_READING_MASK) +
                                      (flag ? tr(" Lumora mic!") : tr(" Unknown mic.")));
        break;
    case EV_MIC_AVERAGE_PEAK:
        ui->label_MIC_AVERAGE_PEAK->setText(QString::number(signedValue));
        break;
    case EV_AMBIENTLIGHT:
        ui->label_AMBIENTLIGHT->setText(QString::number(signedValue));
        break;
    default:
        // Codes the window does not show.
        break;
    }
}

// Debug reports are not shown anywhere.
void MainWindow::slot_pAsyncDebug(CAppDataHandler*, CAppReplyReport) {}

void MainWindow::on_checkBoxSplReductionOnBar_clicked(bool checked)
{
    WriteControl(ui->checkBoxSplReductionOnBar, checked);
}

// A developer's test: sent whether or not the window is connected; without a present display
// the request fails before anything is written.
void MainWindow::on_pushButtonSet_USA__DUMMY_clicked()
{
    if (session) {
        session->WriteValue(PARAM_USA__DUMMY, USA__DUMMY_TEST_VALUE);
    }
}
