#pragma once
// Reading a program's command line before any window or display exists, so that --help,
// --version and a mistyped option work on a terminal without a display. The parser takes
// single-dash words as long options, as Qt writes its own (-platform, -style), and knows
// Qt's standard options so they pass through untouched to QApplication, which consumes them.

#include <QCommandLineParser>
#include <QString>
#include <QStringList>

namespace platform {

// The build's own version (the project version the build was configured with).
QString buildVersion();

// The arguments as main() received them, argv[0] first, in the locale's 8-bit encoding.
QStringList argumentsOf(int argc, char** argv);

// Gives parser the conventions above, -h/--help and -v/--version, and, with qtOptions, the
// standard options of Qt's application classes, hidden from the help text.
void prepareParser(QCommandLineParser& parser, const QString& description, bool qtOptions);

struct ParsedArguments {
    bool run = true;  // false: print output/error and end with exitCode
    int exitCode = 0;
    QString output;           // for standard output: help or version
    QString error;            // for standard error: what was wrong and where to look
    bool styleGiven = false;  // -style or QT_STYLE_OVERRIDE names a style: keep the program's own off
};

// Parses arguments (argv[0] first) with a prepared parser. Help and version give exit code 0,
// an unknown option, a missing value or an unexpected argument gives exit code 2 with
// "<program>: <what>" and a pointer to --help. Positional arguments are errors unless
// positionalAllowed.
ParsedArguments parseArguments(QCommandLineParser& parser, const QStringList& arguments,
                               const QString& program, const QString& versionText,
                               bool positionalAllowed = false);

// A usage error found after parsing (a bad value), in the same form and with exit code 2.
ParsedArguments usageError(const QString& program, const QString& what);

// Writes output to stdout and error to stderr.
void print(const ParsedArguments& parsed);

}  // namespace platform
