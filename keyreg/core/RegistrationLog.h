#pragma once
// The registration log: one CSV line (UTF-8, a header row first) per registration, in
// $XDG_STATE_HOME/keyreg/registrations.csv (~/.local/state/keyreg/ when the variable is unset
// or not an absolute path). An append adds its line at the end of the file with one write
// (O_APPEND) under an exclusive lock on the file itself, then fdatasync: its cost does not grow
// with the log, and keyreg processes sharing the log never lose or interleave each other's
// lines. A line cut short by a power cut or a full disk stays where it is, but the next append
// starts its record after a line end of its own, so it is never glued to the torn one; readers
// skip lines that do not parse. The file is never replaced: a symbolic link stays a link, the
// file's mode and owner stay as they are.

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <cstdint>

namespace reglog {

struct Entry {
    QDateTime time;            // local time of the start of the run
    QString port;              // PortName as configured
    QString device;            // the device it resolved to
    QList<QByteArray> header;  // the header commands as sent (CP932)
    QString tablePath;         // the key-code file, absolute; empty for an unsaved table
    QString tableHash;         // shortHash() of its bytes; empty without a file
    QString outcome;           // "success", "failed at key 35", …
    uint32_t durationMs = 0;
};

QString logFilePath();

// "time,port,device,header,table,table_hash,outcome,duration_ms\n"
QByteArray headerRow();
// One line ending in "\n": the time as ISO 8601 with its UTC offset, the header commands
// joined by one space, fields quoted where they hold a comma or a quote. A line break in a
// field (a file name may hold one) is written as a blank, so that a record is always one line.
QByteArray formatLine(const Entry& entry);
// The eight fields of a whole line of the log (ending in "\n"), quotes undone; empty when the
// line is not one: torn short, edited into another shape, the header row.
QStringList parseLine(const QByteArray& line);
// The records of the log at path, each as parseLine gives it, skipping every line that does
// not parse. Empty when there is no log.
QList<QStringList> readRecords(const QString& path);
// The first 12 hexadecimal digits of the SHA-256 of bytes.
QString shortHash(const QByteArray& bytes);

// Appends line (from formatLine) to the log at path, creating the missing folders (0700) and
// the file with its header row when missing, and starting the line after a line end when the
// file does not end in one. False with *error set when the folder or file cannot be written
// (or is not a regular file); the old content then stays as it was.
bool append(const QString& path, const QByteArray& line, QString* error = nullptr);

}  // namespace reglog
