// SPDX-License-Identifier: GPL-3.0-or-later
// The window against one committed description of it: size and placement, every named
// widget's place in the form, captions, style sheet and settings, the window icon, and the bytes
// that a connection and a few user changes put on the wire. Every Qt build the project supports
// runs it against the same file, so a build that lays out, captions or speaks differently fails
// here. After a deliberate change of the window, write the file anew with
//   LX40_WRITE_WINDOW_REFERENCE=1 tests/common/run-on-xvfb.sh
//   build/tests/e2e/tst_e2ewindowreference
// and review its diff.

#include "tests/common/OffscreenApplication.h"
#include "tests/e2e/WindowRig.h"

#include <QAbstractButton>
#include <QCryptographicHash>
#include <QFile>
#include <QGridLayout>
#include <QGuiApplication>
#include <QIcon>
#include <QImage>
#include <QMetaProperty>
#include <QScreen>
#include <QSizePolicy>
#include <QStyle>

namespace {

// Looked up on every named widget; the ones its class lacks are left out.
const char* const PROPERTIES[] = {"visible",
                                  "enabled",
                                  "windowTitle",
                                  "title",
                                  "text",
                                  "toolTip",
                                  "styleSheet",
                                  "font",
                                  "checkable",
                                  "checked",
                                  "autoExclusive",
                                  "flat",
                                  "minimum",
                                  "maximum",
                                  "value",
                                  "singleStep",
                                  "pageStep",
                                  "orientation",
                                  "invertedAppearance",
                                  "tickPosition",
                                  "tickInterval",
                                  "prefix",
                                  "suffix",
                                  "alignment",
                                  "wordWrap",
                                  "digitCount",
                                  "segmentStyle",
                                  "mode",
                                  "smallDecimalPoint",
                                  "frameShape",
                                  "frameShadow",
                                  "lineWidth",
                                  "midLineWidth",
                                  "format",
                                  "textVisible",
                                  "minimumSize",
                                  "maximumSize",
                                  "sizePolicy",
                                  "focusPolicy",
                                  "buttonSymbols",
                                  "keyboardTracking",
                                  "readOnly"};

QString Quoted(QString text)
{
    text.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
    text.replace(QLatin1Char('\n'), QLatin1String("\\n"));
    text.replace(QLatin1Char('"'), QLatin1String("\\\""));
    return QLatin1Char('"') + text + QLatin1Char('"');
}

QString Rect(const QRect& r)
{
    return QStringLiteral("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
}

QString Size(const QSize& s)
{
    return QStringLiteral("%1x%2").arg(s.width()).arg(s.height());
}

// One value in a form that does not depend on how a Qt version names or numbers it.
QString Value(const QMetaProperty& property, const QVariant& value)
{
    if (property.isEnumType()) {
        const QMetaEnum meta = property.enumerator();
        return meta.isFlag() ? QString::fromLatin1(meta.valueToKeys(value.toInt()))
                             : QString::fromLatin1(meta.valueToKey(value.toInt()));
    }
    switch (value.userType()) {
    case QMetaType::QString:
        return Quoted(value.toString());
    case QMetaType::Bool:
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QMetaType::QRect:
        return Rect(value.toRect());
    case QMetaType::QSize:
        return Size(value.toSize());
    case QMetaType::QFont: {
        // Bold and italic rather than the weight number, whose scale differs between Qt 5 and 6.
        const QFont font = value.value<QFont>();
        return QStringLiteral("%1 %2pt%3%4")
            .arg(Quoted(font.family()))
            .arg(font.pointSizeF())
            .arg(font.bold() ? QStringLiteral(" bold") : QString())
            .arg(font.italic() ? QStringLiteral(" italic") : QString());
    }
    case QMetaType::QSizePolicy: {
        const QSizePolicy policy = value.value<QSizePolicy>();
        const QMetaEnum meta = QMetaEnum::fromType<QSizePolicy::Policy>();
        return QStringLiteral("%1/%2 stretch %3/%4")
            .arg(QString::fromLatin1(meta.valueToKey(policy.horizontalPolicy())),
                 QString::fromLatin1(meta.valueToKey(policy.verticalPolicy())))
            .arg(policy.horizontalStretch())
            .arg(policy.verticalStretch());
    }
    default:
        return value.toString();
    }
}

// The widget's named ancestors up to the window, then its own name.
QString Path(const QWidget* widget, const QWidget* window)
{
    QStringList names;
    for (const QWidget* w = widget; w && w != window; w = w->parentWidget()) {
        if (!w->objectName().isEmpty()) {
            names.prepend(w->objectName());
        }
    }
    return names.join(QLatin1Char('/'));
}

// Where the form put the widget: its cell in the (possibly nested) layout of its parent.
QString Cell(const QLayout* layout, const QWidget* widget)
{
    if (!layout) {
        return QString();
    }
    const int index = layout->indexOf(const_cast<QWidget*>(widget));
    if (index >= 0) {
        if (const auto* grid = qobject_cast<const QGridLayout*>(layout)) {
            int row = 0;
            int column = 0;
            int rowSpan = 0;
            int columnSpan = 0;
            grid->getItemPosition(index, &row, &column, &rowSpan, &columnSpan);
            return QStringLiteral("%1 row %2 column %3 span %4x%5")
                .arg(layout->objectName())
                .arg(row)
                .arg(column)
                .arg(rowSpan)
                .arg(columnSpan);
        }
        return QStringLiteral("%1 item %2").arg(layout->objectName()).arg(index);
    }
    for (int i = 0; i < layout->count(); ++i) {
        const QString inner = Cell(layout->itemAt(i)->layout(), widget);
        if (!inner.isEmpty()) {
            return inner;
        }
    }
    return QString();
}

void DescribeWidgets(const QWidget* window, QStringList& lines)
{
    // Qt's own inner widgets (a spin box's line edit, a status bar's grip) are unnamed or named
    // "qt_..."; they are the toolkit's business, not the window's.
    for (const QWidget* widget : window->findChildren<QWidget*>()) {
        const QString name = widget->objectName();
        if (name.isEmpty() || name.startsWith(QLatin1String("qt_"))) {
            continue;
        }
        const QMetaObject* meta = widget->metaObject();
        lines << QStringLiteral("widget %1 %2").arg(Path(widget, window), meta->className());
        const QWidget* parent = widget->parentWidget();
        const QString cell = Cell(parent ? parent->layout() : nullptr, widget);
        lines << QStringLiteral("  cell %1").arg(cell.isEmpty() ? QStringLiteral("(none)") : cell);
        // Pixel positions inside the panels are left out: Qt 6 measures a line of text one
        // pixel shorter than Qt 5, and the layouts share that out. Every widget must still fit
        // whole inside its parent, with room to be seen.
        const bool fits = !widget->geometry().isEmpty() &&
                          (!parent || parent->rect().contains(widget->geometry()));
        lines << QStringLiteral("  fits inside its parent %1")
                     .arg(fits ? QStringLiteral("yes") : QStringLiteral("no"));
        for (const char* propertyName : PROPERTIES) {
            const int index = meta->indexOfProperty(propertyName);
            if (index < 0) {
                continue;
            }
            const QMetaProperty property = meta->property(index);
            lines << QStringLiteral("  %1 %2").arg(QLatin1String(propertyName),
                                                   Value(property, property.read(widget)));
        }
    }
}

QString IconDescription(const QIcon& icon)
{
    QStringList sizes;
    for (const QSize& size : icon.availableSizes()) {
        sizes << Size(size);
    }
    const QImage image =
        icon.pixmap(QSize(32, 32)).toImage().convertToFormat(QImage::Format_ARGB32);
    QCryptographicHash hash(QCryptographicHash::Sha1);
    for (int y = 0; y < image.height(); ++y) {
        hash.addData(QByteArray::fromRawData(reinterpret_cast<const char*>(image.constScanLine(y)),
                                             image.width() * 4));
    }
    return QStringLiteral("icon sizes %1 image %2 sha1 %3")
        .arg(sizes.join(QLatin1Char(' ')), Size(image.size()),
             QString::fromLatin1(hash.result().toHex()));
}

QString Hex(const Report& report)
{
    return QString::fromLatin1(Bytes(report, int(report.size())).toHex(' '));
}

QString ReferencePath()
{
    return QStringLiteral(LX40_SOURCE_DIR "/tests/e2e/data/window-reference.txt");
}

} // namespace

class TestE2eWindowReference : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<CWindowRig> rig;
    QStringList lines;

