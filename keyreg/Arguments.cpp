// keyreg's options; see Arguments.h. New options are declared on the parser before it parses
// and read into Arguments after.

#include "Arguments.h"

#include <QCommandLineParser>

#include "D_Main.h"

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
    Arguments out;
    out.parsed = platform::parseArguments(parser, arguments, QStringLiteral("keyreg"), versionText());
    return out;
}

}  // namespace keyreg
