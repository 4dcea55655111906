// Command-line conventions shared by the programs; see ProgramArguments.h.

#include "ProgramArguments.h"

#include <QCoreApplication>

#include <cstdio>

namespace platform {

namespace {

// Options that QGuiApplication, QApplication and the xcb platform plugin take out of argv.
struct QtOption {
    const char* name;
    const char* valueName;  // nullptr: a switch
};

// Names stand without dashes, as the parser wants them. A wrong nullptr here would break parsing:
// for "-style fusion", "fusion" would then count as a positional argument.
constexpr QtOption kQtOptions[] = {
    {"platform", "name[:options]"},
    {"platformpluginpath", "path"},
    {"platformtheme", "theme"},
    {"plugin", "plugin"},
    {"qwindowgeometry", "geometry"},
    {"qwindowicon", "icon"},
    {"qwindowtitle", "title"},
    {"reverse", nullptr},
    {"session", "session"},
    {"qmljsdebugger", "value"},
    {"style", "style"},
    {"stylesheet", "file"},
    {"widgetcount", nullptr},
    {"display", "display"},
    {"geometry", "geometry"},
    {"title", "title"},
    {"icon", "icon"},
    {"name", "name"},
    {"sync", nullptr},
    {"nograb", nullptr},
    {"dograb", nullptr},
};

}  // namespace

// VRK_BUILD_VERSION must expand to a string literal, because QStringLiteral does not accept a
// run-time string.
QString buildVersion()
{
    return QStringLiteral(VRK_BUILD_VERSION);
}

// The program name stays in the list because the parser skips the first element as such.
QStringList argumentsOf(int argc, char** argv)
{
    QStringList out;
    for (int i = 0; i < argc; ++i)
        out << QString::fromLocal8Bit(argv[i]);
    return out;
}

void prepareParser(QCommandLineParser& parser, const QString& description, bool qtOptions)
{
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser.setApplicationDescription(description);
    // Qt's own help option would offer --help-all, which lists Qt's options only once an
    // application object exists.
    parser.addOption(QCommandLineOption({QStringLiteral("h"), QStringLiteral("help")},
                                        QStringLiteral("Displays help on command-line options.")));
    parser.addVersionOption();
    if (!qtOptions)
        return;
    // These names are taken from here on: addOption() returns false for a later option that reuses
    // one, such as "title".
    for (const QtOption& o : kQtOptions) {
        QCommandLineOption option(QString::fromLatin1(o.name));
        if (o.valueName)
            option.setValueName(QString::fromLatin1(o.valueName));
        option.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(option);
    }
}

ParsedArguments usageError(const QString& program, const QString& what)
{
    ParsedArguments r;
    r.run = false;
    r.exitCode = 2;
    r.error = program + QStringLiteral(": ") + what + QStringLiteral("\nTry '") + program +
              QStringLiteral(" --help' for more information.\n");
    return r;
}

ParsedArguments parseArguments(QCommandLineParser& parser, const QStringList& arguments,
                               const QString& program, const QString& versionText, bool positionalAllowed)
{
    // parse() only reports failure, where process() would print and exit by itself. A bad option
    // wins over help: "--help --bogus" gives exit code 2.
    if (!parser.parse(arguments))
        return usageError(program, parser.errorText());
    ParsedArguments r;
    if (parser.isSet(QStringLiteral("help"))) {
        r.run = false;
        // The usage line names the program by its first argument, or by a placeholder when
        // there is no application object yet; it should name the program as users call it.
        const QString shown = QCoreApplication::instance() ? QCoreApplication::arguments().constFirst()
                                                           : QStringLiteral("<executable_name>");
        r.output = parser.helpText();
        // Only the first match is replaced, so later mentions of the same text in the help stay as
        // they are.
        const qsizetype at = r.output.indexOf(shown);
        if (at >= 0)
            r.output.replace(at, shown.size(), program);
        return r;
    }
    // Help was tested first, so it wins when both options are given.
    if (parser.isSet(QStringLiteral("version"))) {
        r.run = false;
        r.output = versionText.endsWith(QLatin1Char('\n')) ? versionText : versionText + QLatin1Char('\n');
        return r;
    }
    // Tested after help and version, so "--help extra" still prints the help.
    if (!positionalAllowed && !parser.positionalArguments().isEmpty())
        return usageError(
            program, QStringLiteral("unexpected argument '%1'.").arg(parser.positionalArguments().first()));
    // optionNames() holds just the options found, so it can be asked even if "style" was never
    // registered, where isSet() would warn. An empty QT_STYLE_OVERRIDE counts as unset.
    r.styleGiven = parser.optionNames().contains(QStringLiteral("style")) ||
                   !qEnvironmentVariableIsEmpty("QT_STYLE_OVERRIDE");
    return r;
}

// Does not end the program: the caller still has to act on run and exitCode. With both texts
// empty, nothing is written.
void print(const ParsedArguments& parsed)
{
    if (!parsed.output.isEmpty()) {
        std::fputs(parsed.output.toLocal8Bit().constData(), stdout);
        // Flushed so that the output is out before any error text follows on the unbuffered
        // stderr.
        std::fflush(stdout);
    }
    if (!parsed.error.isEmpty())
        std::fputs(parsed.error.toLocal8Bit().constData(), stderr);
}

}  // namespace platform
