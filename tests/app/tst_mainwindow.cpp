// SPDX-License-Identifier: GPL-3.0-or-later
// The configuration window as the user first sees it: layout, captions, defaults, keyboard
// access and the coupling of sliders and spin boxes. Runs without "-debug" on its command line.

#include "app/MainWindow.h"
#include "tests/common/OffscreenApplication.h"
#include "tests/common/VariantConvert.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QGroupBox>
#include <QIcon>
#include <QImage>
#include <QLCDNumber>
#include <QLabel>
#include <QMetaMethod>
#include <QProgressBar>
#include <QScreen>
#include <QSignalSpy>
#include <QSlider>
#include <QSpinBox>
#include <QTest>

#include <memory>

namespace {

// Builds a real MainWindow on an offscreen application and compares what it shows, and how it
// answers keys and clicks, with tables of expected values. Qt Test calls init() and cleanup()
// around each test row, so every row gets a new window and no state passes from one to the next. A
// function ending in _data fills the table that its namesake fetches column by column. The caption
// table serves two tests, the texts at start and the texts after a language change. Tests that
// depend on keyboard focus show and activate the window before they send keys.
struct caption_t
{
    // Name looked up with Find(), so it may be the window itself as well as one of its children.
    const char* object;
    // Name of the Qt property that holds the text. It is read and written through the meta-object,
    // so one table covers titles, suffixes and formats alike.
    const char* property;
    // The raw property value, with the ampersand that marks the shortcut letter: "&Numbers" is
    // drawn as Numbers and answers to Alt+N.
    const char* text;
    // The window puts the display's own text there at run time.
    bool runTime = false;
};

// Every text that retranslateUi sets, in its order.
const caption_t CAPTIONS[] = {
    {"MainWindow", "windowTitle", "LUMORA LX-40 configuration"},
    {"labelFilter", "text", "dB(A)", true},
    {"progressBarVu", "format", ""},
    {"groupBox_5", "title", "Display illumination"},
    {"label_6", "text", "&Numbers"},
    {"label_8", "text", "VU &meter"},
    {"checkBoxAutoLightCorrection", "text", "Auto ambient &light correction"},
    {"groupBox_6", "title", "VU meter response time"},
    {"label_4", "text", "Slow"},
    {"label_10", "text", "Fast"},
    {"groupBox_2", "title", "Microphone input filter"},
    {"radioButton", "text", "Ansi &A weighted"},
    {"radioButton_2", "text", "Ansi &B weighted"},
    {"radioButton_3", "text", "Ansi &C weighted"},
    {"groupBox_3", "title", "&Microphone correction"},
    {"label_2", "text", "-12dB"},
    {"label_3", "text", "+12dB"},
    {"spinBox", "suffix", "dB"},
    {"groupBox_4", "title", "Digital readout &Green/Red threshold"},
    {"label_9", "text", "+60dB"},
    {"label_5", "text", "+120dB"},
    {"spinBox_2", "suffix", "dB"},
    {"groupBoxLimiterFunction", "title", "Limiter", true},
    {"label_13", "text", "Sanction delay &time"},
    {"label_14", "text", "Seconds"},
    {"label_16", "text", "Sanction &reset time"},
    {"label_15", "text", "Seconds"},
    {"pushButtonLamptest", "text", "Lamp test"},
    {"groupBox", "title", "Advanced"},
    {"checkBoxSplReductionOnBar", "text", "&Show SPL reduction on VU bar"},
    {"groupBoxDebug", "title", "Debug (only appears with -debug option)"},
    {"label_LUMORA_MIC_DETECT_ADC", "text", "LUMORA_MIC_DETECT_ADC", true},
    {"label_AMBIENTLIGHT", "text", "AMBIENTLIGHT", true},
    {"label", "text", "USA__DUMMY"},
    {"label_USA__DUMMY", "text", "TextLabel", true},
    {"pushButtonSet_USA__DUMMY", "text", "set to AA"},
    {"label_MIC_DETECT", "text", "MIC_DETECT", true},
    {"label_MIC_AVERAGE_PEAK", "text", "MIC_AVERAGE_PEAK", true},
};

// Qt's own default for a widget's largest width or height, expected wherever only the other
// dimension is capped.
const int NO_LIMIT = QWIDGETSIZE_MAX;

} // namespace

