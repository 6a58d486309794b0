// SPDX-License-Identifier: GPL-3.0-or-later
// The window's form against the settings table: every control the table names is in the form,
// of a kind that can show its setting, and its range is the table's limits as the window's
// conversion makes them; every settings control of the form is one the table names, or follows
// one (a spin box kept equal to its slider) with the same range. Read from the form's file, so
// that a range changed in Designer alone, or in the table alone, fails here.

#include "protocol/CParameterList.h"
#include "session/CAppSettingsTable.h"

#include <QFile>
#include <QMap>
#include <QStringList>
#include <QTest>
#include <QXmlStreamReader>

#include <algorithm>

namespace {

// Qt's default range of a slider and a spin box, which the form leaves unwritten.
constexpr int DEFAULT_MINIMUM = 0;
constexpr int DEFAULT_MAXIMUM = 99;

struct form_widget_t
{
    QString className;
    QMap<QString, QString> properties; // number and bool properties, as written
};

struct form_t
{
    QMap<QString, form_widget_t> widgets;
    QList<QPair<QString, QString>> connections; // sender, receiver
    QString error;
};

form_t ReadForm(const QString& path)
{
    form_t form;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        form.error = QStringLiteral("cannot read %1").arg(path);
        return form;
    }
    QXmlStreamReader xml(&file);
    QStringList elements;
    QStringList widgetNames;
    QString property;
    QString sender;
    QString text;
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement()) {
            const QString element = xml.name().toString();
            const QString parent = elements.isEmpty() ? QString() : elements.last();
            if (element == QLatin1String("widget")) {
                const QString name = xml.attributes().value(QLatin1String("name")).toString();
                form.widgets[name].className =
                    xml.attributes().value(QLatin1String("class")).toString();
                widgetNames << name;
            } else if (element == QLatin1String("property") && parent == QLatin1String("widget")) {
                property = xml.attributes().value(QLatin1String("name")).toString();
            }
            elements << element;
            text.clear();
        } else if (xml.isCharacters()) {
            text += xml.text().toString();
        } else if (xml.isEndElement()) {
            const QString element = elements.takeLast();
            const QString parent = elements.isEmpty() ? QString() : elements.last();
            if (element == QLatin1String("widget")) {
                widgetNames.removeLast();
            } else if (element == QLatin1String("property") && parent == QLatin1String("widget")) {
                property.clear();
            } else if ((element == QLatin1String("number") || element == QLatin1String("bool")) &&
                       parent == QLatin1String("property") && !property.isEmpty() &&
                       !widgetNames.isEmpty()) {
                form.widgets[widgetNames.last()].properties[property] = text.trimmed();
            } else if (element == QLatin1String("sender")) {
                sender = text.trimmed();
            } else if (element == QLatin1String("receiver")) {
                form.connections.append({sender, text.trimmed()});
            }
        }
    }
    if (xml.hasError()) {
        form.error = xml.errorString();
    }
    return form;
}

bool IsRanged(const form_widget_t& widget)
{
    return widget.className == QLatin1String("QSlider") ||
           widget.className == QLatin1String("QSpinBox");
}

bool IsSwitch(const form_widget_t& widget)
{
    return widget.className == QLatin1String("QCheckBox") ||
           (widget.className == QLatin1String("QGroupBox") &&
            widget.properties.value(QStringLiteral("checkable")) == QLatin1String("true"));
}

// The controls whose value is a setting, by what the user can change.
bool IsSettingsKind(const form_widget_t& widget)
{
    return IsRanged(widget) || IsSwitch(widget) ||
           widget.className == QLatin1String("QRadioButton");
}

int Minimum(const form_widget_t& widget)
{
    return widget.properties.value(QStringLiteral("minimum"), QString::number(DEFAULT_MINIMUM))
        .toInt();
}

int Maximum(const form_widget_t& widget)
{
    return widget.properties.value(QStringLiteral("maximum"), QString::number(DEFAULT_MAXIMUM))
        .toInt();
}

} // namespace

