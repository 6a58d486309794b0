#include "MainWindow.h"

#include "ui_MainWindow.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QScreen>

// The window icon lives in this static library; registering it from here keeps the linker
// from dropping the resource when nothing else refers to it.
static void InitResources()
{
    Q_INIT_RESOURCE(lx40_app);
}

MainWindow::MainWindow(QWidget* parent) : QMainWindow(parent), ui(new Ui_MainWindow)
{
    InitResources();
    ui->setupUi(this);

    if (!QCoreApplication::arguments().contains(QStringLiteral("-debug"), Qt::CaseSensitive)) {
        ui->groupBoxDebug->setVisible(false);
        QRect shorter = geometry();
        shorter.setBottom(shorter.bottom() - DEBUG_PANEL_HEIGHT);
        setGeometry(shorter);
    }

    // The work area, not the whole virtual desktop, so that the task bar never covers it.
    QRect frame = frameGeometry();
    frame.moveCenter(QGuiApplication::primaryScreen()->availableGeometry().center());
    move(frame.topLeft());

    // The connection timers start here, last, once the window is built and placed.
}

MainWindow::~MainWindow()
{
    delete ui;
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    event->accept();
}

void MainWindow::changeEvent(QEvent* event)
{
    QMainWindow::changeEvent(event);
    if (event->type() == QEvent::LanguageChange) {
        ui->retranslateUi(this);
    }
}

void MainWindow::ShowFilterLabel(uint8_t filterCode)
{
    switch (filterCode) {
    case 0:
        ui->labelFilter->setText(QStringLiteral("dB"));
        break;
    case 1:
        ui->labelFilter->setText(QStringLiteral("dB(A)"));
        break;
    case 2:
        ui->labelFilter->setText(QStringLiteral("dB(C)"));
        break;
    default:
        ui->labelFilter->setText(QStringLiteral("dB(?)"));
        break;
    }
}

void MainWindow::on_spinBoxSanctionResetTime_valueChanged(int) {}

void MainWindow::on_spinBoxSanctionTime_valueChanged(int) {}

void MainWindow::on_groupBoxLimiterFunction_clicked(bool) {}

void MainWindow::on_checkBoxAutoLightCorrection_clicked(bool) {}

void MainWindow::on_pushButtonLamptest_clicked() {}

void MainWindow::on_verticalSliderIllumBar_valueChanged(int) {}

void MainWindow::on_verticalSliderIllumNumbers_valueChanged(int) {}

void MainWindow::on_radioButton_3_clicked(bool) {}

void MainWindow::on_radioButton_2_clicked(bool) {}

void MainWindow::on_radioButton_clicked(bool) {}

void MainWindow::on_horizontalSliderMicCorrection_valueChanged(int) {}

void MainWindow::on_horizontalSliderGreenRedThreshold_valueChanged(int) {}

void MainWindow::on_horizontalSliderBarResponseTime_valueChanged(int) {}

void MainWindow::slot_DataAvailable(CAppDataHandler*, bool) {}

void MainWindow::slot_pAsyncEvent(CAppDataHandler*, ev_event_t) {}

void MainWindow::slot_pAsyncDebug(CAppDataHandler*, CAppReplyReport) {}

void MainWindow::on_checkBoxSplReductionOnBar_clicked(bool) {}

void MainWindow::on_pushButtonSet_USA__DUMMY_clicked() {}