// The helpers stay in the plain private section because Qt Test runs private slots as tests:
// EnableLimiterControls(), which returns void and takes nothing, would be run as one if it were a
// slot.
class TestMainWindow : public QObject
{
    Q_OBJECT

private:
    // Sole owner of the window. Pointers obtained from Find() and Get() are valid only until
    // cleanup() resets it, so no test may keep one for the next row.
    std::unique_ptr<MainWindow> window;

    // Finds the window or any object below it by name, and returns null if there is none.
    QObject* Find(const QString& name) const
    {
        // findChild() searches descendants only, so the window's own name needs this separate
        // check; without it the "MainWindow" rows would find nothing.
        if (window->objectName() == name) {
            return window.get();
        }
        return window->findChild<QObject*>(name);
    }

    // Returns null when no descendant has both this name and a type castable to T. Most callers
    // use the result directly, so a control renamed in the form must be renamed here too.
    template <typename T> T* Get(const char* name) const
    {
        return window->findChild<T*>(QLatin1String(name));
    }

    // Returns false if the window does not become active before Qt's time limit. Activation
    // arrives through the event loop, hence the wait; callers wrap the call in QVERIFY so that
    // keys are not sent to an inactive window.
    bool ShowAndActivate()
    {
        window->show();
        window->activateWindow();
        return QTest::qWaitForWindowActive(window.get());
    }

    // What the window looks like once a display's settings are loaded with the limiter on:
    // every control usable.
    void EnableLimiterControls()
    {
        // Both steps are needed: the group box starts disabled and unchecked, and Qt keeps the
        // children of an unchecked checkable group box disabled even when the box itself is
        // enabled. setChecked() emits toggled but not clicked, so the window's clicked slot for
        // this box does not run.
        auto* limiter = Get<QGroupBox>("groupBoxLimiterFunction");
        limiter->setEnabled(true);
        limiter->setChecked(true);
        // This check box starts with its own disabled state, so it is enabled separately.
        Get<QWidget>("checkBoxSplReductionOnBar")->setEnabled(true);
    }

private slots:
    void init() { window = std::make_unique<MainWindow>(); }
    // Runs after a failed test as well, and destroys the window while the application object still
    // exists, as Qt requires of widgets.
    void cleanup() { window.reset(); }

    // Fixes the window's size with the debug group hidden, first before it is shown and then once
    // the layout has been active on screen.
    void sizeWithoutDebugOption()
    {
        // A precondition of the sizes below: with the option on the command line the comparison
        // would be about a different window.
        QVERIFY(!QCoreApplication::arguments().contains(QStringLiteral("-debug")));
        // isHidden() rather than !isVisible(): the window is not shown yet, so none of its
        // children is visible and the latter would hold for all of them.
        QVERIFY(Get<QGroupBox>("groupBoxDebug")->isHidden());
        QCOMPARE(window->size(), QSize(638, 893));

        // The layout must not grow the window back once it is on screen, nor let it be widened.
        QVERIFY(ShowAndActivate());
        QCOMPARE(window->size(), QSize(638, 893));
        // Asks for more width at an unchanged height. The maximum width of 638 must cut the
        // request of 900 back.
        window->resize(900, 893);
        QCOMPARE(window->width(), 638);
        // Retried while events are processed, because the layout may place its children only after
        // the resize call has returned.
        QTRY_COMPARE(Get<QFrame>("frameControlPanel")->width(), 620);
        QCOMPARE(Get<QFrame>("frameFrontPanel")->size(), QSize(620, 240));
    }

