// The registration log's file: where it lives, how a line is written (quoting, the time with its
// offset, the header commands as sent), the header row written once, folders made private, the
// file appended to and never replaced, a torn last line kept apart from the next record, the
// reader that skips what does not parse, writers at once, and failures that leave the log as it
// was.

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>

#include <atomic>
#include <csignal>
#include <fcntl.h>
#include <map>
#include <memory>
#include <numeric>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "PortHolder.h"
#include "RegistrationLog.h"

// Runs the reglog functions on files in temporary folders and compares the exact bytes, modes and
// records that result. A slot with rows takes them from the method of the same name ending in
// _data and fetches the columns by name. kRecord and kOther are two finished lines: most tests put
// one in the log and append the other, so the old line and the new one can be told apart.
// Appending is tried from a single call, from several processes, under a file size limit, on paths
// that are not regular files, and through LogWriter while the lock is held elsewhere.
class TestRegistrationLog : public QObject {
    Q_OBJECT

private slots:
    void location_data();
    void location();
    void line();
    void headerRowOnceAndFolderPrivate();
    void unwritableFolderFails();
    void createdFoldersArePrivate();
    void appendStartsItsOwnLine_data();
    void appendStartsItsOwnLine();
    void appendKeepsTheFile();
    void readerSkipsWhatDoesNotParse_data();
    void readerSkipsWhatDoesNotParse();
    void lineBreakInAFieldStaysOnTheLine();
    void writersAtOnceLoseNothing();
    void failedAppendLeavesTheLogAsItWas();
    void notARegularFileIsRefused_data();
    void notARegularFileIsRefused();
    void writerWaitsForAHeldLock();
};

namespace {

// A file that cannot be opened gives a marker and not an empty array, so a missing log never
// compares equal to an empty one.
QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
}

// Replaces what the file held. The QFile closes on return, so a following append sees these bytes.
bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

// Follows links, as stat does. 07777 keeps the set-ID and sticky bits along with the permissions.
// The failure value has bits outside that mask, so it equals no mode a test expects.
mode_t modeOf(const QString& path)
{
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode & 07777 : mode_t(-1);
}

// Eight fields: time, port, device, header commands joined by a space, table path, short hash,
// outcome, duration in milliseconds.
const QByteArray kRecord("2026-12-19T10:00:00+09:00,COM3,/dev/ttyACM0,MK:0075 ID:0C00,/d/t.Csv,ba7816bf8f01,"
                         "success,1520\n");
// The header field is empty here, so the two commas side by side must still count as a field: the
// outcome stays at index 6.
const QByteArray kOther("2026-12-19T10:00:02+09:00,COM3,/dev/ttyACM0,,/d/u.Csv,ba7816bf8f01,"
                        "failed at key 35,900\n");

}  // namespace

void TestRegistrationLog::location_data()
{
    QTest::addColumn<QByteArray>("state");
    QTest::addColumn<QString>("expected");
    const QString home = QDir::homePath();
    QTest::newRow("set") << QByteArray("/var/tmp/st") << "/var/tmp/st/keyreg/registrations.csv";
    // A null array stands for a variable that is not set; location() looks at isNull() to choose
    // between unsetting and setting.
    QTest::newRow("unset") << QByteArray() << home + "/.local/state/keyreg/registrations.csv";
    // Expects the same path as the unset row, so the log never depends on the folder the program
    // was started in.
    QTest::newRow("relative is ignored")
        << QByteArray("st") << home + "/.local/state/keyreg/registrations.csv";
}

void TestRegistrationLog::location()
{
    QFETCH(QByteArray, state);
    QFETCH(QString, expected);
    // Changes the environment of the whole test process. Each row needs logFilePath() to read the
    // variable afresh; a value kept from the first row would fail the second.
    if (state.isNull())
        qunsetenv("XDG_STATE_HOME");
    else
        qputenv("XDG_STATE_HOME", state);
    QCOMPARE(reglog::logFilePath(), expected);
}

