#pragma once
// The registration log: one CSV line (UTF-8, a header row first) per registration, in
// $XDG_STATE_HOME/keyreg/registrations.csv (~/.local/state/keyreg/ when the variable is unset
// or not an absolute path). Each append replaces the file with a complete copy holding the new
// line (temporary file, fsync, rename) under an exclusive lock on the folder, so a crash or a
// kill at any point leaves the old file or the new one, never half a line, and two keyreg
// processes never lose each other's lines.

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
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
// joined by one space, fields quoted where they hold a comma, a quote or a line break.
QByteArray formatLine(const Entry& entry);
// The first 12 hexadecimal digits of the SHA-256 of bytes.
QString shortHash(const QByteArray& bytes);

// Appends line (from formatLine) to the log at path, creating the folder (0700) and the file
// with its header row when missing. False with *error set when the folder or file cannot be
// written; the old file then stays as it was.
bool append(const QString& path, const QByteArray& line, QString* error = nullptr);

}  // namespace reglog