class TestFormSettings : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        form = ReadForm(QStringLiteral(LX40_SOURCE_DIR "/app/MainWindow.ui"));
        QVERIFY2(form.error.isEmpty(), qPrintable(form.error));
        QVERIFY(form.widgets.contains(QStringLiteral("MainWindow")));
    }

    // Each named control, its kind and its range through the window's own conversion: the
    // values its two ends send are the table's limits (a reversed slider's ends swapped).
    void everyControlMatchesItsSetting_data()
    {
        QTest::addColumn<int>("index");
        for (const app_setting_t& setting : CAppSettingsTable::All()) {
            if (setting.control != nullptr) {
                QTest::newRow(setting.control) << setting.index;
            }
        }
    }
    void everyControlMatchesItsSetting()
    {
        QFETCH(int, index);
        const app_setting_t& setting = *CAppSettingsTable::Find(index);
        const QString name = QLatin1String(setting.control);
        QVERIFY2(form.widgets.contains(name), "the form has no control of this name");
        const form_widget_t& widget = form.widgets[name];
        if (setting.encoding == APP_SETTING_SWITCH) {
            QVERIFY2(IsSwitch(widget), qPrintable(widget.className));
            return;
        }
        QVERIFY2(IsRanged(widget), qPrintable(widget.className));
        const int maximum = Maximum(widget);
        const int fromMinimum = CAppSettingsTable::ToStored(index, Minimum(widget), maximum);
        const int fromMaximum = CAppSettingsTable::ToStored(index, maximum, maximum);
        QCOMPARE(std::min(fromMinimum, fromMaximum), setting.minimum);
        QCOMPARE(std::max(fromMinimum, fromMaximum), setting.maximum);
    }

    // One radio button per filter code, the codes spanning the filter setting's limits.
    void filterButtonsCoverTheFilterCodes()
    {
        const app_setting_t& filter = *CAppSettingsTable::Find(PARAM_MIC_FILTER);
        QCOMPARE(filter.encoding, APP_SETTING_CHOICE);
        QList<int> codes;
        for (const app_filter_choice_t& choice : CAppSettingsTable::FilterChoices()) {
            const QString name = QLatin1String(choice.control);
            QVERIFY2(form.widgets.value(name).className == QLatin1String("QRadioButton"),
                     qPrintable(name));
            QVERIFY2(!codes.contains(choice.code), qPrintable(name));
            codes << choice.code;
        }
        QCOMPARE(*std::min_element(codes.begin(), codes.end()), filter.minimum);
        QCOMPARE(*std::max_element(codes.begin(), codes.end()), filter.maximum);
        QCOMPARE(int(codes.size()), filter.maximum - filter.minimum + 1);
    }

    // The form holds no settings control that the table does not know of, and a control kept
    // equal to a setting's control by a designer connection has its range.
    void everySettingsControlIsKnown()
    {
        QMap<QString, QString> known; // control, the setting's control it belongs to
        for (const app_setting_t& setting : CAppSettingsTable::All()) {
            if (setting.control != nullptr) {
                known[QLatin1String(setting.control)] = QLatin1String(setting.control);
            }
        }
        for (const app_filter_choice_t& choice : CAppSettingsTable::FilterChoices()) {
            known[QLatin1String(choice.control)] = QLatin1String(choice.control);
        }
        for (const auto& connection : form.connections) {
            if (known.value(connection.first) == connection.first &&
                !known.contains(connection.second)) {
                known[connection.second] = connection.first;
            }
        }
        QStringList unknown;
        for (auto it = form.widgets.cbegin(); it != form.widgets.cend(); ++it) {
            if (IsSettingsKind(it.value()) && !known.contains(it.key())) {
                unknown << it.key();
            }
        }
        QVERIFY2(unknown.isEmpty(), qPrintable(unknown.join(QStringLiteral(", "))));
        int followers = 0;
        for (auto it = known.cbegin(); it != known.cend(); ++it) {
            if (it.key() == it.value()) {
                continue;
            }
            ++followers;
            const form_widget_t& follower = form.widgets[it.key()];
            const form_widget_t& leader = form.widgets[it.value()];
            QVERIFY2(IsRanged(follower), qPrintable(it.key()));
            QCOMPARE(Minimum(follower), Minimum(leader));
            QCOMPARE(Maximum(follower), Maximum(leader));
        }
        // The correction's and the threshold's spin boxes.
        QCOMPARE(followers, 2);
    }

private:
    form_t form;
};

QTEST_APPLESS_MAIN(TestFormSettings)

#include "tst_formsettings.moc"
