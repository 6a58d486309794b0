// Named mutexes: one name per user, ERROR_ALREADY_EXISTS for every later creator in this or
// another process, and the name gone with its last handle; one place for the names whatever
// the environment, and a directory that is not the user's own is refused aloud.
#include "platform/Platform.h"
#include "platform/PlatformApi.h"

#include <QtTest>

#include <iostream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {
const char HELPER_VARIABLE[] = "LX40_MUTEX_HELPER";
// The helper's name directory; unset: the user's one place.
const char HELPER_DIRECTORY_VARIABLE[] = "LX40_MUTEX_HELPER_DIRECTORY";

// Run as a second process: create the mutex, say what happened, hold it until told to end.
int RunHelper(const QByteArray& name)
{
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
    void init() { startHandles = PlatformOpenHandleCount(); }
    void cleanup() { QCOMPARE(PlatformOpenHandleCount(), startHandles); }

    void sameProcessSecondCreatorSeesExisting();
    void nameGoneWithLastHandle();
    void unnamedMutexesAreIndependent();
    void namesWithAnyCharacters_data();
    void namesWithAnyCharacters();
    void otherProcessSeesName();
    void nameDirectoryIsPrivate();
    void oneDirectoryWhateverTheEnvironment();
    void foreignDirectoryRefusedAloud_data();
    void foreignDirectoryRefusedAloud();

private:
    QString StartHelper(QProcess& helper, const QByteArray& name);
    static QString StartHelper(QProcess& helper, const QByteArray& name,
                               QProcessEnvironment environment);
    // The helpers' environment; with an empty directory, names in the user's one place.
    static QProcessEnvironment HelperEnvironment(const QString& directory);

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

// Regression: the place followed XDG_RUNTIME_DIR, so processes of one user with different
// environments missed each other's names, and a stale one made every name fail.
void TestPlatformMutex::oneDirectoryWhateverTheEnvironment()
{
    // The user's one place is shared with other runs: a name of this run alone.
    const QByteArray name = "lx40-test-environments-" + QByteArray::number(getpid());
    QProcessEnvironment without = HelperEnvironment(QString());
    without.remove("XDG_RUNTIME_DIR");
    QProcessEnvironment stale = HelperEnvironment(QString());
    stale.insert("XDG_RUNTIME_DIR", runtimeDir.path() + "/gone-since-logout");
    QProcessEnvironment own = HelperEnvironment(QString());
    own.insert("XDG_RUNTIME_DIR", runtimeDir.path());

    QProcess first;
    QCOMPARE(StartHelper(first, name, stale), QString("created"));
    QProcess second;
    QCOMPARE(StartHelper(second, name, without), QString("exists"));
    QProcess third;
    QCOMPARE(StartHelper(third, name, own), QString("exists"));
    for (QProcess* helper : {&first, &second, &third}) {
        helper->write("end\n");
        QVERIFY(helper->waitForFinished(10000));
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
