// SPDX-License-Identifier: GPL-3.0-or-later
// A language change with a translator installed, in the real window started with "-debug"
// against the simulated display: the form's captions follow the language, nothing that the
// window put on screen at run time (filter text, limiter title, readout, debug readings, status
// bar) is overwritten by a caption, and those texts take a translation as they are put there.

#include "tests/common/OffscreenApplication.h"
#include "tests/e2e/WindowRig.h"

#include <QAbstractButton>
#include <QAbstractSlider>
#include <QGroupBox>
#include <QHash>
#include <QLCDNumber>
#include <QMap>
#include <QProgressBar>
#include <QSpinBox>
#include <QTranslator>

#include <vector>

namespace {

// Translates a few captions of the window's form, held in memory.
class CTestTranslator : public QTranslator
{
public:
    explicit CTestTranslator(QHash<QString, QString> table) : table(std::move(table)) {}

    QString translate(const char* context, const char* sourceText, const char*, int) const override
    {
        if (qstrcmp(context, "MainWindow") != 0) {
            return QString();
        }
        return table.value(QString::fromUtf8(sourceText));
    }
    // An empty translator is installed without a language change.
    bool isEmpty() const override { return false; }

private:
    const QHash<QString, QString> table;
};

using Screen = QMap<QString, QString>;

// Captions of texts that stay on screen whatever the display reports.
const QHash<QString, QString> STATIC_CAPTIONS = {
    {"Lamp test", "Lampentest"},
    {"Seconds", "Sekunden"},
    {"LUMORA LX-40 configuration", "LUMORA LX-40 Einstellungen"},
};
// Captions that the window replaces with what the display reports.
const QHash<QString, QString> RUN_TIME_CAPTIONS = {
    {"dB(A)", "dB(A) de"},
    {"Limiter", "Begrenzer"},
    {"LUMORA_MIC_DETECT_ADC", "LUMORA_MIK_ERKENNUNG_ADC"},
    {"MIC_DETECT", "MIK_ERKENNUNG"},
    {"MIC_AVERAGE_PEAK", "MIK_MITTEL_SPITZE"},
    {"AMBIENTLIGHT", "UMGEBUNGSLICHT"},
    {"TextLabel", "Textfeld"},
};

QHash<QString, QString> AllCaptions()
{
    QHash<QString, QString> all = STATIC_CAPTIONS;
    all.insert(RUN_TIME_CAPTIONS);
    return all;
}

} // namespace

// Fails with the texts that differ, one per line.
#define COMPARE_SCREEN(actual, expected)                                                           \
    do {                                                                                           \
        const QByteArray differences = Differences((actual), (expected));                          \
        QVERIFY2(differences.isEmpty(), differences.constData());                                  \
    } while (false)

class TestE2eLanguage : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<CWindowRig> rig;

    // Every text, number and style the window shows, by object name and what it is.
    Screen Capture() const
    {
        MainWindow* window = rig->window.get();
        Screen screen{{"window title", window->windowTitle()},
                      {"status", rig->Status()},
                      {"status style", rig->StatusStyle()}};
        for (QWidget* widget : window->findChildren<QWidget*>()) {
            const QString name = widget->objectName();
            if (name.isEmpty() || name.startsWith(QLatin1String("qt_"))) {
                continue;
            }
            screen.insert(name + " style", widget->styleSheet());
            if (auto* label = qobject_cast<QLabel*>(widget)) {
                screen.insert(name, label->text());
            } else if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
                screen.insert(name, button->text());
            } else if (auto* group = qobject_cast<QGroupBox*>(widget)) {
                screen.insert(name, group->title());
            } else if (auto* readout = qobject_cast<QLCDNumber*>(widget)) {
                screen.insert(name, QString::number(readout->value()));
                screen.insert(name + " name", readout->accessibleName());
            } else if (auto* bar = qobject_cast<QProgressBar*>(widget)) {
                screen.insert(name, QString::number(bar->value()) + bar->format());
            } else if (auto* spin = qobject_cast<QSpinBox*>(widget)) {
                screen.insert(name, spin->text());
            } else if (auto* slider = qobject_cast<QAbstractSlider*>(widget)) {
                screen.insert(name, QString::number(slider->value()));
            }
        }
        return screen;
    }

    // The screen with every text that equals a key of the table replaced by its translation.
    static Screen Translated(Screen screen, const QHash<QString, QString>& table)
    {
        for (QString& text : screen) {
            text = table.value(text, text);
        }
        return screen;
    }

    // What differs between the screen and the one expected, one line per text.
    static QByteArray Differences(const Screen& actual, const Screen& expected)
    {
        QStringList lines;
        for (auto it = expected.cbegin(); it != expected.cend(); ++it) {
            if (actual.value(it.key()) != it.value()) {
                lines << QStringLiteral("%1: \"%2\", expected \"%3\"")
                             .arg(it.key(), actual.value(it.key()), it.value());
            }
        }
        if (actual.size() != expected.size()) {
            lines
                << QStringLiteral("%1 texts, expected %2").arg(actual.size()).arg(expected.size());
        }
        return lines.join(QLatin1Char('\n')).toUtf8();
    }

    // Installs (or removes) the translator; the window gets its language change from the
    // event loop.
    static void Install(QTranslator& translator)
    {
        QVERIFY(QCoreApplication::installTranslator(&translator));
        QCoreApplication::sendPostedEvents();
    }
    static void Remove(QTranslator& translator)
    {
        QVERIFY(QCoreApplication::removeTranslator(&translator));
        QCoreApplication::sendPostedEvents();
    }

    // A connected window that shows something of its own in every place the display reports.
    void ShowRunTimeTexts()
    {
        QVERIFY(rig->Plug());
        rig->ConnectTick();
        QVERIFY(rig->IsConnectedStatus());
        QCOMPARE(rig->Get<QGroupBox>("groupBoxLimiterFunction")->title(),
                 QStringLiteral("Limiter function"));
        QVERIFY(rig->Deliver({{0x34, 0x81F3}, // level 49.9 dB above threshold: "--" in red
                              {0x35, 700},
                              {0x36, 0x0002}, // C weighting
                              {0x42, 0x8000 | 612},
                              {0x43, 5},
                              {0xEB, 0xFFF6}}));
        QCOMPARE(rig->Get<QLabel>("labelFilter")->text(), QStringLiteral("dB(C)"));
    }

