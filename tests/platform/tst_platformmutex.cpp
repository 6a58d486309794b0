// SPDX-License-Identifier: GPL-3.0-or-later
// Named mutexes: one name per user, ERROR_ALREADY_EXISTS for every later creator in this or
// another process, and the name gone with its last handle; one place for the names whatever
// the environment, in the user's runtime directory where there is one, so that another user's
// directory in /tmp blocks nothing; a directory that is not the user's own is refused aloud.
#include "platform/Platform.h"
#include "platform/PlatformApi.h"
#include "platform/PlatformTestHooks.h"

#include <QtTest>

#include <iostream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {
const char HELPER_VARIABLE[] = "LX40_MUTEX_HELPER";
// The helper's name directory; unset: the user's one place.
const char HELPER_DIRECTORY_VARIABLE[] = "LX40_MUTEX_HELPER_DIRECTORY";
// Where the helper looks for the user's one place instead of /run/user and /tmp; unset: there.
const char HELPER_RUNTIME_BASE_VARIABLE[] = "LX40_MUTEX_HELPER_RUNTIME_BASE";
const char HELPER_FALLBACK_BASE_VARIABLE[] = "LX40_MUTEX_HELPER_FALLBACK_BASE";

// Run as a second process: create the mutex, say what happened, hold it until told to end.
int RunHelper(const QByteArray& name)
{
    TestHooks::SetNamedObjectPlaces(qgetenv(HELPER_RUNTIME_BASE_VARIABLE).toStdString(),
                                    qgetenv(HELPER_FALLBACK_BASE_VARIABLE).toStdString());
    PlatformSetNamedObjectDirectory(qgetenv(HELPER_DIRECTORY_VARIABLE).toStdString());
    HANDLE mutex = CreateMutexA(nullptr, FALSE, name.constData());
    if (!mutex)
        std::cout << "failed" << std::endl;
    else
        std::cout << (GetLastError() == ERROR_ALREADY_EXISTS ? "exists" : "created") << std::endl;
    std::string line;
    std::getline(std::cin, line);
    if (mutex)
        CloseHandle(mutex);
    return 0;
}
} // namespace

class TestPlatformMutex : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init() { startHandles = TestHooks::OpenHandleCount(); }
    void cleanup() { QCOMPARE(TestHooks::OpenHandleCount(), startHandles); }

    void sameProcessSecondCreatorSeesExisting();
    void nameGoneWithLastHandle();
    void unnamedMutexesAreIndependent();
    void namesWithAnyCharacters_data();
    void namesWithAnyCharacters();
    void otherProcessSeesName();
    void nameDirectoryIsPrivate();
    void oneDirectoryWhateverTheEnvironment_data();
    void oneDirectoryWhateverTheEnvironment();
    void runtimeDirectoryBeforeTmp_data();
    void runtimeDirectoryBeforeTmp();
    void foreignDirectoryRefusedAloud_data();
    void foreignDirectoryRefusedAloud();

private:
    QString StartHelper(QProcess& helper, const QByteArray& name);
    static QString StartHelper(QProcess& helper, const QByteArray& name,
                               QProcessEnvironment environment);
    // The helpers' environment; with an empty directory, names in the user's one place.
    static QProcessEnvironment HelperEnvironment(const QString& directory);
    // The same with the user's one place looked for below places instead of / (see
    // Places), names in no directory of their own.
    static QProcessEnvironment PlacesEnvironment(const QString& places);

    QTemporaryDir runtimeDir;
    int startHandles = 0;
};

void TestPlatformMutex::initTestCase()
{
    // A name directory of the test's own, so that runs do not meet each other's names.
    QVERIFY(runtimeDir.isValid());
    PlatformSetNamedObjectDirectory((runtimeDir.path() + "/lx40-config-mutex").toStdString());
}

QProcessEnvironment TestPlatformMutex::HelperEnvironment(const QString& directory)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(HELPER_DIRECTORY_VARIABLE);
    if (!directory.isEmpty())
        environment.insert(HELPER_DIRECTORY_VARIABLE, directory);
    return environment;
}

QProcessEnvironment TestPlatformMutex::PlacesEnvironment(const QString& places)
{
    QProcessEnvironment environment = HelperEnvironment(QString());
    environment.insert(HELPER_RUNTIME_BASE_VARIABLE, places + "/run/user");
    environment.insert(HELPER_FALLBACK_BASE_VARIABLE, places + "/tmp");
    return environment;
}

QString TestPlatformMutex::StartHelper(QProcess& helper, const QByteArray& name)
{
    return StartHelper(helper, name, HelperEnvironment(runtimeDir.path() + "/lx40-config-mutex"));
}

