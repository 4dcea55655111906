// The registration log: CSV lines built from a run's record, and the append that replaces the
// whole file atomically under a lock on its folder.

#include "RegistrationLog.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "CodePage.h"

namespace reglog {

namespace {

QByteArray csvField(const QString& text)
{
    QByteArray bytes = text.toUtf8();
    if (!bytes.contains(',') && !bytes.contains('"') && !bytes.contains('\n') && !bytes.contains('\r'))
        return bytes;
    bytes.replace('"', "\"\"");
    return '"' + bytes + '"';
}

bool readAll(int fd, QByteArray& out)
{
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n == 0)
            return true;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        out.append(buffer, qsizetype(n));
    }
}

bool writeAll(int fd, const QByteArray& bytes)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        done += n;
    }
    return true;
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

bool fail(QString* error, const QString& what)
{
    if (error)
        *error = what + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(errno));
    return false;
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

QString shortHash(const QByteArray& bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex().left(12));
}

bool append(const QString& path, const QByteArray& line, QString* error)
{
    const QString dirPath = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(dirPath))
        return fail(error, QStringLiteral("cannot create ") + dirPath);
    QFile::setPermissions(dirPath, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    const QByteArray dir = QFile::encodeName(dirPath);
    const QByteArray file = QFile::encodeName(path);
    const QByteArray temp = dir + "/." + QFile::encodeName(QFileInfo(path).fileName()) + ".new";

    Fd dirFd(::open(dir.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dirFd.fd < 0)
        return fail(error, QStringLiteral("cannot open ") + dirPath);
    // Writers take turns on the folder: the file itself is replaced on every append.
    while (::flock(dirFd.fd, LOCK_EX) != 0) {
        if (errno != EINTR)
            return fail(error, QStringLiteral("cannot lock ") + dirPath);
    }

    QByteArray content;
    {
        Fd old(::open(file.constData(), O_RDONLY | O_CLOEXEC));
        if (old.fd >= 0) {
            if (!readAll(old.fd, content))
                return fail(error, QStringLiteral("cannot read ") + path);
        } else if (errno != ENOENT) {
            return fail(error, QStringLiteral("cannot read ") + path);
        }
    }
    if (content.isEmpty())
        content = headerRow();
    else if (!content.endsWith('\n'))
        content += '\n';  // a file edited by hand: the new line still starts a line of its own
    content += line;

    Fd out(::open(temp.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (out.fd < 0)
        return fail(error, QStringLiteral("cannot write ") + QFile::decodeName(temp));
    if (!writeAll(out.fd, content) || ::fsync(out.fd) != 0) {
        const int saved = errno;
        ::unlink(temp.constData());
        errno = saved;
        return fail(error, QStringLiteral("cannot write ") + QFile::decodeName(temp));
    }
    if (::rename(temp.constData(), file.constData()) != 0) {
        const int saved = errno;
        ::unlink(temp.constData());
        errno = saved;
        return fail(error, QStringLiteral("cannot replace ") + path);
    }
    ::fsync(dirFd.fd);
    return true;
}

}  // namespace reglog
