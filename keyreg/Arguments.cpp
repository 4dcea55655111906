// keyreg's options; see Arguments.h. New options are declared on the parser before it parses
// and read into Arguments after.

#include "Arguments.h"

#include <QCommandLineParser>

#include "ProgramTitle.h"

namespace keyreg {

QString versionText()
{
    return QString::fromLatin1(kAppTitle) + QLatin1Char(' ') + QString::fromLatin1(kAppVersion) +
           QStringLiteral("\nkeyreg ") + platform::buildVersion() + QLatin1Char('\n');
}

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
    parser.addOption({QStringLiteral("port"), QStringLiteral("With --register: use port NAME instead of the "
                                                             "configured one."),
                      QStringLiteral("NAME")});
    parser.addOption({QStringLiteral("each"), QStringLiteral("With --register: go on with the next module "
                                                             "until Ctrl+C, then print a summary.")});
    Arguments out;
    out.parsed = platform::parseArguments(parser, arguments, QStringLiteral("keyreg"), versionText());
    if (!out.parsed.run)
        return out;
    out.batch = parser.isSet(QStringLiteral("register"));
    out.registerTable = parser.value(QStringLiteral("register"));
    out.port = parser.value(QStringLiteral("port"));
    out.each = parser.isSet(QStringLiteral("each"));
    if (!out.batch && (parser.isSet(QStringLiteral("port")) || out.each))
        out.parsed = platform::usageError(QStringLiteral("keyreg"), QStringLiteral("--port and --each go with --register"));
    else if (parser.isSet(QStringLiteral("port")) && out.port.isEmpty())
        out.parsed =
            platform::usageError(QStringLiteral("keyreg"), QStringLiteral("--port needs a port name"));
    return out;
}

}  // namespace keyreg
