// Port names: the built-in COM table, the device prefix, and the port-link folder that takes
// precedence (as the demo and the tests use it, with a pseudo-terminal behind COM3).

#include "PortNames.h"
#include "Pty.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using platform::resolvePortDevice;

class TstPortNames : public QObject {
    Q_OBJECT
private:
    QTemporaryDir m_dir;
    modulesim::Pty m_pty;
    QString m_links;

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        QVERIFY(m_pty.ok());
        m_links = m_dir.filePath("ports");
        qputenv("KEYREG_PORT_DIR", m_links.toLocal8Bit());
        QVERIFY(m_pty.linkAs(m_links.toStdString(), "COM3"));
        QVERIFY(QFile::link(m_dir.filePath("gone"), m_links + "/COM7"));  // dangling
        QVERIFY(QFile::link(m_pty.slavePath().c_str(), m_links + "/COM100"));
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
        QTest::newRow("prefix twice") << "\\\\.\\\\\\.\\COM12"
                                      << "";
        QTest::newRow("linked COM3") << "COM3" << pty;
        QTest::newRow("linked COM3, prefixed") << "\\\\.\\COM3" << pty;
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
        qputenv("HOME", home);
        qputenv("KEYREG_PORT_DIR", saved);
        QCOMPARE(dir, std::string("/home/someone/.config/keyreg/ports"));
        QCOMPARE(com3, std::string("/dev/ttyS2"));  // our link folder is out of the picture
        QCOMPARE(platform::portLinkDir(), m_links.toStdString());
    }
};

QTEST_GUILESS_MAIN(TstPortNames)
#include "tst_portnames.moc"
