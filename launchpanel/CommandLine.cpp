// Command lines of the install menu split into a program and its arguments; see CommandLine.h.

#include "CommandLine.h"

#include <QDir>
#include <QFileInfo>

namespace launchpanel {

namespace {

// Turns one line of command text into a program path and a list of arguments. splitCommandLine
// cuts the program off the front, has findProgram look for it on disk, and passes what is left to
// splitArguments, or to folderArgument when the line calls for the folder opener. Nothing is kept
// between calls, but the result depends on the files, the working directory and PATH at the time
// of the call. A program that cannot be found is reported through the found flag, not as an error.
bool isBlank(QChar c)
{
    return c == u' ' || c == u'\t';
}

QString withSlashes(QString path)
{
    return path.replace(u'\\', u'/');
}

bool namesFolderOpener(const QString& token)
{
    const QString name = QFileInfo(withSlashes(token)).fileName();
    return name.compare(u"explorer.exe", Qt::CaseInsensitive) == 0 ||
           name.compare(u"explorer", Qt::CaseInsensitive) == 0;
}

QString folderArgument(const QString& rest)
{
    QString folder = rest.trimmed();
    // The size test keeps a single quote character from counting as both the opening and the
    // closing one.
    if (folder.size() >= 2 && folder.front() == u'"' && folder.back() == u'"')
        folder = folder.mid(1, folder.size() - 2);
    return withSlashes(folder);
}

} // namespace

QStringList splitArguments(const QString& text)
{
    QStringList out;
    QString current;
    // Kept apart from current, which may be empty inside an argument: a pair of quotes alone sets
    // this flag and so yields an empty argument.
    bool inArgument = false;
    bool quoted = false;
    const qsizetype n = text.size();
    qsizetype i = 0;
    while (i < n) {
        const QChar c = text[i];
        if (!quoted && isBlank(c)) {
            if (inArgument) {
                out << current;
                current.clear();
                inArgument = false;
            }
            ++i;
            continue;
        }
        inArgument = true;
        if (c == u'\\') {
            qsizetype j = i;
            while (j < n && text[j] == u'\\')
                ++j;
            const qsizetype count = j - i;
            if (j < n && text[j] == u'"') {
                // Three backslashes and a quote give one backslash and a literal quote, and i
                // moves past the quote; two give one backslash and leave the quote to be read as a
                // toggle.
                current += QString(count / 2, u'\\');
                if (count % 2) {
                    current += u'"';
                    i = j + 1;
                } else {
                    i = j; // the quote itself toggles quoting on the next round
                }
            } else {
                current += QString(count, u'\\');
                i = j;
            }
            continue;
        }
        if (c == u'"') {
            // Reading "a""b c" gives a"b and c: the doubled quote ends the quoting, so the blank
            // after b separates.
            if (quoted && i + 1 < n && text[i + 1] == u'"') {
                current += u'"';
                quoted = false;
                i += 2;
                continue;
            }
            quoted = !quoted;
            ++i;
            continue;
        }
        current += c;
        ++i;
    }
    // The end of the text also ends an argument whose quote was never closed.
    if (inArgument)
        out << current;
    return out;
}

QString findProgram(const QString& path)
{
    if (path.isEmpty())
        return {};
    if (path.contains(u'/')) {
        const QFileInfo info(path);
        return info.exists() && !info.isDir() ? info.absoluteFilePath() : QString();
    }
    const QStringList folders = qEnvironmentVariable("PATH").split(u':');
    for (const QString& folder : folders) {
        // An empty entry of PATH means the working directory.
        const QFileInfo info(QDir(folder.isEmpty() ? QStringLiteral(".") : folder), path);
        if (info.isFile() && info.isExecutable())
            return info.absoluteFilePath();
    }
    return {};
}

ProgramCall splitCommandLine(const QString& commandLine)
{
    ProgramCall call;
    qsizetype start = 0;
    while (start < commandLine.size() && isBlank(commandLine[start]))
        ++start;
    if (start == commandLine.size())
        return call;

    QString token;
    QString rest;
    if (commandLine[start] == u'"') {
        const qsizetype close = commandLine.indexOf(u'"', start + 1);
        token = close < 0 ? commandLine.mid(start + 1) : commandLine.mid(start + 1, close - start - 1);
        rest = close < 0 ? QString() : commandLine.mid(close + 1);
        call.program = withSlashes(token);
        const QString found = findProgram(call.program);
        if (!found.isEmpty()) {
            call.program = found;
            call.found = true;
        }
    } else {
        qsizetype end = start;
        while (end < commandLine.size() && !isBlank(commandLine[end]))
            ++end;
        token = commandLine.mid(start, end - start);
        rest = commandLine.mid(end);
        call.program = withSlashes(token);
        if (!namesFolderOpener(token)) {
            // Where the first token names no file, a longer prefix up to a further blank may.
            for (qsizetype stop = end; stop <= commandLine.size(); ++stop) {
                // Only a blank or the end of the line can end a candidate, and the shortest one
                // that names a file wins. For bin/My App/setup /s the tries are bin/My and then
                // bin/My App/setup, which leaves /s as the rest.
                if (stop < commandLine.size() && !isBlank(commandLine[stop]))
                    continue;
                const QString found = findProgram(withSlashes(commandLine.mid(start, stop - start)));
                if (!found.isEmpty()) {
                    call.program = found;
                    call.found = true;
                    rest = commandLine.mid(stop);
                    break;
                }
            }
        }
    }

    // Tested on the token as written, after either branch, so the opener replaces whatever the
    // lookup has put into call.
    if (namesFolderOpener(token)) {
        const QString opener = findProgram(QStringLiteral("xdg-open"));
        call.program = opener.isEmpty() ? QStringLiteral("xdg-open") : opener;
        call.found = !opener.isEmpty();
        const QString folder = folderArgument(rest);
        if (!folder.isEmpty())
            call.arguments << folder;
    } else {
        call.arguments = splitArguments(rest);
    }
    return call;
}

} // namespace launchpanel
