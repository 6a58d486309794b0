// Named mutexes: one name per user, ERROR_ALREADY_EXISTS for every later creator in this or
// another process, and the name gone with its last handle.
#include "platform/Platform.h"
#include "platform/PlatformApi.h"

#include <QtTest>

#include <iostream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {
const char HELPER_VARIABLE[] = "LX40_MUTEX_HELPER";

// Run as a second process: create the mutex, say what happened, hold it until told to end.
int RunHelper(const QByteArray& name)
{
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

private:
    QString StartHelper(QProcess& helper, const QByteArray& name);

    QTemporaryDir runtimeDir;
    int startHandles = 0;
};

void TestPlatformMutex::initTestCase()
{
    // A runtime directory of the test's own, so that runs do not meet each other's names.
    QVERIFY(runtimeDir.isValid());
    qputenv("XDG_RUNTIME_DIR", runtimeDir.path().toLocal8Bit());
}

QString TestPlatformMutex::StartHelper(QProcess& helper, const QByteArray& name)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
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
