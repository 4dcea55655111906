#pragma once
// How a command line of the install menu becomes a program and its arguments. The menu's
// command lines are written for a system that starts a program from one text: the first token
// names the program (double-quoted, or up to a blank; where that names no file, the longer
// prefixes up to each further blank are tried, so unquoted paths with spaces still work) and
// the rest is split into arguments by the usual quote and backslash rules. Nothing here goes
// near a shell: `;`, `|`, `$(…)` are plain characters of an argument.

#include <QString>
#include <QStringList>

namespace launchpanel {

struct ProgramCall
{
    QString program;       // resolved absolute path when found, else the token as written (slashes)
    QStringList arguments; // to be passed one by one, never joined again
    bool found = false;    // program names an existing file (not a folder)
};

// Splits argument text by the quoting rules of a program's argument parser on that system:
// blanks (space, tab) separate arguments outside quotes; a double quote toggles quoting;
// 2n backslashes before a quote give n backslashes and the quote toggles, 2n+1 give n
// backslashes and a literal quote; other backslashes are literal; inside quotes, "" gives a
// literal quote and ends the quoted part; "" on its own is an empty argument.
QStringList splitArguments(const QString& text);

// The program named by path (backslashes already turned into slashes): a path with a slash is
// taken relative to the working directory and must be an existing non-folder; a bare name is
// looked up in the folders of $PATH as an executable file. Empty when there is no such file.
QString findProgram(const QString& path);

// Splits a whole command line. Backslashes in the program's path become slashes. The program
// "explorer.exe" (any case, any folder) stands for the desktop's folder opener, xdg-open; the
// rest of its line is one folder (blanks around it and one pair of quotes dropped, backslashes
// turned into slashes), as the file manager takes its line whole.
ProgramCall splitCommandLine(const QString& commandLine);

} // namespace launchpanel