    // Checks the position the constructor gave the window, so it must run before anything shows or
    // moves it.
    void centredOnAvailableGeometry()
    {
        // The frame rectangle's centre goes to the centre of the work area, both rounded down
        // with inclusive right and bottom edges.
        const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
        // Taken before the first show, when no window manager has added a frame yet.
        const QRect frame = window->frameGeometry();
        // QRect's right edge is left + width - 1. With an area from 0 to 799 the centre is 799 / 2
        // = 399; a frame 638 wide has right - left = 637, half of it 318, so x is 81. The sum is
        // made in 64 bits so that two large coordinates cannot overflow an int.
        const qint64 centreX = (qint64(area.left()) + area.right()) / 2;
        const qint64 centreY = (qint64(area.top()) + area.bottom()) / 2;
        const QPoint expected(int(centreX - (frame.right() - frame.left()) / 2),
                              int(centreY - (frame.bottom() - frame.top()) / 2));
        // The result may be negative: a frame 893 high in an area 800 high gives 399 - 446 = -47,
        // and the window is still expected there.
        QCOMPARE(window->pos(), expected);
    }

    void captions_data()
    {
        QTest::addColumn<QString>("object");
        QTest::addColumn<QByteArray>("property");
        QTest::addColumn<QString>("text");
        for (const caption_t& caption : CAPTIONS) {
            // The property is wrapped in QByteArray because a bare const char* is stored as a
            // QString, and Qt Test insists that the data match the column's declared type.
            QTest::addRow("%s %s", caption.object, caption.property)
                << caption.object << QByteArray(caption.property) << caption.text;
        }
    }

    // Compares each text as the constructor left it, including those marked runTime, which nothing
    // has replaced yet at this point.
    void captions()
    {
        QFETCH(QString, object);
        QFETCH(QByteArray, property);
        QFETCH(QString, text);
        QObject* target = Find(object);
        QVERIFY(target);
        QCOMPARE(target->property(property).toString(), text);
    }

    // A language change sets the form's captions again, but not over what the window showed
    // at run time in their place.
    void languageChangeRestoresCaptions()
    {
        // Overwrites every caption before the single event is sent. setProperty() returns false
        // for a property the class does not declare, so a misspelt table entry fails here.
        for (const caption_t& caption : CAPTIONS) {
            QVERIFY2(Find(caption.object)->setProperty(caption.property, "changed"),
                     caption.object);
        }
        // sendEvent() delivers at once and returns after the window has handled the event, so the
        // texts can be compared without waiting.
        QEvent languageChange(QEvent::LanguageChange);
        QCoreApplication::sendEvent(window.get(), &languageChange);
        // Rows marked runTime must still read "changed", since the window owns those texts; the
        // others must be back to the form's text.
        for (const caption_t& caption : CAPTIONS) {
            QCOMPARE(Find(caption.object)->property(caption.property).toString(),
                     caption.runTime ? QStringLiteral("changed") : QString::fromUtf8(caption.text));
        }
    }