    void Wire(const QString& what)
    {
        lines << QStringLiteral("wire %1").arg(what);
        for (const Report& report : rig->Wire()) {
            lines << QStringLiteral("  ") + Hex(report);
        }
        rig->ClearWire();
    }

    void Click(const char* name)
    {
        QWidget* widget = rig->Get<QWidget>(name);
        QVERIFY2(widget, name);
        // On the indicator at the left end, whatever width the layout gave the button.
        QTest::mouseClick(widget, Qt::LeftButton, Qt::NoModifier,
                          QPoint(qMin(8, widget->width() / 2), widget->height() / 2));
    }

    void Key(const char* name, Qt::Key key)
    {
        QWidget* widget = rig->Get<QWidget>(name);
        QVERIFY2(widget, name);
        QTest::keyClick(widget, key);
    }

private slots:
    void sameAsTheReference()
    {
        rig = std::make_unique<CWindowRig>();
        QVERIFY(rig->OpenWindow());
        MainWindow* window = rig->window.get();
        QVERIFY(QTest::qWaitForWindowExposed(window));

        // Placement as the rule the window follows: its frame centred on the screen's work
        // area, whatever size the platform gives that screen.
        const QRect frame = window->frameGeometry();
        const QPoint offCentre =
            frame.center() - QGuiApplication::primaryScreen()->availableGeometry().center();
        lines << QStringLiteral("style %1")
                     .arg(QString::fromLatin1(QApplication::style()->metaObject()->className()));
        lines << QStringLiteral("window %1 frame %2 frame centre off the work area's %3,%4")
                     .arg(Size(window->size()), Size(frame.size()))
                     .arg(offCentre.x())
                     .arg(offCentre.y());
        lines << QStringLiteral("window title %1").arg(Quoted(window->windowTitle()));
        lines << QStringLiteral("window style sheet %1").arg(Quoted(window->styleSheet()));
        lines << QStringLiteral("window ") + IconDescription(window->windowIcon());
        DescribeWidgets(window, lines);

        QVERIFY(rig->Plug());
        rig->ConnectTick();
        QVERIFY(rig->IsConnectedStatus());
        lines << QStringLiteral("status %1").arg(Quoted(rig->Status()));
        Wire(QStringLiteral("connect"));

        Click("radioButton_2");
        Wire(QStringLiteral("filter B"));
        Key("horizontalSliderMicCorrection", Qt::Key_Left);
        Wire(QStringLiteral("correction slider left"));
        Key("spinBox_2", Qt::Key_Up);
        Wire(QStringLiteral("threshold box up"));
        Key("horizontalSliderBarResponseTime", Qt::Key_End);
        Wire(QStringLiteral("response time fast"));
        Click("checkBoxAutoLightCorrection");
        Wire(QStringLiteral("auto light off"));
        Key("verticalSliderIllumBar", Qt::Key_PageDown);
        Wire(QStringLiteral("bar illumination page down"));
        Click("pushButtonLamptest");
        Wire(QStringLiteral("lamp test"));
        Click("pushButtonSet_USA__DUMMY");
        Wire(QStringLiteral("debug set"));

        const QString actual = lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
        if (qEnvironmentVariableIsSet("LX40_WRITE_WINDOW_REFERENCE")) {
            QFile out(ReferencePath());
            QVERIFY(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
            out.write(actual.toUtf8());
            QSKIP("reference written; review its diff");
        }

        QFile in(ReferencePath());
        QVERIFY2(in.open(QIODevice::ReadOnly), qPrintable(ReferencePath()));
        const QStringList expected =
            QString::fromUtf8(in.readAll()).split(QLatin1Char('\n'), Qt::KeepEmptyParts);
        const QStringList got = actual.split(QLatin1Char('\n'), Qt::KeepEmptyParts);
        QStringList differences;
        for (int i = 0; i < qMax(expected.size(), got.size()); ++i) {
            const QString want = expected.value(i, QStringLiteral("(end)"));
            const QString have = got.value(i, QStringLiteral("(end)"));
            if (want != have) {
                differences << QStringLiteral("line %1\n  expected: %2\n  actual:   %3")
                                   .arg(i + 1)
                                   .arg(want, have);
            }
        }
        if (!differences.isEmpty()) {
            QFile dump(QStringLiteral("window-actual.txt"));
            if (dump.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
                dump.write(actual.toUtf8());
            }
        }
        QVERIFY2(differences.isEmpty(),
                 qPrintable(QStringLiteral("%1 lines differ (whole description in "
                                           "window-actual.txt):\n%2")
                                .arg(differences.size())
                                .arg(differences.mid(0, 20).join(QLatin1Char('\n')))));
    }

    void cleanupTestCase() { rig.reset(); }
};

int main(int argc, char** argv)
{
    // With "-debug" the debug panel is laid out and its button can be pressed.
    return RunWithDebugOption<TestE2eWindowReference>(argc, argv);
}

#include "tst_e2ewindowreference.moc"