void TestRegistrationLog::line()
{
    reglog::Entry e;
    // 01:02:03 at a fixed offset of one hour is 00:02:03 UTC. toLocalTime() then moves it to the
    // machine's zone, so the text written differs between machines and cannot be compared with a
    // fixed string.
    e.time = QDateTime(QDate(2026, 12, 19), QTime(1, 2, 3), QTimeZone(3600)).toLocalTime();
    e.port = QStringLiteral("COM3");
    e.device = QStringLiteral("/dev/ttyACM0");
    e.header = {QByteArray("MK:0075"), QByteArray("ID:0C00")};
    // Holds a character outside ASCII, quotes and a comma. The expected field is wrapped in
    // quotes, each inner quote is doubled, and the character is written as its three UTF-8 bytes.
    e.tablePath = QStringLiteral("/data/表 \"a\", b.Csv");
    // The expected ba7816bf8f01 is the first twelve hex digits of the SHA-256 of "abc".
    e.tableHash = reglog::shortHash("abc");
    e.outcome = QStringLiteral("failed at key 35");
    e.durationMs = 36012;
    const QByteArray line = reglog::formatLine(e);
    QVERIFY(line.endsWith('\n'));
    QCOMPARE(line.count('\n'), 1);
    // The time holds no comma, so the first one in the line ends it.
    const QByteArray time = line.left(line.indexOf(','));
    // Local time with its offset, the same instant.
    QCOMPARE(QDateTime::fromString(QString::fromLatin1(time), Qt::ISODate).toUTC(), e.time.toUTC());
    // The date's own hyphens are at 4 and 7, so one beyond index 10 can only be the sign of the
    // offset: in 2026-12-18T19:02:03-05:00 it is at 19.
    QVERIFY(time.endsWith('Z') || time.contains('+') || time.lastIndexOf('-') > 10);
    // From the first comma on nothing depends on the zone, so the rest is compared byte for byte.
    QCOMPARE(
        line.mid(time.size()),
        QByteArray(",COM3,/dev/ttyACM0,MK:0075 ID:0C00,\"/data/\xE8\xA1\xA8 \"\"a\"\", b.Csv\",ba7816bf8f01,"
                   "failed at key 35,36012\n"));
}

void TestRegistrationLog::headerRowOnceAndFolderPrivate()
{
    QTemporaryDir dir;
    // Neither state nor keyreg exists yet; the first append has to make both.
    const QString path = dir.filePath(QStringLiteral("state/keyreg/registrations.csv"));
    QVERIFY(reglog::append(path, "a\n"));
    // The file has content by now, so this call must add its line without a second header row.
    QVERIFY(reglog::append(path, "b\n"));
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), reglog::headerRow() + "a\nb\n");
    struct stat st {};
    QCOMPARE(::stat(QFile::encodeName(dir.filePath(QStringLiteral("state/keyreg"))).constData(), &st), 0);
    // Only the permission bits are compared; a new folder can inherit a set-group-ID bit from its
    // parent.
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
    // A folder cannot be made below a regular file, whoever runs the test. Taking write permission
    // away would not stop root.
    QVERIFY(!reglog::append(dir.filePath(QStringLiteral("state/keyreg/registrations.csv")), "a\n", &error));
    QVERIFY(!error.isEmpty());
}

void TestRegistrationLog::createdFoldersArePrivate()
{
    QTemporaryDir dir;
    QVERIFY(QDir().mkdir(dir.filePath("shared")));
    // Set outright, since the mode mkdir gives depends on the umask.
    QVERIFY(::chmod(QFile::encodeName(dir.filePath("shared")).constData(), 0755) == 0);
    // Two levels are missing, and both must come out private, not just the one that holds the log.
    QVERIFY(reglog::append(dir.filePath("shared/state/keyreg/registrations.csv"), kRecord));
    QCOMPARE(modeOf(dir.filePath("shared")), mode_t(0755));  // not ours: left as it is
    QCOMPARE(modeOf(dir.filePath("shared/state")), mode_t(0700));
    QCOMPARE(modeOf(dir.filePath("shared/state/keyreg")), mode_t(0700));
}

