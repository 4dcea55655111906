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
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "Failure.h"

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
// While another process holds the file's lock, keepWaiting() is asked between tries (it may
// sleep a little); false from it gives up with EWOULDBLOCK. Without it the lock is waited for
// without a bound, which only tools that own the file may do.
bool append(const QString& path, const QByteArray& line, QString* error = nullptr,
            const std::function<bool()>& keepWaiting = {});

// Appends records on a thread of its own, in the order given, so that a lock held by another
// station (or any program) never holds up the program: the caller shows its result at once,
// and the record waits in the queue until the lock is free. done() runs on the writer's thread
// for each record: with an empty failure once it is in the log, with the reason when it cannot
// be written (a failure other than the lock; it is not tried again).
class LogWriter {
public:
    struct Record {
        QString path;
        QByteArray line;
    };
    using Done = std::function<void(const Record& record, const platform::Failure& failure)>;

    explicit LogWriter(Done done);
    ~LogWriter();  // finish(0)
    LogWriter(const LogWriter&) = delete;
    LogWriter& operator=(const LogWriter&) = delete;

    void add(Record record);
    // No record waits or is being written.
    bool idle() const;
    // Ends the writer: waits up to timeoutMs (blocking this thread) for the queue, then stops
    // the thread and returns the records that are still not written, for the caller to print.
    std::vector<Record> finish(int timeoutMs);

    // How long the lock is waited for between tries.
    static constexpr int kRetryMs = 20;

private:
    void run();

    Done m_done;
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;  // a record added, a stop asked
    std::condition_variable m_idle;  // the queue ran empty
    std::deque<Record> m_queue;      // the front one is being written
    bool m_stop = false;
    std::thread m_thread;
};

}  // namespace reglog