private slots:
    void init()
    {
        rig = std::make_unique<CWindowRig>();
        QVERIFY(rig->OpenWindow());
    }
    void cleanup() { rig.reset(); }

    void runTimeTextsSurvive()
    {
        ShowRunTimeTexts();
        const Screen before = Capture();

        CTestTranslator translator(AllCaptions());
        Install(translator);
        COMPARE_SCREEN(Capture(), Translated(before, STATIC_CAPTIONS));
        QCOMPARE(rig->Get<QLabel>("label_14")->text(), QStringLiteral("Sekunden"));

        Remove(translator);
        COMPARE_SCREEN(Capture(), before);
    }

    // Texts that still show their caption follow the language both ways, also those that the
    // display will replace later.
    void captionsFollowTheLanguage()
    {
        const Screen english = Capture();
        QCOMPARE(english.value("groupBoxLimiterFunction"), QStringLiteral("Limiter"));
        QCOMPARE(english.value("label_MIC_DETECT"), QStringLiteral("MIC_DETECT"));

        CTestTranslator translator(AllCaptions());
        Install(translator);
        const Screen translated = Capture();
        const Screen expected = Translated(english, AllCaptions());
        COMPARE_SCREEN(translated, expected);
        QCOMPARE(translated.value("groupBoxLimiterFunction"), QStringLiteral("Begrenzer"));

        Remove(translator);
        COMPARE_SCREEN(Capture(), english);
    }

    // Run-time texts that arrive while a translation is shown stay when it goes; the captions
    // left around them go back.
    void runTimeTextsArrivingUnderATranslation()
    {
        CTestTranslator translator(AllCaptions());
        Install(translator);
        ShowRunTimeTexts();
        const Screen translated = Capture();
        QCOMPARE(translated.value("label_14"), QStringLiteral("Sekunden"));
        QCOMPARE(translated.value("groupBoxLimiterFunction"), QStringLiteral("Limiter function"));

        Remove(translator);
        QHash<QString, QString> back;
        for (auto it = STATIC_CAPTIONS.cbegin(); it != STATIC_CAPTIONS.cend(); ++it) {
            back.insert(it.value(), it.key());
        }
        COMPARE_SCREEN(Capture(), Translated(translated, back));
    }

    // Regression: the window's own texts bypassed translation; a translation that has them now
    // shows them in its language, each one with its source text as it stands.
    void runTimeTextsTakeATranslation()
    {
        CTestTranslator translator(
            {{"Could not connect to LX-40.", "Keine Verbindung zum LX-40."},
             {"Connected to LX-40. [sw-version %1]", "Mit dem LX-40 verbunden. [Firmware %1]"},
             {"Limiter function", "Begrenzerfunktion"},
             {"dB(C)", "dB(C) de"},
             {" Lumora mic!", " Lumora-Mikrofon!"},
             {" Unknown mic.", " Unbekanntes Mikrofon."}});
        Install(translator);
        rig->ConnectTick();
        QCOMPARE(rig->Status(), QStringLiteral("Keine Verbindung zum LX-40."));
        QVERIFY(rig->Plug());
        rig->ConnectTick();
        QVERIFY2(rig->Status().startsWith(QStringLiteral("Mit dem LX-40 verbunden. [Firmware ")),
                 qPrintable(rig->Status()));
        QCOMPARE(rig->Get<QGroupBox>("groupBoxLimiterFunction")->title(),
                 QStringLiteral("Begrenzerfunktion"));
        QVERIFY(rig->Deliver({{0x36, 0x0002}, {0x42, 0x8000 | 612}, {0x43, 5}}));
        QCOMPARE(rig->Get<QLabel>("labelFilter")->text(), QStringLiteral("dB(C) de"));
        QCOMPARE(rig->Get<QLabel>("label_LUMORA_MIC_DETECT_ADC")->text(),
                 QStringLiteral("612 Lumora-Mikrofon!"));
        QCOMPARE(rig->Get<QLabel>("label_MIC_DETECT")->text(),
                 QStringLiteral("5 Unbekanntes Mikrofon."));
        Remove(translator);
    }
};

int main(int argc, char** argv)
{
    // The debug panel's readings and test value are run-time texts too.
    return RunWithDebugOption<TestE2eLanguage>(argc, argv);
}

#include "tst_e2elanguage.moc"