// A log whose last line has no line end (torn by a power cut or a full disk, or edited by hand)
// gets the new record on a line of its own; the torn line is left for readers to skip.
void TestRegistrationLog::appendStartsItsOwnLine_data()
{
    // The bytes in the file before the append, the whole file after it, and how many records
    // readRecords() then finds, the new one included.
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QByteArray>("after");
    QTest::addColumn<int>("records");
    const QByteArray header = reglog::headerRow();
    // A file that exists but is empty gets the header row just as a new one does.
    QTest::newRow("empty file") << QByteArray() << header + kOther << 1;
    QTest::newRow("whole lines") << header + kRecord << header + kRecord + kOther << 2;
    // Forty bytes end inside the device field, at "/dev/ttyA". The added line end closes that
    // remnant, which has three fields and is not counted.
    QTest::newRow("torn record") << header + kRecord.left(40) << header + kRecord.left(40) + '\n' + kOther
                                 << 1;
    // Only the line end is lost, so adding it makes the old record whole again and both count.
    QTest::newRow("torn before its line end")
        << header + kRecord.chopped(1) << header + kRecord + kOther << 2;
    // The file is not empty, so no new header row is written; the torn one is closed and stays.
    QTest::newRow("torn header row") << QByteArray("time,port,dev") << QByteArray("time,port,dev\n") + kOther
                                     << 1;
    // The file already ends in a line feed, so nothing goes between the old line and the new one.
    QTest::newRow("Windows line ends") << header + kRecord.chopped(1) + "\r\n"
                                       << header + kRecord.chopped(1) + "\r\n" + kOther << 2;
}

void TestRegistrationLog::appendStartsItsOwnLine()
{
    QFETCH(QByteArray, before);
    QFETCH(QByteArray, after);
    QFETCH(int, records);
    QTemporaryDir dir;
    const QString path = dir.filePath("registrations.csv");
    QVERIFY(writeFile(path, before));
    QVERIFY(reglog::append(path, kOther));
    QCOMPARE(readAll(path), after);
    const QList<QStringList> read = reglog::readRecords(path);
    QCOMPARE(int(read.size()), records);
    // Index 6 is the outcome. A torn line run together with the new one would put something else
    // here or lose the record.
    QCOMPARE(read.last().at(6), QStringLiteral("failed at key 35"));
}

// The log is appended to, never replaced: a link stays a link, the file keeps its mode and its
// inode, and a reader holding it open sees the new line.
void TestRegistrationLog::appendKeepsTheFile()
{
    QTemporaryDir dir;
    const QString real = dir.filePath("real.csv");
    const QString link = dir.filePath("keyreg/registrations.csv");
    QVERIFY(QDir().mkdir(dir.filePath("keyreg")));
    QVERIFY(writeFile(real, reglog::headerRow() + kRecord));
    // Fixed here so that the mode compared at the end does not hang on the umask.
    QVERIFY(::chmod(QFile::encodeName(real).constData(), 0600) == 0);
    QVERIFY(QFile::link(real, link));
    struct stat before {};
    QVERIFY(::stat(QFile::encodeName(real).constData(), &before) == 0);
    // Opened before the append, so it stays with this inode. Had the log been swapped for a new
    // file by renaming, this reader would still show only the old bytes.
    QFile reader(real);
    QVERIFY(reader.open(QIODevice::ReadOnly));

    QVERIFY(reglog::append(link, kOther));

    QVERIFY(QFileInfo(link).isSymLink());
    QCOMPARE(readAll(real), reglog::headerRow() + kRecord + kOther);
    struct stat after {};
    QVERIFY(::stat(QFile::encodeName(real).constData(), &after) == 0);
    QCOMPARE(after.st_ino, before.st_ino);
    QCOMPARE(after.st_mode & 07777, mode_t(0600));
    QCOMPARE(reader.readAll(), reglog::headerRow() + kRecord + kOther);
    // No helper file may stay behind in the link's folder, hidden ones included.
    QCOMPARE(QDir(dir.filePath("keyreg")).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList{"registrations.csv"});

    // A dangling link names the log to create.
    const QString dangling = dir.filePath("keyreg/new.csv");
    // The target does not exist yet. The append must create made.csv with its header row and leave
    // the link in place.
    QVERIFY(QFile::link(dir.filePath("made.csv"), dangling));
    QVERIFY(reglog::append(dangling, kRecord));
    QVERIFY(QFileInfo(dangling).isSymLink());
    QCOMPARE(readAll(dir.filePath("made.csv")), reglog::headerRow() + kRecord);
}

