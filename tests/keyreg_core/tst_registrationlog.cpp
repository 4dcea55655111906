// The registration log's file: where it lives, how a line is written (quoting, the time with its
// offset, the header commands as sent), the header row written once, and a folder that cannot
// be made leaving nothing behind.

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>

#include <sys/stat.h>

#include "RegistrationLog.h"

class TestRegistrationLog : public QObject {
    Q_OBJECT

private slots:
    void location_data();
    void location();
    void line();
    void headerRowOnceAndFolderPrivate();
    void unwritableFolderFails();
};

void TestRegistrationLog::location_data()
{
    QTest::addColumn<QByteArray>("state");
    QTest::addColumn<QString>("expected");
    const QString home = QDir::homePath();
    QTest::newRow("set") << QByteArray("/var/tmp/st") << "/var/tmp/st/keyreg/registrations.csv";
    QTest::newRow("unset") << QByteArray() << home + "/.local/state/keyreg/registrations.csv";
    QTest::newRow("relative is ignored")
        << QByteArray("st") << home + "/.local/state/keyreg/registrations.csv";
}

void TestRegistrationLog::location()
{
    QFETCH(QByteArray, state);
    QFETCH(QString, expected);
    if (state.isNull())
        qunsetenv("XDG_STATE_HOME");
    else
        qputenv("XDG_STATE_HOME", state);
    QCOMPARE(reglog::logFilePath(), expected);
}

void TestRegistrationLog::line()
{
    reglog::Entry e;
    e.time = QDateTime(QDate(2026, 12, 19), QTime(1, 2, 3), QTimeZone(3600)).toLocalTime();
    e.port = QStringLiteral("COM3");
    e.device = QStringLiteral("/dev/ttyACM0");
    e.header = {QByteArray("MK:0075"), QByteArray("ID:0C00")};
    e.tablePath = QStringLiteral("/data/表 \"a\", b.Csv");
    e.tableHash = reglog::shortHash("abc");
    e.outcome = QStringLiteral("failed at key 35");
    e.durationMs = 36012;
    const QByteArray line = reglog::formatLine(e);
    QVERIFY(line.endsWith('\n'));
    QCOMPARE(line.count('\n'), 1);
    const QByteArray time = line.left(line.indexOf(','));
    // Local time with its offset, the same instant.
    QCOMPARE(QDateTime::fromString(QString::fromLatin1(time), Qt::ISODate).toUTC(), e.time.toUTC());
    QVERIFY(time.endsWith('Z') || time.contains('+') || time.lastIndexOf('-') > 10);
    QCOMPARE(
        line.mid(time.size()),
        QByteArray(",COM3,/dev/ttyACM0,MK:0075 ID:0C00,\"/data/\xE8\xA1\xA8 \"\"a\"\", b.Csv\",ba7816bf8f01,"
                   "failed at key 35,36012\n"));
}

void TestRegistrationLog::headerRowOnceAndFolderPrivate()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("state/keyreg/registrations.csv"));
    QVERIFY(reglog::append(path, "a\n"));
    QVERIFY(reglog::append(path, "b\n"));
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), reglog::headerRow() + "a\nb\n");
    struct stat st {};
    QCOMPARE(::stat(QFile::encodeName(dir.filePath(QStringLiteral("state/keyreg"))).constData(), &st), 0);
    QCOMPARE(st.st_mode & 0777, 0700u);
    QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("state/keyreg/.registrations.csv.new"))));
}

void TestRegistrationLog::unwritableFolderFails()
{
    QTemporaryDir dir;
    QFile blocker(dir.filePath(QStringLiteral("state")));  // a file where the folder should be
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    QString error;
    QVERIFY(!reglog::append(dir.filePath(QStringLiteral("state/keyreg/registrations.csv")), "a\n", &error));
    QVERIFY(!error.isEmpty());
}

QTEST_MAIN(TestRegistrationLog)
#include "tst_registrationlog.moc"