    // Each row lists only the properties that matter for its object, as a map from property name
    // to expected value. The type of the expected value decides the type in which the two are
    // compared.
    void defaults_data()
    {
        QTest::addColumn<QString>("object");
        QTest::addColumn<QVariantMap>("properties");
        // The orientations are held as int so that the variants in the table carry plain integers,
        // like the cast frame shape below.
        const int vertical = Qt::Vertical;
        const int horizontal = Qt::Horizontal;

        // Only the width is capped; the height stays free.
        QTest::newRow("window") << "MainWindow"
                                << QVariantMap{{"maximumSize", QSize(638, NO_LIMIT)}};
        QTest::newRow("readout shows 122")
            << "lcdNumberDigits"
            << QVariantMap{
                   {"digitCount", 3}, {"value", 122.0}, {"frameShape", int(QFrame::NoFrame)}};
        // The bar starts full, value equal to maximum. Its text is empty because the format is an
        // empty string, as the caption table also expects.
        QTest::newRow("full bar without text")
            << "progressBarVu"
            << QVariantMap{{"minimum", 0}, {"maximum", 37}, {"value", 37}, {"text", QString()}};
        QTest::newRow("front panel size")
            << "frameFrontPanel"
            << QVariantMap{{"minimumSize", QSize(620, 240)}, {"maximumSize", QSize(620, 240)}};
        QTest::newRow("control panel width")
            << "frameControlPanel"
            << QVariantMap{{"minimumSize", QSize(620, 0)}, {"maximumSize", QSize(620, NO_LIMIT)}};
        QTest::newRow("numbers illumination")
            << "verticalSliderIllumNumbers"
            << QVariantMap{
                   {"minimum", 0}, {"maximum", 99}, {"value", 0}, {"orientation", vertical}};
        QTest::newRow("bar illumination")
            << "verticalSliderIllumBar"
            << QVariantMap{
                   {"minimum", 0}, {"maximum", 99}, {"value", 0}, {"orientation", vertical}};
        QTest::newRow("auto light correction")
            << "checkBoxAutoLightCorrection" << QVariantMap{{"enabled", true}, {"checked", false}};
        // Starts at its maximum, and a page step of 1 makes the page keys move it no further than
        // the arrow keys.
        QTest::newRow("response time") << "horizontalSliderBarResponseTime"
                                       << QVariantMap{{"minimum", 0},
                                                      {"maximum", 19},
                                                      {"pageStep", 1},
                                                      {"value", 19},
                                                      {"orientation", horizontal}};
        // All three start unchecked, so no filter appears chosen. autoExclusive is what lets
        // siblings uncheck each other without a button group.
        for (const char* radio : {"radioButton", "radioButton_2", "radioButton_3"}) {
            QTest::addRow("%s unchecked", radio)
                << radio << QVariantMap{{"checked", false}, {"autoExclusive", true}};
        }
        QTest::newRow("mic correction slider") << "horizontalSliderMicCorrection"
                                               << QVariantMap{{"minimum", -12},
                                                              {"maximum", 12},
                                                              {"pageStep", 1},
                                                              {"value", 0},
                                                              {"orientation", horizontal}};
        // The text is the value followed by the suffix, so 0 reads "0dB".
        QTest::newRow("mic correction spin box")
            << "spinBox"
            << QVariantMap{{"minimum", -12}, {"maximum", 12}, {"value", 0}, {"text", "0dB"}};
        // The page step of 5 is what takes the slider from 90 to 95 in the Page Up row of
        // slidersAndSpinBoxesInStep.
        QTest::newRow("threshold slider") << "horizontalSliderGreenRedThreshold"
                                          << QVariantMap{{"minimum", 60},
                                                         {"maximum", 120},
                                                         {"pageStep", 5},
                                                         {"value", 90},
                                                         {"orientation", horizontal}};
        QTest::newRow("threshold spin box")
            << "spinBox_2"
            << QVariantMap{{"minimum", 60}, {"maximum", 120}, {"value", 90}, {"text", "90dB"}};
        // While this box is disabled or unchecked its children cannot be used, which is why the
        // keyboard tests call EnableLimiterControls() first.
        QTest::newRow("limiter disabled and unchecked")
            << "groupBoxLimiterFunction"
            << QVariantMap{{"enabled", false}, {"checkable", true}, {"checked", false}};
        QTest::newRow("sanction time")
            << "spinBoxSanctionTime"
            << QVariantMap{{"minimum", 10}, {"maximum", 30}, {"value", 10}};
        QTest::newRow("sanction reset time")
            << "spinBoxSanctionResetTime"
            << QVariantMap{{"minimum", 10}, {"maximum", 60}, {"value", 10}};
        QTest::newRow("SPL reduction disabled")
            << "checkBoxSplReductionOnBar" << QVariantMap{{"enabled", false}, {"checked", false}};
    }

    void defaults()
    {
        QFETCH(QString, object);
        QFETCH(QVariantMap, properties);
        QObject* target = Find(object);
        QVERIFY(target);
        for (auto it = properties.cbegin(); it != properties.cend(); ++it) {
            // Not const, because it goes through ConvertToTypeOf before it is compared: the
            // property may be an enum where the table holds an int.
            QVariant actual = target->property(it.key().toLatin1());
            const QString what = object + QLatin1Char('.') + it.key();
            // property() gives an invalid variant for an unknown name, so a wrong key in the table
            // is reported by object and property instead of as a differing value.
            QVERIFY2(actual.isValid(), qPrintable(what));
            QVERIFY2(ConvertToTypeOf(actual, it.value()), qPrintable(what));
            QVERIFY2(actual == it.value(),
                     qPrintable(QStringLiteral("%1 is %2, expected %3")
                                    .arg(what, actual.toString(), it.value().toString())));
        }
    }