void TestRegistrationLog::readerSkipsWhatDoesNotParse_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QStringList>("fields");  // empty: skipped
    const QStringList whole{"2026-12-19T10:00:00+09:00",
                            "COM3",
                            "/dev/ttyACM0",
                            "MK:0075 ID:0C00",
                            "/d/t.Csv",
                            "ba7816bf8f01",
                            "success",
                            "1520"};
    QTest::newRow("whole line") << kRecord << whole;
    // The carriage return goes with the line end; left in, the last field would be "1520\r" and no
    // number.
    QTest::newRow("Windows line end") << kRecord.chopped(1) + "\r\n" << whole;
    // Doubled quotes come back as one and the comma inside quotes does not split. Empty header and
    // hash fields keep their places, and a duration of 0 is valid.
    QTest::newRow("quoted fields")
        << QByteArray("2026-12-19T10:00:00Z,COM3,/dev/x,,\"/d/\"\"a\"\", b.Csv\",,success,0\n")
        << QStringList{"2026-12-19T10:00:00Z", "COM3", "/dev/x", "", "/d/\"a\", b.Csv", "", "success", "0"};
    // All eight fields are there, yet the line is refused: without its end nobody can tell 1520
    // from the start of 15200.
    QTest::newRow("no line end") << kRecord.chopped(1) << QStringList();
    QTest::newRow("torn inside a quoted field")
        << QByteArray("2026-12-19T10:00:00Z,COM3,/dev/x,,\"/d/a, b\n") << QStringList();
    QTest::newRow("seven fields") << QByteArray("2026-12-19T10:00:00Z,COM3,/dev/x,,/d,abc,success\n")
                                  << QStringList();
    QTest::newRow("nine fields") << QByteArray("2026-12-19T10:00:00Z,COM3,/dev/x,,/d,abc,success,1,2\n")
                                 << QStringList();
    // The whole field must be a number; reading up to the first odd character would accept this as
    // 1.
    QTest::newRow("duration not a number")
        << QByteArray("2026-12-19T10:00:00Z,COM3,/dev/x,,/d,abc,success,1x\n") << QStringList();
    QTest::newRow("time not a time") << QByteArray("yesterday,COM3,/dev/x,,/d,abc,success,1\n")
                                     << QStringList();
    QTest::newRow("header row") << reglog::headerRow() << QStringList();
    QTest::newRow("empty line") << QByteArray("\n") << QStringList();
}

void TestRegistrationLog::readerSkipsWhatDoesNotParse()
{
    QFETCH(QByteArray, line);
    QFETCH(QStringList, fields);
    // The line is tried alone first, then inside a file, where its neighbours must survive it.
    QCOMPARE(reglog::parseLine(line), fields);
    QTemporaryDir dir;
    const QString path = dir.filePath("registrations.csv");
    // In a log, between whole records (a line without its end can only be the last).
    const QByteArray after = line.endsWith('\n') ? kOther : QByteArray();
    QVERIFY(writeFile(path, reglog::headerRow() + kOther + line + after));
    // The leading kOther always counts. The whole line gives 1 + 1 + 1 = 3, seven fields give 1 +
    // 0 + 1 = 2, and a line without its end gives 1.
    QCOMPARE(int(reglog::readRecords(path).size()),
             1 + (fields.isEmpty() ? 0 : 1) + (after.isEmpty() ? 0 : 1));
}

