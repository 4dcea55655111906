// The registration log: CSV lines built from a run's record, the append that adds one line at
// the end of the file under a lock on the file, and the reader that skips what does not parse.

#include "RegistrationLog.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "CodePage.h"
#include "FilePlaces.h"

namespace reglog {

namespace {

constexpr int kFieldCount = 8;

QByteArray csvField(const QString& text)
{
    QByteArray bytes = text.toUtf8();
    bytes.replace('\r', ' ').replace('\n', ' ');
    if (!bytes.contains(',') && !bytes.contains('"'))
        return bytes;
    bytes.replace('"', "\"\"");
    return '"' + bytes + '"';
}

// Holds a file descriptor and closes it when it goes.
struct Fd {
    int fd = -1;
    explicit Fd(int f) : fd(f) {}
    ~Fd()
    {
        if (fd >= 0)
            ::close(fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
};

// errno stays err for the caller, who may tell a held lock from other failures by it.
bool fail(QString* error, const QString& what, int err)
{
    if (error)
        *error = what + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(err));
    errno = err;
    return false;
}

bool lockFile(int fd, const std::function<bool()>& keepWaiting)
{
    const int how = keepWaiting ? LOCK_EX | LOCK_NB : LOCK_EX;
    while (::flock(fd, how) != 0) {
        if (errno == EINTR)
            continue;
        if (errno != EWOULDBLOCK || !keepWaiting)
            return false;
        if (!keepWaiting()) {
            errno = EWOULDBLOCK;
            return false;
        }
    }
    return true;
}

// Whether the last byte of a file of `size` bytes is a line end. An empty file counts as one.
bool endsInLineEnd(int fd, off_t size, bool& ends)
{
    ends = true;
    if (size == 0)
        return true;
    char last = 0;
    for (;;) {
        const ssize_t n = ::pread(fd, &last, 1, size - 1);
        if (n == 1) {
            ends = last == '\n';
            return true;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n == 0)
            errno = EIO;
        return false;
    }
}

// Writes all of bytes at the end of the file (the descriptor has O_APPEND). A write is cut
// short only by a signal or a full disk; the rest then follows while the lock is still held.
bool writeAll(int fd, const QByteArray& bytes)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n > 0) {
            done += n;
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            if (n == 0)
                errno = ENOSPC;
            return false;
        }
    }
    return true;
}

// Splits one line (without its line end) into CSV fields; false when its quotes do not close.
bool splitFields(const QByteArray& text, QStringList& fields)
{
    QByteArray field;
    bool quoted = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quoted) {
            if (c != '"') {
                field += c;
            } else if (i + 1 < text.size() && text[i + 1] == '"') {
                field += '"';
                ++i;
            } else {
                quoted = false;
            }
        } else if (c == '"') {
            quoted = true;
        } else if (c == ',') {
            fields << QString::fromUtf8(field);
            field.clear();
        } else {
            field += c;
        }
    }
    fields << QString::fromUtf8(field);
    return !quoted;
}

bool isDigits(const QString& text)
{
    if (text.isEmpty())
        return false;
    for (const QChar c : text) {
        if (c < u'0' || c > u'9')
            return false;
    }
    return true;
}

}  // namespace

QString logFilePath()
{
    QString state = QFile::decodeName(qgetenv("XDG_STATE_HOME"));
    if (state.isEmpty() || !QDir::isAbsolutePath(state))
        state = QDir::homePath() + QStringLiteral("/.local/state");
    return state + QStringLiteral("/keyreg/registrations.csv");
}

QByteArray headerRow()
{
    return QByteArrayLiteral("time,port,device,header,table,table_hash,outcome,duration_ms\n");
}

QByteArray formatLine(const Entry& entry)
{
    const QDateTime local = entry.time.toLocalTime();
    const QString time = local.toOffsetFromUtc(local.offsetFromUtc()).toString(Qt::ISODate);
    QStringList header;
    for (const QByteArray& command : entry.header)
        header << platform::fromCp932(command);
    QList<QByteArray> fields{csvField(time),
                             csvField(entry.port),
                             csvField(entry.device),
                             csvField(header.join(QLatin1Char(' '))),
                             csvField(entry.tablePath),
                             csvField(entry.tableHash),
                             csvField(entry.outcome),
                             QByteArray::number(entry.durationMs)};
    return fields.join(',') + '\n';
}

QStringList parseLine(const QByteArray& line)
{
    if (!line.endsWith('\n'))
        return {};
    QByteArray text = line.chopped(1);
    if (text.endsWith('\r'))
        text.chop(1);  // a log opened and saved by a Windows editor
    QStringList fields;
    if (!splitFields(text, fields) || fields.size() != kFieldCount || !isDigits(fields.last()) ||
        !QDateTime::fromString(fields.first(), Qt::ISODate).isValid())
        return {};
    return fields;
}