    // Qt 5 gives a widget made under a disabled parent, or inside an unchecked group box, a
    // bare interface without role or value, and keeps it for good: that is how the limiter's
    // spin boxes and labels reached screen readers as unnamed fillers.
    void everyWidgetHasItsAccessibleRole()
    {
        // Gathers the names first and fails once at the end, so one run lists all the affected
        // widgets.
        QStringList bare;
        // The meta-object test matches QWidget exactly. Derived widgets with a meta-object of
        // their own, such as labels, frames and sliders, are still checked.
        for (QWidget* widget : window->findChildren<QWidget*>()) {
            // A plain container, and the pieces Qt builds into its own widgets, are meant so.
            if (widget->metaObject() == &QWidget::staticMetaObject ||
                widget->objectName().startsWith(QLatin1String("qt_"))) {
                continue;
            }
            QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(widget);
            QVERIFY(accessible);
            // Client is the role of the bare interface; a widget with a proper interface reports
            // something more specific.
            if (accessible->role() == QAccessible::Client) {
                bare << QStringLiteral("%1 (%2)").arg(widget->objectName(),
                                                      widget->metaObject()->className());
            }
        }
        QVERIFY2(bare.isEmpty(), qPrintable(bare.join(", ")));
    }

    // Clicks the first button and then the third. The last check makes sure that the second, never
    // clicked, was not checked along the way.
    void filterButtonsAreExclusive()
    {
        auto* a = Get<QAbstractButton>("radioButton");
        auto* c = Get<QAbstractButton>("radioButton_3");
        QTest::mouseClick(a, Qt::LeftButton);
        QVERIFY(a->isChecked());
        QTest::mouseClick(c, Qt::LeftButton);
        QVERIFY(c->isChecked());
        QVERIFY(!a->isChecked());
        QVERIFY(!Get<QAbstractButton>("radioButton_2")->isChecked());
    }

    void lookOfTheFrontPanel()
    {
        QVERIFY(ShowAndActivate());

        QCOMPARE(Get<QLCDNumber>("lcdNumberDigits")->palette().color(QPalette::WindowText),
                 QColor("darkgreen"));
        // The label's effective font, whether set on the label itself or inherited.
        const QFont filterFont = Get<QLabel>("labelFilter")->font();
        QVERIFY(filterFont.bold());
        QCOMPARE(filterFont.pointSize(), 60);
        // A disabled group box title is white, so the limiter title stands out until a device
        // enables it.
        QCOMPARE(Get<QGroupBox>("groupBoxLimiterFunction")
                     ->palette()
                     .color(QPalette::Disabled, QPalette::WindowText),
                 QColor(Qt::white));

        // Dark front panel, light control panel, and the bar lit in orange-yellow.
        const QImage front = Get<QFrame>("frameFrontPanel")->grab().toImage();
        // Sampled 20 pixels from the left and 10 above the bottom edge. qGray runs from 0 to 255,
        // so the limits of 40 here and 150 below separate dark from light without fixing an exact
        // colour.
        QVERIFY(qGray(front.pixel(20, front.height() - 10)) < 40);
        const QImage control = Get<QFrame>("frameControlPanel")->grab().toImage();
        QVERIFY(qGray(control.pixel(8, 8)) > 150);
        auto* bar = Get<QProgressBar>("progressBarVu");
        const QImage barImage = bar->grab().toImage();
        // The middle of the bar is lit because the bar starts at its maximum; at a low value this
        // pixel could be background.
        const QRgb middle = barImage.pixel(barImage.width() / 2, barImage.height() / 2);
        // High red with low blue admits orange and yellow shades. Green is left open, and the
        // message gives the colour found.
        QVERIFY2(qRed(middle) > 200 && qBlue(middle) < 100, qPrintable(QColor(middle).name()));
    }

