// See MenuArguments.h.

#include "MenuArguments.h"

#include <QCommandLineParser>

#include "MenuApplication.h"

namespace launchpanel {

// Built only from the constants of MenuApplication.h and platform::buildVersion(), so it needs no
// application object. The last line ends with a newline.
QString versionText()
{
    return kApplicationTitle + QStringLiteral("\n") + kProductName + QStringLiteral(": file version ") +
           kFileVersion + QStringLiteral(", product version ") + kProductVersion +
           QStringLiteral("\nlaunchpanel ") + platform::buildVersion() + QLatin1Char('\n');
}

platform::ParsedArguments parseArguments(const QStringList& arguments)
{
    // The parser lives only for this call; what the caller learns is in the returned value.
    // versionText() below is formed on every call, whether or not the version was asked for.
    QCommandLineParser parser;
    platform::prepareParser(parser,
                            QStringLiteral("The install menu: starts the installers and opens the documents "
                                           "folder named in launchpanel.ini beside the program.\nQt's "
                                           "standard options (-platform, -style ...) are accepted."),
                            true);
    return platform::parseArguments(parser, arguments, QStringLiteral("launchpanel"), versionText());
}

}  // namespace launchpanel
