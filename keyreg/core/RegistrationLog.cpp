// The registration log: CSV lines built from a run's record, the append that adds one line at
// the end of the file under a lock on the file, and the reader that skips what does not parse.

#include "RegistrationLog.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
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

bool fail(QString* error, const QString& what, int err)
{
    if (error)
        *error = what + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(err));
    return false;
}

bool lockFile(int fd)
{
    while (::flock(fd, LOCK_EX) != 0) {
        if (errno != EINTR)
            return false;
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

bool append(const QString& path, const QByteArray& line, QString* error)
{
    const QString dirPath = QFileInfo(path).absolutePath();
    if (!places::makeFolder(dirPath))
        return fail(error, QStringLiteral("cannot create ") + dirPath, errno);
    // Without blocking on a FIFO put in the log's place; it is refused below.
    Fd fd(::open(QFile::encodeName(path).constData(),
                 O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0644));
    if (fd.fd < 0)
        return fail(error, QStringLiteral("cannot open ") + path, errno);
    if (!lockFile(fd.fd))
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

}  // namespace reglog