QString TestPlatformMutex::StartHelper(QProcess& helper, const QByteArray& name,
                                       QProcessEnvironment environment)
{
    environment.insert(HELPER_VARIABLE, QString::fromLocal8Bit(name));
    helper.setProcessEnvironment(environment);
    helper.start(QCoreApplication::applicationFilePath(), QStringList());
    if (!helper.waitForStarted(10000) || !helper.waitForReadyRead(10000))
        return QString();
    return QString::fromLocal8Bit(helper.readLine()).trimmed();
}

void TestPlatformMutex::sameProcessSecondCreatorSeesExisting()
{
    HANDLE first = CreateMutexA(nullptr, FALSE, "claimdevice_1a2b");
    QVERIFY(first != nullptr);
    QCOMPARE(GetLastError(), ERROR_SUCCESS);
    HANDLE second = CreateMutexA(nullptr, FALSE, "claimdevice_1a2b");
    QVERIFY(second != nullptr);
    QVERIFY(second != first);
    QCOMPARE(GetLastError(), ERROR_ALREADY_EXISTS);
    // Names are case-sensitive.
    HANDLE other = CreateMutexA(nullptr, FALSE, "ClaimDevice_1a2b");
    QCOMPARE(GetLastError(), ERROR_SUCCESS);
    CloseHandle(other);
    CloseHandle(second);
    CloseHandle(first);
}

void TestPlatformMutex::nameGoneWithLastHandle()
{
    HANDLE first = CreateMutexA(nullptr, FALSE, "claimdevice_0");
    HANDLE second = CreateMutexA(nullptr, FALSE, "claimdevice_0");
    QVERIFY(CloseHandle(first));
    // One handle is left: the name still exists.
    HANDLE third = CreateMutexA(nullptr, FALSE, "claimdevice_0");
    QCOMPARE(GetLastError(), ERROR_ALREADY_EXISTS);
    CloseHandle(third);
    CloseHandle(second);
    HANDLE fresh = CreateMutexA(nullptr, FALSE, "claimdevice_0");
    QVERIFY(fresh != nullptr);
    QCOMPARE(GetLastError(), ERROR_SUCCESS);
    CloseHandle(fresh);
}

void TestPlatformMutex::unnamedMutexesAreIndependent()
{
    HANDLE a = CreateMutexA(nullptr, FALSE, nullptr);
    HANDLE b = CreateMutexA(nullptr, FALSE, nullptr);
    QVERIFY(a && b && a != b);
    QCOMPARE(GetLastError(), ERROR_SUCCESS);
    CloseHandle(a);
    CloseHandle(b);
}

void TestPlatformMutex::namesWithAnyCharacters_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::newRow("path-like") << QByteArray("../../etc/passwd");
    QTest::newRow("namespace prefix") << QByteArray("Local\\claimdevice_1");
    QTest::newRow("dots only") << QByteArray("..");
    QTest::newRow("spaces and percent") << QByteArray("a b%20c");
}

void TestPlatformMutex::namesWithAnyCharacters()
{
    QFETCH(QByteArray, name);
    HANDLE first = CreateMutexA(nullptr, FALSE, name.constData());
    QVERIFY(first != nullptr);
    QCOMPARE(GetLastError(), ERROR_SUCCESS);
    HANDLE second = CreateMutexA(nullptr, FALSE, name.constData());
    QCOMPARE(GetLastError(), ERROR_ALREADY_EXISTS);
    CloseHandle(second);
    CloseHandle(first);
    // Every name stays inside the private directory.
    const QDir dir(runtimeDir.path());
    QCOMPARE(dir.entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList()
                                                                         << "lx40-config-mutex");
}

void TestPlatformMutex::otherProcessSeesName()
{
    const QByteArray name("claimdevice_beef");
    QProcess holder;
    QCOMPARE(StartHelper(holder, name), QString("created"));

    // Held by the other process: this one sees the name.
    HANDLE mine = CreateMutexA(nullptr, FALSE, name.constData());
    QVERIFY(mine != nullptr);
    QCOMPARE(GetLastError(), ERROR_ALREADY_EXISTS);

    // While this process holds a handle, the name outlives the first holder.
    holder.write("end\n");
    QVERIFY(holder.waitForFinished(10000));
    QProcess second;
    QCOMPARE(StartHelper(second, name), QString("exists"));
    second.write("end\n");
    QVERIFY(second.waitForFinished(10000));

    // Gone with the last handle anywhere.
    CloseHandle(mine);
    QProcess third;
    QCOMPARE(StartHelper(third, name), QString("created"));
    third.write("end\n");
    QVERIFY(third.waitForFinished(10000));
}

