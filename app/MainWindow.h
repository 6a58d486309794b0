// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "discovery/CUsbHidManager.h"
#include "protocol/AppProtocol.h"
#include "protocol/CAppDataHandler.h"
#include "protocol/CAppReplyReport.h"
#include "session/CAppDisplaySession.h"
#include "session/CAppHeartbeatWatchdog.h"
#include "session/CAppOpenFailures.h"
#include "session/CAppSettingsTable.h"

#include <QMainWindow>
#include <QString>
#include <cstdint>
#include <memory>
#include <vector>

class Ui_MainWindow;
class QCloseEvent;
class QEvent;
class QTimerEvent;

// The one window of the tool: the imitated front panel, the settings controls and the debug
// panel that "-debug" shows.
class MainWindow : public QMainWindow
{
    Q_OBJECT

public:
    // Pixels taken off the window's height when the debug panel is hidden.
    static constexpr int DEBUG_PANEL_HEIGHT = 100;
    // Connection supervision: a search while no display is connected, and the heartbeat check.
    static constexpr int CONNECT_INTERVAL_MS = 2000;
    static constexpr int HEARTBEAT_CHECK_INTERVAL_MS = CAppHeartbeatWatchdog::CHECK_INTERVAL_MS;
    // The LX-40 on the USB bus.
    static constexpr std::uint16_t DEVICE_VENDOR_ID = CAppDisplaySession::DEVICE_VENDOR_ID;
    static constexpr std::uint16_t DEVICE_PRODUCT_ID = CAppDisplaySession::DEVICE_PRODUCT_ID;

    explicit MainWindow(QWidget* parent = nullptr);
    ~MainWindow() override;

protected:
    void timerEvent(QTimerEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void ShowFilterLabel(uint8_t filterCode);
    // One connection attempt; true when identity and settings were read.
    bool ConnectToDevice();
    // Reads the parameter table and puts it into the controls.
    bool LoadCurrentSettings();
    void ShowStatus(const QString& text, bool failure);
    // The form's captions in the current language, over every text that still shows its
    // caption; what the window put there at run time stays.
    void Retranslate();
    // Whether a settings slot may write its control's value to the display: only while
    // connected, and never for a change made by LoadCurrentSettings itself.
    bool WritesAllowed() const;
    // Notes the form's control of that name as showing the setting.
    void AddSettingControl(const app_setting_t& setting, const QString& objectName, int filterCode);
    // Puts a stored value into the control (or the filter buttons) that shows the setting.
    void ShowSetting(const app_setting_t& setting, quint16 value);
    // One set request with the value a settings control sends for the value it shows (a
    // reversed slider counts from its maximum; a filter button sends its code, whatever it
    // shows), when writes are allowed.
    void WriteControl(QWidget* control, int controlValue);

    // The widgets it points to are children of the window, which deletes them.
    std::unique_ptr<Ui_MainWindow> ui;
    CUsbHidManager usbHidManager;
    // Why the displays each rescan saw could not be opened, written to the log once each; the
    // status bar keeps its own texts.
    CAppOpenFailures openFailures;
    // The display found by the last connection attempt, with its channel, reader, protocol
    // handler and parameter table; kept until the next attempt, as the device list was.
    std::unique_ptr<CAppDisplaySession> session;
    // Identity and settings were read; set and cleared by the window only.
    bool connected = false;
    int connectTimerId = 0;
    // Told of every heartbeat event, asked by every heartbeat check.
    CAppHeartbeatWatchdog heartbeat;
    // A heartbeat check found no heartbeat; the next connect tick searches again.
    bool connectionLost = false;
    int heartbeatTimerId = 0;
    // True while LoadCurrentSettings fills the controls. The sliders' and spin boxes' signals
    // stay connected, so that each slider keeps its spin box in step, but their slots write
    // nothing.
    bool loadingSettings = false;

    // A text of the form that the window replaces at run time, with the caption that the form
    // last gave it.
    struct run_time_text_t
    {
        QObject* widget;
        const char* property;
        QString caption;
    };
    std::vector<run_time_text_t> runTimeTexts;

    // The control of each setting, as the settings table names it, found once in the form: a
    // setting's control, or one of the filter buttons with its code.
    struct setting_control_t
    {
        const app_setting_t* setting;
        QWidget* widget;
        int filterCode; // NO_FILTER_CODE unless a filter button
    };
    static constexpr int NO_FILTER_CODE = -1;
    std::vector<setting_control_t> settingControls;

    // The unit test reaches ShowFilterLabel, which has no public way in before the device
    // events arrive.
    friend class TestMainWindow;

private slots:
    // Connected by name when setupUi ends: the object names in the form are part of this
    // interface.
    void on_spinBoxSanctionResetTime_valueChanged(int);
    void on_spinBoxSanctionTime_valueChanged(int);
    void on_groupBoxLimiterFunction_clicked(bool checked);
    void on_checkBoxAutoLightCorrection_clicked(bool checked);
    void on_pushButtonLamptest_clicked();
    void on_verticalSliderIllumBar_valueChanged(int value);
    void on_verticalSliderIllumNumbers_valueChanged(int value);
    void on_radioButton_3_clicked(bool checked);
    void on_radioButton_2_clicked(bool checked);
    void on_radioButton_clicked(bool checked);
    void on_horizontalSliderMicCorrection_valueChanged(int value);
    void on_horizontalSliderGreenRedThreshold_valueChanged(int value);
    void on_horizontalSliderBarResponseTime_valueChanged(int value);
    // Queued from the protocol handler's signals, so they run on the GUI thread.
    void slot_DataAvailable(CAppDataHandler* pAppDataHandler, bool Succes);
    void slot_pAsyncEvent(CAppDataHandler* pAppDataHandler, ev_event_t Event);
    void slot_pAsyncDebug(CAppDataHandler* pAppDataHandler, CAppReplyReport Report);
    // Designer slots again.
    void on_checkBoxSplReductionOnBar_clicked(bool checked);
    void on_pushButtonSet_USA__DUMMY_clicked();
};