QList<QStringList> readRecords(const QString& path)
{
    QList<QStringList> records;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return records;
    while (!file.atEnd()) {
        const QStringList fields = parseLine(file.readLine());
        if (!fields.isEmpty())
            records << fields;
    }
    return records;
}

QString shortHash(const QByteArray& bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex().left(12));
}

bool append(const QString& path, const QByteArray& line, QString* error,
            const std::function<bool()>& keepWaiting)
{
    const QString dirPath = QFileInfo(path).absolutePath();
    if (!places::makeFolder(dirPath))
        return fail(error, QStringLiteral("cannot create ") + dirPath, errno);
    // Without blocking on a FIFO put in the log's place; it is refused below.
    Fd fd(::open(QFile::encodeName(path).constData(),
                 O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0644));
    if (fd.fd < 0)
        return fail(error, QStringLiteral("cannot open ") + path, errno);
    if (!lockFile(fd.fd, keepWaiting))
        return fail(error, QStringLiteral("cannot lock ") + path, errno);

    // Under the lock the end of the file is where the last writer left it.
    struct stat st {};
    if (::fstat(fd.fd, &st) != 0)
        return fail(error, QStringLiteral("cannot read ") + path, errno);
    if (!S_ISREG(st.st_mode))
        return fail(error, QStringLiteral("cannot write ") + path, EINVAL);
    bool endsInLine = true;
    if (!endsInLineEnd(fd.fd, st.st_size, endsInLine))
        return fail(error, QStringLiteral("cannot read ") + path, errno);
    QByteArray bytes;
    if (st.st_size == 0)
        bytes = headerRow();
    else if (!endsInLine)
        bytes = "\n";  // a torn line, or a file edited by hand: the record starts a line of its own
    bytes += line;

    if (!writeAll(fd.fd, bytes)) {
        const int err = errno;
        // What part of the line got in goes again, so no writer meets it; nobody else has
        // written since the size was taken.
        if (::ftruncate(fd.fd, st.st_size) != 0)
            return fail(error,
                        QStringLiteral("cannot write ") + path + QStringLiteral(" (a torn line is left)"),
                        err);
        return fail(error, QStringLiteral("cannot write ") + path, err);
    }
    // The next writer may go on while this line reaches the disk.
    ::flock(fd.fd, LOCK_UN);
    if (::fdatasync(fd.fd) != 0)
        return fail(error, QStringLiteral("cannot write ") + path, errno);
    if (st.st_size == 0) {
        // A new file: its name in the folder must survive a crash as well.
        Fd dir(::open(QFile::encodeName(dirPath).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (dir.fd >= 0)
            ::fsync(dir.fd);
    }
    const int closed = ::close(fd.fd);
    fd.fd = -1;
    if (closed != 0)
        return fail(error, QStringLiteral("cannot write ") + path, errno);
    return true;
}

LogWriter::LogWriter(Done done) : m_done(std::move(done))
{
    m_thread = std::thread([this] { run(); });
}

LogWriter::~LogWriter()
{
    finish(0);
}

void LogWriter::add(Record record)
{
    {
        std::lock_guard lock(m_mutex);
        m_queue.push_back(std::move(record));
    }
    m_wake.notify_all();
}

bool LogWriter::idle() const
{
    std::lock_guard lock(m_mutex);
    return m_queue.empty();
}

std::vector<LogWriter::Record> LogWriter::finish(int timeoutMs)
{
    std::unique_lock lock(m_mutex);
    if (timeoutMs > 0)
        m_idle.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return m_queue.empty(); });
    m_stop = true;
    lock.unlock();
    m_wake.notify_all();
    if (m_thread.joinable())
        m_thread.join();
    lock.lock();
    std::vector<Record> left(m_queue.begin(), m_queue.end());
    m_queue.clear();
    return left;
}

void LogWriter::run()
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [this] { return m_stop || !m_queue.empty(); });
        if (m_stop)
            return;
        const Record record = m_queue.front();
        lock.unlock();
        // Between tries of a held lock: asleep until the next try or a stop.
        const auto keepWaiting = [this] {
            std::unique_lock wait(m_mutex);
            return !m_wake.wait_for(wait, std::chrono::milliseconds(kRetryMs), [this] { return m_stop; });
        };
        QString error;
        const bool written = append(record.path, record.line, &error, keepWaiting);
        const int err = errno;
        if (!written && err == EWOULDBLOCK) {
            lock.lock();  // stopped while the lock was held: the record stays for finish()
            continue;
        }
        m_done(record, written ? platform::Failure{} : platform::Failure{err, error.toStdString()});
        lock.lock();
        m_queue.pop_front();
        if (m_queue.empty())
            m_idle.notify_all();
    }
}

}  // namespace reglog
