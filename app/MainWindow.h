#ifndef MAINWINDOW_H
#define MAINWINDOW_H

#include "protocol/AppProtocol.h"
#include "protocol/CAppReplyReport.h"

#include <QMainWindow>
#include <cstdint>

class CAppDataHandler;
class Ui_MainWindow;
class QCloseEvent;
class QEvent;

// The one window of the tool: the imitated front panel, the settings controls and the debug
// panel that "-debug" shows.
class MainWindow : public QMainWindow
{
    Q_OBJECT

public:
    // Pixels taken off the window's height when the debug panel is hidden.
    static constexpr int DEBUG_PANEL_HEIGHT = 100;

    explicit MainWindow(QWidget* parent = nullptr);
    ~MainWindow() override;

protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void ShowFilterLabel(uint8_t filterCode);

    // Owned; the widgets it points to are children of the window.
    Ui_MainWindow* ui;
    // The device manager, protocol handler, parameter list and connection timers follow ui
    // here, in that order, so that they are built after the form and destroyed before it.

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

#endif // MAINWINDOW_H
