// keyreg's options; see Arguments.h. New options are declared on the parser before it parses
// and read into Arguments after.

#include "Arguments.h"

#include <QCommandLineParser>

#include <algorithm>

#include "ProgramTitle.h"
#include "StationPorts.h"
#include "StationReport.h"

namespace keyreg {

QString versionText()
{
    return QString::fromLatin1(kAppTitle) + QLatin1Char(' ') + QString::fromLatin1(kAppVersion) +
           QStringLiteral("\nkeyreg ") + platform::buildVersion() + QLatin1Char('\n');
}

// A caller has to look at parsed.run first: a check that fails after the parse replaces only
// parsed and leaves the other fields filled.
Arguments parseArguments(const QStringList& arguments)
{
    QCommandLineParser parser;
    platform::prepareParser(parser,
                            QStringLiteral("Registers a table of 70 key codes into the module over a serial "
                                           "line.\nQt's standard options (-platform, -style ...) are "
                                           "accepted."),
                            true);
    parser.addOption({QStringLiteral("register"),
                      QStringLiteral("Register the key-code file TABLE into the module without the window, "
                                     "print one line per module and end (0 success, 1 failure)."),
                      QStringLiteral("TABLE")});
    parser.addOption({QStringLiteral("port"),
                      QStringLiteral("With --register: use port NAME instead of the "
                                     "configured one. Given again, every port is "
                                     "served at the same time; with --each NAME may "
                                     "be a pattern ('COM*', '/dev/serial/by-path/*') "
                                     "for every port that matches, now or later."),
                      QStringLiteral("NAME")});
    // Kept as a named object so that its flag can be set before the parser takes it, and for the
    // isSet query below.
    QCommandLineOption stationChild(QString::fromLatin1(station::kChildOption), QString());
    stationChild.setFlags(QCommandLineOption::HiddenFromHelp);
    parser.addOption(stationChild);
    parser.addOption({QStringLiteral("each"), QStringLiteral("With --register: go on with the next module "
                                                             "until Ctrl+C, then print a summary.")});
    parser.addPositionalArgument(
        QStringLiteral("FILE"),
        QStringLiteral("A key-code table for the window to open at start, as Open does."),
        QStringLiteral("[FILE]"));
    Arguments out;
    out.parsed = platform::parseArguments(parser, arguments, QStringLiteral("keyreg"), versionText(), true);
    // Everything but parsed keeps its default here.
    if (!out.parsed.run)
        return out;
    // Decided by the option's presence, not its value, so an empty TABLE still selects the run
    // without a window.
    out.batch = parser.isSet(QStringLiteral("register"));
    out.registerTable = parser.value(QStringLiteral("register"));
    // value() gives the last of repeated options: "--port COM3 --port COM4" leaves COM4 here,
    // while ports below holds both in order.
    out.port = parser.value(QStringLiteral("port"));
    out.each = parser.isSet(QStringLiteral("each"));
    if (!out.batch && (parser.isSet(QStringLiteral("port")) || out.each))
        out.parsed = platform::usageError(QStringLiteral("keyreg"), QStringLiteral("--port and --each go with --register"));
    out.ports = parser.values(QStringLiteral("port"));
    out.stationChild = parser.isSet(stationChild);
    // Ends at the first bad name, and checks none if the test above has failed, so the earliest
    // message is kept.
    for (const QString& name : out.ports) {
        if (!out.parsed.run)
            break;
        // A malformed pattern is refused with or without --each; a well-formed one such as "COM*"
        // only without it.
        if (name.isEmpty())
            out.parsed =
                platform::usageError(QStringLiteral("keyreg"), QStringLiteral("--port needs a port name"));
        else if (const QString why = station::portPatternError(name); !why.isEmpty())
            out.parsed = platform::usageError(QStringLiteral("keyreg"), why);
        else if (station::isPortPattern(name) && !out.each)
            out.parsed = platform::usageError(
                QStringLiteral("keyreg"), QStringLiteral("a port pattern (%1) goes with --each").arg(name));
    }
    const QStringList files = parser.positionalArguments();
    // The window takes at most one FILE, --register none. Not guarded by parsed.run, so this
    // message replaces an earlier one; for "a.csv b.csv" it names b.csv.
    if (files.size() > 1 || (out.batch && !files.isEmpty()))
        out.parsed = platform::usageError(QStringLiteral("keyreg"),
                                          QStringLiteral("unexpected argument '%1'.").arg(files.last()));
    // value(0) gives an empty string when no FILE was passed, where an index would be out of
    // range.
    out.table = files.value(0);
    return out;
}

// A station's child answers false whatever its ports, or it would start a station of its own.
// Otherwise "COM3" alone gives false, "COM3" with "COM4" true, and a single "COM*" true.
bool Arguments::station() const
{
    return !stationChild &&
           (ports.size() > 1 || std::any_of(ports.begin(), ports.end(), station::isPortPattern));
}

}  // namespace keyreg
