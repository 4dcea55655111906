// Whole-file replacement: what a write killed part-way leaves is taken up, a second writer at
// the same time is refused rather than mixed in, and the rights of an ordinary user hold.

#include "FileReplace.h"
#include "PortHolder.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
}

bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

std::string name(const QString& path)
{
    return QFile::encodeName(path).toStdString();
}

}  // namespace

class TstFileReplace : public QObject {
    Q_OBJECT

private slots:
    void secondWriterAtOnceIsRefused()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("t.Csv");
        QVERIFY(writeFile(path, "old"));
        const std::string temp = platform::replacementPath(name(path));
        QCOMPARE(QString::fromStdString(temp), dir.filePath(".t.Csv.new"));
        // Another writer holds the replacement while it writes it.
        const int other = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        QVERIFY(other >= 0);
        QVERIFY(::flock(other, LOCK_EX | LOCK_NB) == 0);
        std::string why;
        QVERIFY(!platform::replaceWholeFile(name(path), "mine", &why));
        QCOMPARE(why, std::string("another write of this file is under way"));
        QCOMPARE(readAll(path), QByteArray("old"));
        ::close(other);
        // Once it is gone, what it left is taken up.
        QVERIFY(platform::replaceWholeFile(name(path), "mine", &why));
        QCOMPARE(readAll(path), QByteArray("mine"));
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList({"t.Csv"}));
    }

    // Run as root, this starts itself again as the user nobody on a prepared folder; that second
    // run does the writes and checks.
    void rightsOfAnOrdinaryUser()
    {
        const QByteArray child = qgetenv("KR_TEST_REPLACE_DIR");
        if (!child.isEmpty()) {
            const QString base = QString::fromLocal8Bit(child);
            std::string why;
            // A read-only table is not replaced.
            QVERIFY(!platform::replaceWholeFile(name(base + "/ro.Csv"), "new", &why));
            QCOMPARE(why, std::string("Permission denied"));
            QCOMPARE(readAll(base + "/ro.Csv"), QByteArray("old"));
            // A read-only replacement a killed write left is removed and made anew.
            QVERIFY2(platform::replaceWholeFile(name(base + "/rw.Csv"), "new", &why), why.c_str());
            QCOMPARE(readAll(base + "/rw.Csv"), QByteArray("new"));
            QVERIFY(!QFile::exists(base + "/.rw.Csv.new"));
            return;
        }
        if (::getuid() != 0)
            QSKIP("needs root to start itself as another user");
        QTemporaryDir dir;
        const QString base = dir.path();
        QVERIFY(writeFile(base + "/ro.Csv", "old"));
        QVERIFY(writeFile(base + "/rw.Csv", "old"));
        QVERIFY(writeFile(base + "/.rw.Csv.new", QByteArray(5000, 'x')));
        const auto own = [](const QString& p, mode_t mode) {
            return ::chown(name(p).c_str(), 65534, 65534) == 0 && ::chmod(name(p).c_str(), mode) == 0;
        };
        QVERIFY(own(base, 0755));
        QVERIFY(own(base + "/ro.Csv", 0444));
        QVERIFY(own(base + "/rw.Csv", 0644));
        QVERIFY(own(base + "/.rw.Csv.new", 0400));
        const int code = runAndWait(
            asNobody({QCoreApplication::applicationFilePath().toStdString(), "rightsOfAnOrdinaryUser"}),
            {"KR_TEST_REPLACE_DIR=" + base.toStdString()});
        QCOMPARE(code, 0);
    }
};

QTEST_GUILESS_MAIN(TstFileReplace)
#include "tst_filereplace.moc"
