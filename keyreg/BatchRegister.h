#pragma once
// Registration from the command line, without a window or a display:
//   keyreg --register TABLE.Csv [--port NAME] [--each]
// Reads the link settings as the window does (the port from --port when given; nothing is
// written back), reads the key-code file, opens the port (waiting for it to appear when it is
// not there), waits for the module's announcement, registers with the same procedure as the
// window, logs the run and prints one line per module. With --each it then waits for the next
// announcement (a new module on the same line, or a port that went and came back) until
// SIGINT, SIGTERM or SIGHUP; the first one ends after the module in hand, a second one stops
// the run at once. Closing sends the closing handshake. Exit code: 0 when every registration
// succeeded (and, without --each, one did) and went into the registration log, 1 otherwise
// (also for a file that is no key-code table: nothing is sent then), 2 for a wrong command
// line or a port name that stands for no port. A closed standard output stops nothing.
// The link's front end without a window: what the window would show goes to the printed lines.

#include <QObject>
#include <QString>
#include <cstdio>
#include <memory>

#include "D_ComEvents.h"

class TComWatch;

class TBatchRegister : public QObject, public TComEvents {
public:
    struct Options {
        QString table;
        QString port;  // empty: the settings file's
        bool each = false;
        bool stationChild = false;  // one port of a station: lines tagged (StationReport.h), no summary
    };
    // out receives one line per module and the summary; err what the program is waiting for and
    // what went wrong.
    TBatchRegister(Options options, FILE* out, FILE* err);
    ~TBatchRegister() override;

    // Runs until done (in the application's event loop) and returns the exit code. Needs a
    // QCoreApplication.
    int exec();
    // SIGINT, SIGTERM, SIGHUP: the first ends after the module in hand, a second one stops the
    // run now.
    void requestStop();

    // the link's events
    void SetStatusText(int panel, const QString& text) override;
    void AddMonitorLine(const QString&) override {}
    void ReplyLine(const QByteArray& line) override;
    void PortCannotOpen(const QString&, const platform::SerialError&) override {}
    void PortClosed(const QString& portName) override;
    bool RegistrationRunning() const override { return m_running; }
    void PortReopened() override { portOpened(); }
    void PortWaiting(const QString& portName, const QString& reason) override;

    int registered() const { return m_registered; }
    int failed() const { return m_failed; }

private:
    int prepare();  // 0 to go on, else the exit code
    void tryFirstOpen();
    void portOpened();
    void runOne();
    void finish();
    void print(FILE* to, const QString& text);
    QString portLabel() const;

    Options m_options;
    FILE* m_out;
    FILE* m_err;
    QByteArray m_tableBytes;
    QString m_tablePath;
    QString m_tableHash;
    QString m_openLabel;  // "COM3 /dev/pts/4" of the port last opened
    struct Table;
    std::unique_ptr<Table> m_table;
    TComWatch* m_comWatch = nullptr;

    bool m_ready = false;      // the module is in registration mode (announced, no "Quit" since)
    bool m_announced = false;  // an announcement came in since the last run ended
    bool m_runQueued = false;
    bool m_running = false;
    bool m_stopAfterModule = false;
    bool m_stopNow = false;
    bool m_finishing = false;
    bool m_logFailed = false;
    int m_registered = 0;
    int m_failed = 0;
    int m_exitCode = 1;
};

// The program entry for --register: makes its own QCoreApplication (no display) and returns the
// exit code.
int BatchRegisterMain(int argc, char** argv, const TBatchRegister::Options& options);
