// Test helper: appends registration-log lines to the file named on the command line as fast as
// it can, until it is killed or has written COUNT lines; it says "writing" on its output first.
// Each line carries its number twice ("failed at key n" and duration n) and the writer's
// process id as its port, so a reader can tell a whole line from a torn one and whose it is;
// lengths vary up to a few pages, and fields carry commas and quotes so that quoting is
// exercised too.
//
//   logwriter FILE [COUNT]

#include <QCoreApplication>
#include <QDateTime>
#include <QStringList>

#include <cstdio>

#include "RegistrationLog.h"

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    const uint32_t count = args.size() == 3 ? args[2].toUInt() : 0;
    if (args.size() < 2 || args.size() > 3 || (args.size() == 3 && count == 0)) {
        std::fprintf(stderr, "usage: logwriter FILE [COUNT]\n");
        return 2;
    }
    std::puts("writing");  // the test's cue that the kills may start
    std::fflush(stdout);
    const QString port = QStringLiteral("P%1").arg(QCoreApplication::applicationPid());
    for (uint32_t n = 1; count == 0 || n <= count; ++n) {
        reglog::Entry e;
        e.time = QDateTime::currentDateTime();
        e.port = port;
        e.device = QStringLiteral("/dev/pts/%1").arg(n);
        e.header = {QByteArrayLiteral("MK:0075"), QByteArrayLiteral("ID:0C00")};
        e.tablePath =
            QStringLiteral("/tmp/a \"table\", %1.Csv").arg(QString(int(n * 37 % 9000), QLatin1Char('x')));
        e.tableHash = reglog::shortHash(QByteArray::number(n));
        e.outcome = QStringLiteral("failed at key %1").arg(n);
        e.durationMs = n;
        QString error;
        if (!reglog::append(args[1], reglog::formatLine(e), &error)) {
            std::fprintf(stderr, "logwriter: %s\n", qPrintable(error));
            return 1;
        }
    }
    return 0;
}