    // Each row either presses keys on the slider or types into the spin box, never both. An empty
    // string or an empty key list means that side is left alone.
    void slidersAndSpinBoxesInStep_data()
    {
        QTest::addColumn<QString>("slider");
        QTest::addColumn<QString>("spin");
        QTest::addColumn<QList<int>>("sliderKeys");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<int>("expected");
        QTest::addColumn<int>("sliderChanges");

        // Five single steps from 0 end at -5, and each one is a change of its own, hence five
        // signals.
        const QList<int> left5{Qt::Key_Left, Qt::Key_Left, Qt::Key_Left, Qt::Key_Left,
                               Qt::Key_Left};
        QTest::newRow("mic slider five steps left shows -5dB")
            << "horizontalSliderMicCorrection"
            << "spinBox" << left5 << QString() << -5 << 5;
        QTest::newRow("mic spin box typed 7 moves the slider")
            << "horizontalSliderMicCorrection"
            << "spinBox" << QList<int>() << "7" << 7 << 1;
        // One change although three digits are typed: "1" and "10" lie below the minimum of 60 and
        // are only intermediate input, so the value goes from 90 straight to 100.
        QTest::newRow("threshold spin box typed 100 moves the slider")
            << "horizontalSliderGreenRedThreshold"
            << "spinBox_2" << QList<int>() << "100" << 100 << 1;
        QTest::newRow("threshold slider page up to 95")
            << "horizontalSliderGreenRedThreshold"
            << "spinBox_2" << QList<int>{Qt::Key_PageUp} << QString() << 95 << 1;
        // Home jumps to the minimum, so going from 90 to 60 counts as one change.
        QTest::newRow("threshold slider home to 60")
            << "horizontalSliderGreenRedThreshold"
            << "spinBox_2" << QList<int>{Qt::Key_Home} << QString() << 60 << 1;
        // 130 is beyond the maximum of 120 and is never taken as a value. Return puts the previous
        // 90 back, so the slider emits nothing.
        QTest::newRow("threshold typed above the range changes nothing")
            << "horizontalSliderGreenRedThreshold"
            << "spinBox_2" << QList<int>() << "130" << 90 << 0;
    }

    void slidersAndSpinBoxesInStep()
    {
        QFETCH(QString, slider);
        QFETCH(QString, spin);
        QFETCH(QList<int>, sliderKeys);
        QFETCH(QString, typed);
        QFETCH(int, expected);
        QFETCH(int, sliderChanges);
        auto* sliderWidget = window->findChild<QSlider*>(slider);
        auto* spinWidget = window->findChild<QSpinBox*>(spin);
        QVERIFY(sliderWidget && spinWidget);
        QVERIFY(ShowAndActivate());

        // The window's slider slot hangs on this signal: it must fire once per change,
        // whichever of the two the user moved.
        QSignalSpy changes(sliderWidget, &QSlider::valueChanged);
        // Ctrl+A selects the old number so that the typed one replaces it instead of being added
        // to it, and Return commits the input.
        if (!typed.isEmpty()) {
            spinWidget->setFocus();
            QTest::keyClick(spinWidget, Qt::Key_A, Qt::ControlModifier);
            QTest::keyClicks(spinWidget, typed);
            QTest::keyClick(spinWidget, Qt::Key_Return);
        }
        for (int key : sliderKeys) {
            QTest::keyClick(sliderWidget, Qt::Key(key));
        }
        QCOMPARE(sliderWidget->value(), expected);
        QCOMPARE(spinWidget->value(), expected);
        QCOMPARE(spinWidget->text(), QStringLiteral("%1dB").arg(expected));
        // The two widgets set each other, but Qt emits valueChanged only when the value differs,
        // so the echo must not add to the count. The spy was made after the window was shown and
        // counts the user's action alone.
        QCOMPARE(changes.count(), sliderChanges);
    }

