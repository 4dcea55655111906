#pragma once
// Helpers for the install menu's tests: stand-in installers (small /bin/sh scripts that record
// how they were started into a file and exit with a given code, optionally holding on until a
// release file appears), settings files written as CP932 bytes, and reading back the record.
// The menu starts these scripts as programs; their own shell is the stand-in's business.

#include "CodePage.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QStringList>

namespace lptest {

inline bool writeBytes(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    return file.write(bytes) == bytes.size();
}

// A script at path that records "prog=", "cwd=", "argc=" and one "arg=[…]" line per argument
// into record, then (when release is given) waits for that file, then exits with exitCode.
inline bool writeInstaller(const QString& path, const QString& record, int exitCode = 0,
                           const QString& release = QString())
{
    QByteArray script = "#!/bin/sh\n";
    script += "rec='" + QFile::encodeName(record) + "'\n";
    script += "{ printf 'prog=%s\\n' \"$0\"; printf 'cwd=%s\\n' \"$(pwd)\"; printf 'argc=%s\\n' \"$#\";\n"
              "  for a in \"$@\"; do printf 'arg=[%s]\\n' \"$a\"; done; } > \"$rec.part\"\n"
              "mv \"$rec.part\" \"$rec\"\n";
    if (!release.isEmpty())
        script += "while [ ! -e '" + QFile::encodeName(release) + "' ]; do sleep 0.02; done\n";
    script += "exit " + QByteArray::number(exitCode) + "\n";
    if (!writeBytes(path, script))
        return false;
    return QFile::setPermissions(path,
                                 QFile::permissions(path) | QFileDevice::ExeOwner | QFileDevice::ExeUser);
}

struct Record
{
    bool exists = false;
    QString program;
    QString cwd;
    QStringList arguments;
};

inline Record readRecord(const QString& path)
{
    Record r;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return r;
    r.exists = true;
    const QList<QByteArray> lines = file.readAll().split('\n');
    for (const QByteArray& raw : lines) {
        const QString line = QString::fromLocal8Bit(raw);
        if (line.startsWith(u"prog="))
            r.program = line.mid(5);
        else if (line.startsWith(u"cwd="))
            r.cwd = line.mid(4);
        else if (line.startsWith(u"arg=[") && line.endsWith(u']'))
            r.arguments << line.mid(5, line.size() - 6);
    }
    return r;
}

// A settings file from text lines, stored as CP932 with CR LF line ends as Windows writes them.
inline bool writeIni(const QString& path, const QStringList& lines)
{
    return writeBytes(path, platform::toCp932(lines.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n")));
}

} // namespace lptest
