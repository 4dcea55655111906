#pragma once
// A registration station: keyreg --register TABLE --each --port A --port B … (or a port pattern)
// registers every module on any of its ports at the same time. Each port is served by a process
// of its own running the one-port registration (this program again, with --port NAME and the
// hidden --station-child), so a stuck, silent, unplugged or crashing port cannot hold up or end
// another; this process, the station, starts them, reads what they print and prints it:
//   standard output: each module's line as the port's process gives it, whole lines only, and
//     at the end one summary line per port and one over all ports;
//   standard error: each port's waiting reasons and messages, whole lines, each naming its port.
// A port's process that ends by a signal or an unexpected status is started again (after 1 s,
// longer while it keeps ending before it has begun); a module it had in hand counts as failed.
// SIGINT, SIGTERM, SIGHUP: the first is passed to every port (each ends after its module in
// hand), a second one too (each stops at once); 5 s after the second, what is left is killed.
// Exit status: 2 for a port name that stands for no port (nothing is started) and the status
// of a port's process that refused the table or its port before serving; else 0 when every
// port's process ended with 0 and no module failed, 1 otherwise.

#include <QObject>
#include <QString>
#include <QStringList>
#include <memory>
#include <vector>

class QTimer;

namespace station {
class PortPatternWatch;
}

class TPortProcess;

class TStation : public QObject {
public:
    struct Options {
        QString table;
        QStringList ports;  // names and patterns, as given
        bool each = false;
        QString program = QStringLiteral("/proc/self/exe");  // what a port's process runs
    };
    // out and err are file descriptors; each line goes out in one write.
    TStation(Options options, int out, int err);
    ~TStation() override;

    // Runs until every port has ended (in the application's event loop) and returns the exit
    // code. Needs a QCoreApplication.
    int exec();
    void requestStop();

private:
    struct Port;
    Port& portNamed(const QString& name);
    void serve(const QString& name, bool fromPattern);
    void patternLost(const QString& name);
    void startProcess(Port& port);
    void outputLine(Port& port, const QByteArray& line);
    void errorLine(Port& port, const QByteArray& line);
    void processEnded(Port& port, int status);
    void refuse(int code);
    void endIfDone();
    void finish();
    void writeLine(int fd, const QByteArray& line);

    Options m_options;
    int m_out;
    int m_err;
    std::vector<std::unique_ptr<Port>> m_ports;  // in the order they were first served
    std::vector<station::PortPatternWatch*> m_patterns;
    std::vector<std::unique_ptr<TPortProcess>> m_retired;  // ended, deleted from the event loop
    QTimer* m_killBound = nullptr;
    int m_signals = 0;
    bool m_finished = false;
    bool m_crashed = false;
    int m_refusal = 0;
};

// The program entry for a station: makes its own QCoreApplication (no display) and returns the
// exit code.
int StationMain(int argc, char** argv, const TStation::Options& options);