    // The key is the letter marked in the label's caption. "presses" is the largest number of
    // attempts allowed, not a number that must be used up.
    void buddies_data()
    {
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("buddy");
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("presses");
        QTest::newRow("Alt+N numbers illumination")
            << "label_6"
            << "verticalSliderIllumNumbers" << int(Qt::Key_N) << 1;
        // M is also the microphone group's letter: Qt alternates between the two.
        QTest::newRow("Alt+M bar illumination, shared letter")
            << "label_8"
            << "verticalSliderIllumBar" << int(Qt::Key_M) << 2;
        QTest::newRow("Alt+T sanction delay") << "label_13"
                                              << "spinBoxSanctionTime" << int(Qt::Key_T) << 1;
        QTest::newRow("Alt+R sanction reset") << "label_16"
                                              << "spinBoxSanctionResetTime" << int(Qt::Key_R) << 1;
    }

    void buddies()
    {
        QFETCH(QString, label);
        QFETCH(QString, buddy);
        QFETCH(int, key);
        QFETCH(int, presses);
        auto* labelWidget = window->findChild<QLabel*>(label);
        auto* buddyWidget = window->findChild<QWidget*>(buddy);
        QVERIFY(labelWidget && buddyWidget);
        QCOMPARE(labelWidget->buddy(), buddyWidget);

        // The sanction spin boxes could not take focus while disabled, so this must come before
        // the keys are sent.
        EnableLimiterControls();
        QVERIFY(ShowAndActivate());
        // Stops as soon as the buddy has the focus: with a shared letter, one more press would
        // move the focus on to the other control.
        for (int press = 0; press < presses && QApplication::focusWidget() != buddyWidget;
             ++press) {
            QTest::keyClick(window.get(), Qt::Key(key), Qt::AltModifier);
        }
        QCOMPARE(QApplication::focusWidget(), buddyWidget);
    }

    void tabOrder()
    {
        const QStringList order{"radioButton",
                                "radioButton_2",
                                "radioButton_3",
                                "horizontalSliderMicCorrection",
                                "spinBox",
                                "horizontalSliderBarResponseTime",
                                "horizontalSliderGreenRedThreshold",
                                "spinBox_2",
                                "verticalSliderIllumNumbers",
                                "verticalSliderIllumBar",
                                "checkBoxAutoLightCorrection",
                                "groupBoxLimiterFunction",
                                "spinBoxSanctionTime",
                                "spinBoxSanctionResetTime",
                                "checkBoxSplReductionOnBar",
                                "pushButtonLamptest"};
        // The focus chain also holds widgets that Tab passes over: those without tab focus,
        // and the spin boxes' editors, which hand their focus to the spin box.
        QWidget* widget = window->findChild<QWidget*>(order.first());
        // The starting widget is entered by hand, because the loop moves on before it looks.
        QStringList chain{widget->objectName()};
        // The focus chain is a ring, so the walk is ended by the number of names. A missing
        // control therefore shows up as a wrong name in the comparison.
        while (chain.size() < order.size()) {
            widget = widget->nextInFocusChain();
            // Looks at the focus policy and not at whether the widget is enabled, so the limiter's
            // controls are counted here although they are still disabled.
            if ((widget->focusPolicy() & Qt::TabFocus) && !widget->focusProxy()) {
                chain << widget->objectName();
            }
        }
        QCOMPARE(chain, order);

        // And the Tab key follows it once every control is enabled.
        EnableLimiterControls();
        QVERIFY(ShowAndActivate());
        // Starts at the fourth entry, past the three radio buttons, and so expects the remaining
        // 13 of the 16 names.
        window->findChild<QWidget*>(order.at(3))->setFocus();
        QStringList visited{QApplication::focusWidget()->objectName()};
        while (visited.size() < order.size() - 3) {
            // Sent to whichever widget holds the focus at that moment, as a user's key press would
            // be.
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            visited << QApplication::focusWidget()->objectName();
        }
        QCOMPARE(visited, order.mid(3));
    }

    void showFilterLabel_data()
    {
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("text");
        // The B weighting is shown without a letter, while the unknown codes get a question mark.
        QTest::newRow("0 is B weighting") << 0 << "dB";
        QTest::newRow("1 is A weighting") << 1 << "dB(A)";
        QTest::newRow("2 is C weighting") << 2 << "dB(C)";
        QTest::newRow("3 is unknown") << 3 << "dB(?)";
        QTest::newRow("255 is unknown") << 255 << "dB(?)";
    }

