// Test helper: appends registration-log lines to the file named on the command line as fast as
// it can, until it is killed; it says "writing" on its output first. Each line records its own
// length in two fields ("failed at key n" and duration n), so a reader can tell a whole line
// from a torn one; lengths vary up to a few pages, and fields carry commas and quotes so that
// quoting is exercised too.

#include <QCoreApplication>
#include <QDateTime>
#include <QStringList>

#include <cstdio>

#include "RegistrationLog.h"

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() != 2) {
        std::fprintf(stderr, "usage: logwriter FILE\n");
        return 2;
    }
    std::puts("writing");  // the test's cue that the kills may start
    std::fflush(stdout);
    uint32_t n = 0;
    for (;;) {
        ++n;
        reglog::Entry e;
        e.time = QDateTime::currentDateTime();
        e.port = QStringLiteral("COM3");
        e.device = QStringLiteral("/dev/pts/%1").arg(n);
        e.header = {QByteArrayLiteral("MK:0075"), QByteArrayLiteral("ID:0C00")};
        e.tablePath =
            QStringLiteral("/tmp/a \"table\", %1.Csv").arg(QString(int(n * 37 % 9000), QLatin1Char('x')));
        e.tableHash = reglog::shortHash(QByteArray::number(n));
        e.outcome = QStringLiteral("failed at key %1").arg(n);
        e.durationMs = n;
        if (!reglog::append(args[1], reglog::formatLine(e)))
            return 1;
    }
}