void TestPlatformMutex::nameDirectoryIsPrivate()
{
    HANDLE mutex = CreateMutexA(nullptr, FALSE, "claimdevice_1");
    QVERIFY(mutex != nullptr);
    struct stat info = {};
    const QByteArray directory = (runtimeDir.path() + "/lx40-config-mutex").toLocal8Bit();
    QCOMPARE(stat(directory.constData(), &info), 0);
    QCOMPARE(int(info.st_mode & 0777), 0700);
    QCOMPARE(info.st_uid, getuid());
    CloseHandle(mutex);

    // A directory that others may enter is not used.
    QVERIFY(chmod(directory.constData(), 0755) == 0);
    QVERIFY(CreateMutexA(nullptr, FALSE, "claimdevice_2") == nullptr);
    QCOMPARE(GetLastError(), ERROR_ACCESS_DENIED);
    QVERIFY(chmod(directory.constData(), 0700) == 0);
}

namespace {
// A stand-in for / with run/user and tmp: the user's runtime directory made as a login
// manager makes it (owned by the user, 0700) when asked; empty on failure.
QString MakePlaces(QTemporaryDir& root, const QString& runtimeDirectory)
{
    const QString runUser = root.path() + "/run/user";
    const QString own = runUser + "/" + QString::number(getuid());
    if (!QDir().mkpath(runUser) || !QDir().mkpath(root.path() + "/tmp"))
        return QString();
    if (runtimeDirectory == "private" || runtimeDirectory == "open") {
        if (mkdir(own.toLocal8Bit().constData(), 0700) != 0)
            return QString();
        if (runtimeDirectory == "open" && chmod(own.toLocal8Bit().constData(), 0755) != 0)
            return QString();
    }
    return root.path();
}

// What another user can leave in /tmp before the victim's first claim: a directory of theirs
// under the victim's name (needs root to make here), else a link; the complaint it gets.
QString SquatTmp(const QString& places)
{
    const QByteArray path =
        (places + "/tmp/lx40-config-mutex-" + QString::number(getuid())).toLocal8Bit();
    if (getuid() == 0) {
        if (mkdir(path.constData(), 0700) != 0 || chown(path.constData(), 54321, 54321) != 0)
            return QString();
        return "is owned by uid 54321";
    }
    const QByteArray target = (places + "/elsewhere").toLocal8Bit();
    if (mkdir(target.constData(), 0700) != 0 || symlink(target.constData(), path.constData()) != 0)
        return QString();
    return "is a symbolic link";
}
} // namespace

void TestPlatformMutex::oneDirectoryWhateverTheEnvironment_data()
{
    QTest::addColumn<QString>("runtimeDirectory");
    QTest::addColumn<QString>("place"); // below the stand-in for /
    QTest::newRow("in the user's runtime directory")
        << "private"
        << "/run/user/" + QString::number(getuid()) + "/lx40-config-mutex";
    QTest::newRow("in /tmp where there is none")
        << "none"
        << "/tmp/lx40-config-mutex-" + QString::number(getuid());
}

// Regression: the place followed XDG_RUNTIME_DIR, so processes of one user with different
// environments missed each other's names, and a stale one made every name fail.
void TestPlatformMutex::oneDirectoryWhateverTheEnvironment()
{
    QFETCH(QString, runtimeDirectory);
    QFETCH(QString, place);
    QTemporaryDir root;
    const QString places = MakePlaces(root, runtimeDirectory);
    QVERIFY(!places.isEmpty());
    const QByteArray name = "claimdevice_1a2b";
    QProcessEnvironment without = PlacesEnvironment(places);
    without.remove("XDG_RUNTIME_DIR");
    QProcessEnvironment stale = PlacesEnvironment(places);
    stale.insert("XDG_RUNTIME_DIR", runtimeDir.path() + "/gone-since-logout");
    QProcessEnvironment own = PlacesEnvironment(places);
    own.insert("XDG_RUNTIME_DIR", runtimeDir.path());

    QProcess first;
    QCOMPARE(StartHelper(first, name, stale), QString("created"));
    QProcess second;
    QCOMPARE(StartHelper(second, name, without), QString("exists"));
    QProcess third;
    QCOMPARE(StartHelper(third, name, own), QString("exists"));
    QVERIFY(QFileInfo(places + place).isDir());
    for (QProcess* helper : {&first, &second, &third}) {
        helper->write("end\n");
        QVERIFY(helper->waitForFinished(10000));
    }
}

