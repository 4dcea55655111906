#pragma once
// A keyreg program in a temporary folder: the program path (so keyreg.ini and Dat/ land
// there), a port-link folder with a pseudo-terminal linked as COM3, a state folder for the
// registration log, and the main window.

#include <QTemporaryDir>
#include <QPlainTextEdit>
#include <QTest>
#include <memory>
#include <string>

#include "D_Com.h"
#include "D_Main.h"
#include "AppError.h"
#include "Pty.h"

struct KeyregFixture {
    QTemporaryDir dir;
    std::unique_ptr<modulesim::Pty> pty;
    std::unique_ptr<TfrmMain> window;

    explicit KeyregFixture(bool linkCom3 = true)
    {
        platform::setProgramFilePathForTests(dir.filePath(QStringLiteral("keyreg")));
        qputenv("KEYREG_PORT_DIR", QFile::encodeName(portDir()));
        qputenv("XDG_STATE_HOME", QFile::encodeName(stateDir()));
        if (linkCom3) {
            pty = std::make_unique<modulesim::Pty>();
            pty->linkAs(portDir().toStdString(), "COM3");
        }
    }

    ~KeyregFixture()
    {
        SearchIdle = false;
        ClosePort();
        RecvThread.reset();
        window.reset();
        AckReceived = false;
    }

    QString portDir() const { return dir.filePath(QStringLiteral("ports")); }
    QString stateDir() const { return dir.filePath(QStringLiteral("state")); }
    QString logPath() const { return stateDir() + QStringLiteral("/keyreg/registrations.csv"); }
    QString iniPath() const { return dir.filePath(QStringLiteral("keyreg.ini")); }

    TfrmMain* createWindow()
    {
        window = std::make_unique<TfrmMain>();
        return window.get();
    }

    // Opens the port as the first activation does. A port that would not open fails the test
    // here rather than in whatever waits for the module later.
    void openPort()
    {
        SearchIdle = true;
        QTest::qVerify(OpenPort(true), "OpenPort(true)", "the fixture's port did not open", __FILE__,
                       __LINE__);
    }

    // Shows the window without its start-up work (no data file read, no port opened).
    bool showQuietly()
    {
        window->Tag = 1;
        window->show();
        return QTest::qWaitForWindowExposed(window.get());
    }

    // Bytes the program wrote to the port, as text with no conversion.
    std::string received(int timeoutMs = 300, size_t atLeast = SIZE_MAX)
    {
        const std::vector<uint8_t> bytes = pty->read(timeoutMs, atLeast);
        return std::string(bytes.begin(), bytes.end());
    }
};

inline QStringList monitorLines(TfrmMain* w)
{
    return w->MonitorLines();
}