void TestRegistrationLog::lineBreakInAFieldStaysOnTheLine()
{
    reglog::Entry e;
    e.time = QDateTime(QDate(2026, 12, 19), QTime(1, 2, 3), QTimeZone(3600));
    e.tablePath = QStringLiteral("/d/two\nlines\r.Csv");
    e.outcome = QStringLiteral("success");
    const QByteArray line = reglog::formatLine(e);
    QCOMPARE(line.count('\n'), 1);
    QVERIFY(!line.contains('\r'));
    // Each break turns into one space, so the record stays on one line but the path does not read
    // back exactly. value() gives an empty string when the line did not parse, which shows as a
    // mismatch.
    QCOMPARE(reglog::parseLine(line).value(4), QStringLiteral("/d/two lines .Csv"));
}

// Processes appending at once each find all their lines, whole and once.
void TestRegistrationLog::writersAtOnceLoseNothing()
{
    constexpr int kWriters = 8;
    constexpr int kLines = 150;
    QTemporaryDir dir;
    // The keyreg folder is missing, so the processes also compete to create it and to write the
    // one header row.
    const QString path = dir.filePath("keyreg/registrations.csv");
    std::vector<std::unique_ptr<QProcess>> writers;
    for (int w = 0; w < kWriters; ++w) {
        writers.push_back(std::make_unique<QProcess>());
        writers.back()->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // All are started before the first is waited for, otherwise they would append one after
        // another.
        writers.back()->start(QStringLiteral(LOGWRITER_EXE), {path, QString::number(kLines)});
    }
    for (auto& w : writers) {
        QVERIFY(w->waitForFinished(60000));
        QCOMPARE(w->exitCode(), 0);
    }
    const QByteArray bytes = readAll(path);
    QVERIFY(bytes.startsWith(reglog::headerRow()));
    // Eight writers with 150 lines each and one header row make 1201 line ends.
    QCOMPARE(int(bytes.count('\n')), 1 + kWriters * kLines);  // no line torn or run together
    std::map<QString, QList<int>> byWriter;
    for (const QStringList& r : reglog::readRecords(path)) {
        // The writers put the same number in the outcome and the duration, so a record mixed from
        // two lines gives itself away.
        QCOMPARE(r[6], QStringLiteral("failed at key %1").arg(r[7]));
        // The port field tells the writers apart.
        byWriter[r[1]] << r[7].toInt();
    }
    QCOMPARE(int(byWriter.size()), kWriters);
    QList<int> all(kLines);
    std::iota(all.begin(), all.end(), 1);
    for (const auto& [writer, numbers] : byWriter)
        QCOMPARE(numbers, all);  // each line once, in the writer's order
}

// A write that runs out of room takes back what part of the line got in.
void TestRegistrationLog::failedAppendLeavesTheLogAsItWas()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("registrations.csv");
    const QByteArray before = reglog::headerRow() + kRecord;
    QVERIFY(writeFile(path, before));

    // By default this signal ends the process when the limit is hit; ignored, the write fails with
    // an error that append() can report.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit old{};
    QVERIFY(getrlimit(RLIMIT_FSIZE, &old) == 0);
    rlimit small = old;
    // Just the soft limit is lowered, so it can be raised again without privileges. Twenty bytes
    // let in "2026-12-19T10:00:02+" and no more.
    small.rlim_cur = rlim_t(before.size() + 20);  // room for part of the line only
    QVERIFY(setrlimit(RLIMIT_FSIZE, &small) == 0);
    QString error;
    const bool appended = reglog::append(path, kOther, &error);
    // Put back before any check, because a failing QVERIFY leaves the function and later tests
    // would run under the limit.
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);

    QVERIFY(!appended);
    QVERIFY2(error.contains(path) && error.contains(QStringLiteral("File too large")), qPrintable(error));
    // The part that fitted must be gone again, or the log would end in a torn line.
    QCOMPARE(readAll(path), before);
    QVERIFY(reglog::append(path, kOther));  // and with room again
    QCOMPARE(readAll(path), before + kOther);
}