void TestPlatformMutex::runtimeDirectoryBeforeTmp_data()
{
    QTest::addColumn<QString>("runtimeDirectory");
    QTest::addColumn<bool>("squatted"); // another user's in /tmp before the first claim
    QTest::addColumn<QString>("result");
    QTest::newRow("runtime directory: another user's in /tmp blocks nothing")
        << "private" << true << "created";
    QTest::newRow("no runtime directory: /tmp as before, refused aloud")
        << "none" << true << "failed";
    QTest::newRow("a runtime directory others may enter is not the user's own")
        << "open" << false << "created";
}

// Regression: the names lived in /tmp, where another user could make the directory first: every
// claim then failed (displays "in use by another lx40ctl"), and only root could mend it.
void TestPlatformMutex::runtimeDirectoryBeforeTmp()
{
    QFETCH(QString, runtimeDirectory);
    QFETCH(bool, squatted);
    QFETCH(QString, result);
    QTemporaryDir root;
    const QString places = MakePlaces(root, runtimeDirectory);
    QVERIFY(!places.isEmpty());
    const QString squat = squatted ? SquatTmp(places) : QString();
    QVERIFY(!squatted || !squat.isEmpty());

    QProcess helper;
    helper.setProcessChannelMode(QProcess::SeparateChannels);
    QCOMPARE(StartHelper(helper, "claimdevice_1", PlacesEnvironment(places)), result);
    helper.write("end\n");
    QVERIFY(helper.waitForFinished(10000));
    const QString errors = QString::fromLocal8Bit(helper.readAllStandardError());
    const QString uid = QString::number(getuid());
    if (result == "failed") {
        QVERIFY2(errors.contains(places + "/tmp/lx40-config-mutex-" + uid + " " + squat),
                 qPrintable(errors));
    } else {
        QVERIFY2(errors.isEmpty(), qPrintable(errors));
        const QString used = runtimeDirectory == "private"
                                 ? places + "/run/user/" + uid + "/lx40-config-mutex"
                                 : places + "/tmp/lx40-config-mutex-" + uid;
        QVERIFY(QFileInfo(used).isDir());
    }
}

void TestPlatformMutex::foreignDirectoryRefusedAloud_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("complaint");
    QTest::newRow("owned by another user") << "foreign"
                                           << "is owned by uid 54321";
    QTest::newRow("open to other users") << "open"
                                         << "is open to other users (mode 0755)";
    QTest::newRow("a link to a private directory") << "link"
                                                   << "is a symbolic link";
    QTest::newRow("a file") << "file"
                            << "is not a directory";
}

// Regression: such a directory made every name fail silently, so every device looked claimed.
void TestPlatformMutex::foreignDirectoryRefusedAloud()
{
    QFETCH(QString, kind);
    QFETCH(QString, complaint);
    if (kind == "foreign" && getuid() != 0)
        QSKIP("giving a directory to another user needs root");

    QTemporaryDir parent;
    QVERIFY(parent.isValid());
    const QString directory = parent.path() + "/names";
    const QByteArray path = directory.toLocal8Bit();
    const QByteArray target = (parent.path() + "/elsewhere").toLocal8Bit();
    if (kind == "file") {
        QFile file(directory);
        QVERIFY(file.open(QIODevice::WriteOnly));
    } else if (kind == "link") {
        QCOMPARE(mkdir(target.constData(), 0700), 0);
        QCOMPARE(symlink(target.constData(), path.constData()), 0);
    } else {
        QCOMPARE(mkdir(path.constData(), 0700), 0);
        if (kind == "foreign")
            QCOMPARE(chown(path.constData(), 54321, 54321), 0);
        else
            QCOMPARE(chmod(path.constData(), 0755), 0);
    }

    QProcess helper;
    QCOMPARE(StartHelper(helper, "claimdevice_1", HelperEnvironment(directory)), QString("failed"));
    helper.write("end\n");
    QVERIFY(helper.waitForFinished(10000));
    const QString errors = QString::fromLocal8Bit(helper.readAllStandardError());
    QVERIFY2(errors.contains(directory + " " + complaint), qPrintable(errors));
    QCOMPARE(errors.count("lx40: named mutexes are not available"), 1);
    // Nothing was made in or through it.
    QVERIFY(QDir(kind == "link" ? QString::fromLocal8Bit(target) : directory)
                .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden)
                .isEmpty());
}

int main(int argc, char** argv)
{
    const QByteArray helperName = qgetenv(HELPER_VARIABLE);
    if (!helperName.isEmpty())
        return RunHelper(helperName);
    QCoreApplication app(argc, argv);
    TestPlatformMutex test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_platformmutex.moc"
