// Port names: the built-in COM table, the device prefix, and the port-link folder that takes
// precedence (as the demo and the tests use it, with a pseudo-terminal behind COM3); a folder
// that cannot be looked at is an error, not the absence of an entry.

#include "PortNames.h"
#include "PortHolder.h"
#include "Pty.h"
#include "SerialPort.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

using platform::resolvePortDevice;

// Resolves port names and compares the device path, or the error, that comes back. initTestCase
// builds a link folder and points KEYREG_PORT_DIR at it, and the later tests share that setting
// through the process environment. A test that changes the variable for a while therefore puts it
// back before its checks. The rights test instead runs its checks in a second process, which has
// an environment of its own.
class TstPortNames : public QObject {
    Q_OBJECT
private:
    QTemporaryDir m_dir;
    // A member, so that the pseudo-terminal stays open for the whole run; the links made in
    // initTestCase lead to its path.
    modulesim::Pty m_pty;
    QString m_links;

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        QVERIFY(m_pty.ok());
        m_links = m_dir.filePath("ports");
        qputenv("KEYREG_PORT_DIR", m_links.toLocal8Bit());
        // Nothing else here makes the folder, so linkAs has to come before the two kinds of direct
        // links below, which need it to exist.
        QVERIFY(m_pty.linkAs(m_links.toStdString(), "COM3"));
        QVERIFY(QFile::link(m_dir.filePath("gone"), m_links + "/COM7"));  // dangling
        QVERIFY(QFile::link(m_pty.slavePath().c_str(), m_links + "/COM100"));
        // Gives the leading-zero row an entry that could be found, so its empty result shows that
        // the name itself is refused.
        QVERIFY(QFile::link(m_pty.slavePath().c_str(), m_links + "/COM04"));
    }

    void table_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("device");
        const QString pty = QString::fromStdString(m_pty.slavePath());
        QTest::newRow("COM1") << "COM1"
                              << "/dev/ttyS0";
        QTest::newRow("COM2") << "COM2"
                              << "/dev/ttyS1";
        // The rows sit on the edges of the table's three ranges. COM1 to COM32 give ttyS with the
        // number less 1, COM33 to COM64 give ttyUSB less 33, and COM65 to COM99 give ttyACM less
        // 65, so COM99 becomes ttyACM34.
        QTest::newRow("COM32") << "COM32"
                               << "/dev/ttyS31";
        QTest::newRow("COM33") << "COM33"
                               << "/dev/ttyUSB0";
        QTest::newRow("COM64") << "COM64"
                               << "/dev/ttyUSB31";
        QTest::newRow("COM65") << "COM65"
                               << "/dev/ttyACM0";
        QTest::newRow("COM99") << "COM99"
                               << "/dev/ttyACM34";
        QTest::newRow("prefixed COM12") << "\\\\.\\COM12"
                                        << "/dev/ttyS11";
        // Only one prefix is taken off. What is left still begins with a prefix, and the empty
        // result means it names no port.
        QTest::newRow("prefix twice") << "\\\\.\\\\\\.\\COM12"
                                      << "";
        QTest::newRow("linked COM3") << "COM3" << pty;
        QTest::newRow("linked COM3, prefixed") << "\\\\.\\COM3" << pty;
        // A link that leads somewhere resolves to its target, as with COM3. A dangling one yields
        // the path of the entry itself, not the table's /dev/ttyS6.
        QTest::newRow("dangling link wins over table") << "COM7" << m_links + "/COM7";
        QTest::newRow("linked COM100") << "COM100" << pty;
        QTest::newRow("path") << "/dev/ttyACM0"
                              << "/dev/ttyACM0";
        QTest::newRow("by-id path") << "/dev/serial/by-id/usb-x-if00"
                                    << "/dev/serial/by-id/usb-x-if00";
        QTest::newRow("prefixed path") << "\\\\.\\/dev/ttyUSB3"
                                       << "/dev/ttyUSB3";
        QTest::newRow("relative path") << "dev/x"
                                       << "dev/x";
        QTest::newRow("COM0") << "COM0"
                              << "";
        // The name tried is COM101, since COM100 has a link. Past COM99 the table has nothing, so
        // only a link can give such a name a device.
        QTest::newRow("COM100 unlinked") << "COM101"
                                         << "";
        QTest::newRow("leading zero") << "COM03"
                                      << "";
        QTest::newRow("leading zero, even linked") << "COM04"
                                                   << "";
        // Windows takes the name without regard to case.
        QTest::newRow("lower case") << "com1"
                                    << "/dev/ttyS0";
        QTest::newRow("mixed case") << "Com33"
                                    << "/dev/ttyUSB0";
        QTest::newRow("lower case, prefixed") << "\\\\.\\com12"
                                              << "/dev/ttyS11";
        // The entry is called COM3 and file names on Linux are case-sensitive, so the lookup
        // cannot use the name as typed.
        QTest::newRow("lower case finds the COM3 link") << "com3" << pty;
        QTest::newRow("lower case finds the COM100 link") << "cOm100" << pty;
        QTest::newRow("lower case, leading zero") << "com03"
                                                  << "";
        QTest::newRow("bare COM") << "COM"
                                  << "";
        QTest::newRow("trailing letter") << "COM1a"
                                         << "";
        QTest::newRow("sign") << "COM+1"
                              << "";
        QTest::newRow("leading blank") << " COM1"
                                       << "";
        QTest::newRow("LPT1") << "LPT1"
                              << "";
        QTest::newRow("empty") << ""
                               << "";
        QTest::newRow("prefix only") << "\\\\.\\"
                                     << "";
    }
    void table()
    {
        QFETCH(QString, name);
        QFETCH(QString, device);
        QCOMPARE(QString::fromStdString(resolvePortDevice(name.toStdString())), device);
    }

    void linkFolderDefault()
    {
        const QByteArray saved = qgetenv("KEYREG_PORT_DIR");
        const QByteArray home = qgetenv("HOME");
        qunsetenv("KEYREG_PORT_DIR");
        qputenv("HOME", "/home/someone");
        const std::string dir = platform::portLinkDir();
        const std::string com3 = resolvePortDevice("COM3");
        // Both variables go back before the first QCOMPARE, because a failing one returns from the
        // function at once and would leave later tests with the wrong folder.
        qputenv("HOME", home);
        qputenv("KEYREG_PORT_DIR", saved);
        QCOMPARE(dir, std::string("/home/someone/.config/keyreg/ports"));
        QCOMPARE(com3, std::string("/dev/ttyS2"));  // our link folder is out of the picture
        // Also shows that the folder is read from the environment on each call and not remembered
        // from the first.
        QCOMPARE(platform::portLinkDir(), m_links.toStdString());
    }

    // The link folder as an ordinary user meets it. Run as root, each row starts this test again
    // as the user nobody on a folder prepared for the row; that run resolves and checks.
    void linkFolderAsAnOrdinaryUser_data()
    {
        QTest::addColumn<int>("mode");        // of the link folder, owned by nobody
        QTest::addColumn<int>("error");       // what resolving COM3 runs into
        QTest::addColumn<bool>("linkFound");  // COM3 is the link's target
        QTest::newRow("readable") << 0700 << 0 << true;
        // Search right is enough to follow an entry whose name is known; listing is not needed.
        // Mode 0600 below is the reverse: names can be listed, but looking one up fails with
        // EACCES.
        QTest::newRow("search right only") << 0100 << 0 << true;
        QTest::newRow("no rights") << 0000 << EACCES << false;
        QTest::newRow("list but no search right") << 0600 << EACCES << false;
    }
    void linkFolderAsAnOrdinaryUser()
    {
        QFETCH(int, mode);
        QFETCH(int, error);
        QFETCH(bool, linkFound);
        // Set only for the second run, so it tells the two roles of this function apart: with it
        // the function resolves and checks, without it the function prepares the folder and starts
        // that run.
        const QByteArray child = qgetenv("KR_TEST_PORT_DIR");
        if (!child.isEmpty()) {
            const std::string dir = child.toStdString();
            // initTestCase has run in this process too and pointed the variable at its own folder,
            // so it is set again here.
            qputenv("KEYREG_PORT_DIR", child);
            const platform::PortResolution r = platform::resolvePort("COM3");
            QCOMPARE(r.failure.error, error);
            if (linkFound) {
                QCOMPARE(r.device, dir + "-target");
                return;
            }
            QCOMPARE(r.device, dir + "/COM3");  // never /dev/ttyS2
            QCOMPARE(r.failure.words, "Port-link folder " + dir + ": " + std::strerror(error));
            platform::SerialError why;
            QVERIFY(!platform::SerialPort::check("COM3", &why));
            QCOMPARE(int(why.reason), int(platform::PortRefusal::LinkFolder));
            QCOMPARE(why.device, dir + "/COM3");
            // The reason goes to the user as it was found, with its errno.
            QCOMPARE(platform::portFailure(why).words, r.failure.words);
            QCOMPARE(platform::portFailure(why).error, error);
            return;
        }
        // Root is not held back by the mode bits, so the EACCES rows can only be seen as another
        // user.
        if (::getuid() != 0)
            QSKIP("needs root to start itself as another user");
        QTemporaryDir base;
        // QTemporaryDir makes its folder for the owner alone. Without this the second run could
        // not reach the link folder at all, and even the readable row would fail.
        QVERIFY(::chmod(QFile::encodeName(base.path()).constData(), 0755) == 0);
        const QString dir = base.filePath("ports");
        QVERIFY(QDir().mkdir(dir));
        // The target lies beside the link folder, not in it, so the mode under test affects only
        // the lookup of the entry.
        QVERIFY(writeNothing(dir + "-target"));
        QVERIFY(QFile::link(dir + "-target", dir + "/COM3"));
        const QByteArray d = QFile::encodeName(dir);
        QVERIFY(::chown(d.constData(), 65534, 65534) == 0 && ::chmod(d.constData(), mode_t(mode)) == 0);
        // The data tag limits the second run to the same row, such as
        // "linkFolderAsAnOrdinaryUser:no rights". It fetches the same mode, error and linkFound
        // there, and only the folder has to be passed on.
        const int code =
            runAndWait(asNobody({QCoreApplication::applicationFilePath().toStdString(),
                                 "linkFolderAsAnOrdinaryUser:" + std::string(QTest::currentDataTag())}),
                       {"KR_TEST_PORT_DIR=" + dir.toStdString()});
        // A Qt test program exits with its number of failures, so 0 means the checks in the second
        // run held.
        QCOMPARE(code, 0);
    }

    // A missing folder has no entries; a file where the folder should be is an error.
    void linkFolderThatIsNoFolder()
    {
        const QByteArray saved = qgetenv("KEYREG_PORT_DIR");
        QTemporaryDir base;
        qputenv("KEYREG_PORT_DIR", QFile::encodeName(base.filePath("missing")));
        const platform::PortResolution missing = platform::resolvePort("COM3");
        const QString file = base.filePath("file");
        QVERIFY(writeNothing(file));
        qputenv("KEYREG_PORT_DIR", QFile::encodeName(file));
        const platform::PortResolution notFolder = platform::resolvePort("COM3");
        // Both results are taken before this and compared after it, so a failed check cannot leave
        // the variable on the temporary path.
        qputenv("KEYREG_PORT_DIR", saved);

        // With no folder the table decides, and COM3 is ttyS2. With a file in its place the result
        // keeps the path of the entry, so the error is not hidden behind a table device.
        QCOMPARE(missing.device, std::string("/dev/ttyS2"));
        QCOMPARE(missing.failure.error, 0);
        QCOMPARE(notFolder.failure.error, ENOTDIR);
        QCOMPARE(notFolder.device, file.toStdString() + "/COM3");
    }

private:
    // Opening for writing is what creates the empty file; it closes when f goes out of scope.
    static bool writeNothing(const QString& path)
    {
        QFile f(path);
        return f.open(QIODevice::WriteOnly);
    }
};

QTEST_GUILESS_MAIN(TstPortNames)
#include "tst_portnames.moc"