    void showFilterLabel()
    {
        QFETCH(int, code);
        QFETCH(QString, text);
        auto* label = Get<QLabel>("labelFilter");
        // A text that no code produces. The form's own text is already "dB(A)", so without this
        // the row for code 1 would pass even if the call did nothing.
        label->setText(QStringLiteral("before"));
        window->ShowFilterLabel(uint8_t(code));
        QCOMPARE(label->text(), text);
    }

    void windowIcon()
    {
        const QIcon icon = window->windowIcon();
        QVERIFY2(!icon.isNull(), "the icon resource or the ICO image plugin is missing");
        // The icon must offer exactly one size. The pixmap check below then makes sure that the
        // image can really be decoded.
        QCOMPARE(icon.availableSizes(), QList<QSize>{QSize(32, 32)});
        QVERIFY(!icon.pixmap(32, 32).isNull());
    }

    void closeIsAccepted()
    {
        QVERIFY(ShowAndActivate());
        // close() returns true only if the window accepted the close event. The window object must
        // survive it, since it is queried next and destroyed in cleanup().
        QVERIFY(window->close());
        QVERIFY(!window->isVisible());
    }

    // The designer slots are found by name and signature when setupUi ends, and the protocol
    // handler's signals are connected by signature: the window's own meta-object must offer
    // exactly these, private, in this order.
    void slotsDeclaredInOrder()
    {
        // Signatures are in Qt's normalized form, without spaces or parameter names, so the text
        // must match it character by character.
        const QStringList expected{
            "on_spinBoxSanctionResetTime_valueChanged(int)",
            "on_spinBoxSanctionTime_valueChanged(int)",
            "on_groupBoxLimiterFunction_clicked(bool)",
            "on_checkBoxAutoLightCorrection_clicked(bool)",
            "on_pushButtonLamptest_clicked()",
            "on_verticalSliderIllumBar_valueChanged(int)",
            "on_verticalSliderIllumNumbers_valueChanged(int)",
            "on_radioButton_3_clicked(bool)",
            "on_radioButton_2_clicked(bool)",
            "on_radioButton_clicked(bool)",
            "on_horizontalSliderMicCorrection_valueChanged(int)",
            "on_horizontalSliderGreenRedThreshold_valueChanged(int)",
            "on_horizontalSliderBarResponseTime_valueChanged(int)",
            "slot_DataAvailable(CAppDataHandler*,bool)",
            "slot_pAsyncEvent(CAppDataHandler*,ev_event_t)",
            "slot_pAsyncDebug(CAppDataHandler*,CAppReplyReport)",
            "on_checkBoxSplReductionOnBar_clicked(bool)",
            "on_pushButtonSet_USA__DUMMY_clicked()",
        };
        const QMetaObject& meta = MainWindow::staticMetaObject;
        QStringList declared;
        // Starts at methodOffset() to pass over the methods inherited from the base classes. A
        // signal or invokable method added to MainWindow would be met here as well, and fail the
        // type check.
        for (int i = meta.methodOffset(); i < meta.methodCount(); ++i) {
            const QMetaMethod method = meta.method(i);
            QCOMPARE(method.methodType(), QMetaMethod::Slot);
            QCOMPARE(method.access(), QMetaMethod::Private);
            declared << QString::fromLatin1(method.methodSignature());
        }
        // Comparing whole lists catches a missing, added, renamed or reordered slot alike.
        QCOMPARE(declared, expected);
    }
};

// The application must exist before the first widget is made. As it is declared before the test
// object, it is also destroyed after it.
int main(int argc, char** argv)
{
    const auto application = CreateOffscreenApplication(argc, argv);
    // Fixes the font resolution at 96 dpi, so that pixel sizes such as 638 x 893 do not depend on
    // the screen. It is set before init() builds any window.
    application->setAttribute(Qt::AA_Use96Dpi, true);
    TestMainWindow test;
    // qExec() returns 0 when every test passed, so the exit code tells the caller about failures.
    return QTest::qExec(&test, argc, argv);
}

#include "tst_mainwindow.moc"