void TestRegistrationLog::notARegularFileIsRefused_data()
{
    QTest::addColumn<QString>("kind");
    // A plain open for writing would hang here until a reader came, so the append must not block.
    QTest::newRow("FIFO, nobody reading") << "fifo";
    // With a reader, opening for writing succeeds, so the refusal has to come from looking at what
    // was opened, before a byte is written.
    QTest::newRow("FIFO with a reader") << "fifo+reader";
    QTest::newRow("folder") << "folder";
}

void TestRegistrationLog::notARegularFileIsRefused()
{
    QFETCH(QString, kind);
    QTemporaryDir dir;
    const QString path = dir.filePath("registrations.csv");
    const QByteArray name = QFile::encodeName(path);
    int reader = -1;
    if (kind.startsWith(QStringLiteral("fifo"))) {
        QVERIFY(::mkfifo(name.constData(), 0600) == 0);
        // O_NONBLOCK lets the reading end open although no writer is there yet.
        if (kind.endsWith(QStringLiteral("reader")))
            reader = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    } else {
        QVERIFY(QDir().mkdir(path));
    }
    QString error;
    QVERIFY(!reglog::append(path, kRecord, &error));
    QVERIFY2(error.contains(path), qPrintable(error));
    if (reader >= 0) {
        char buffer[256];
        // Zero means the pipe is empty and no writer has it open, so append() has closed its end
        // too.
        QCOMPARE(::read(reader, buffer, sizeof buffer), ssize_t(0));  // nothing went down the pipe
        ::close(reader);
    }
}

// Another station holds the log's lock: the writer keeps the line, writes it the moment the
// lock is free, and gives back what is still waiting when it must end.
void TestRegistrationLog::writerWaitsForAHeldLock()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("registrations.csv"));
    auto holder = holdFileLock(QFile::encodeName(path).toStdString());
    QVERIFY(holder);
    // Atomic because the callback may run on another thread, and declared before the writer so
    // that the counters outlive it.
    std::atomic<int> written{0};
    std::atomic<int> failed{0};
    reglog::LogWriter writer([&](const reglog::LogWriter::Record&, const platform::Failure& failure) {
        ++(failure.failed() ? failed : written);
    });
    writer.add({path, kRecord});
    // Long enough for a writer that ignored the lock to show itself.
    QTest::qWait(300);
    QCOMPARE(written.load(), 0);
    QVERIFY(!writer.idle());
    QVERIFY(reglog::readRecords(path).isEmpty());

    holder.reset();  // the other station is done
    QTRY_COMPARE_WITH_TIMEOUT(written.load(), 1, 5000);
    // No wait in between: once the callback has counted the record, nothing may be pending.
    QVERIFY(writer.idle());
    QCOMPARE(readAll(path), reglog::headerRow() + kRecord);

    holder = holdFileLock(QFile::encodeName(path).toStdString());
    QVERIFY(holder);
    writer.add({path, kOther});
    // The lock is still held, so finish() must give up after its time and return the record
    // unchanged for the caller to keep.
    const std::vector<reglog::LogWriter::Record> left = writer.finish(100);
    QCOMPARE(int(left.size()), 1);
    QCOMPARE(left[0].line, kOther);
    QCOMPARE(left[0].path, path);
    // A record handed back counts neither as written nor as failed.
    QCOMPARE(written.load(), 1);
    QCOMPARE(failed.load(), 0);
    QCOMPARE(readAll(path), reglog::headerRow() + kRecord);
}

QTEST_MAIN(TestRegistrationLog)
#include "tst_registrationlog.moc"
