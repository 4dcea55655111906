#pragma once
// keyreg --register as a process of its own, for the tests that run it: a fork-and-exec child
// with its output collected, a fixture with its own copy of the program, settings, port-link
// and state folders, simulated modules plugged in and pulled out behind a link, and readers for
// the registration log.

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcessEnvironment>
#include <QTest>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <memory>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "KeyFile.h"
#include "KeyregFixture.h"
#include "LinkSettings.h"
#include "ModuleSim.h"
#include "PortHolder.h"

namespace batchtest {

// A key-code file for the header mode: codes C01..C70, row 7 empty, one code with a comma and
// a half-width katakana so that the CP932 bytes and the unprotected comma go through too.
inline QByteArray tableFile(int mode, bool ticked, const QString& mk, const QString& id)
{
    keyfile::KeyTable t;
    t.headerMode = mode;
    t.idTicked = ticked;
    t.mkCode = mk;
    t.idCode = id;
    for (int r = 1; r <= keyfile::kKeys; ++r)
        t.code[size_t(r)] = r == 7 ? QString() : QStringLiteral("C%1").arg(r, 2, 10, QLatin1Char('0'));
    t.code[3] = QStringLiteral("ｱ b");
    return keyfile::write(t);
}

// Replaces dir/name by a symbolic link to target in one step, as a plug-in or a new adapter
// would make it appear: the old entry never goes missing in between.
inline void relink(const QString& dir, const QString& name, const QString& target)
{
    const std::filesystem::path tmp =
        (dir + QStringLiteral("/.") + name + QStringLiteral(".tmp")).toStdString();
    std::error_code ec;
    std::filesystem::remove(tmp, ec);
    std::filesystem::create_symlink(target.toStdString(), tmp, ec);
    std::filesystem::rename(tmp, (dir + QLatin1Char('/') + name).toStdString(), ec);
}

inline QStringList logLines(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QStringList lines = QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'));
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

// Fields of one CSV line, quotes honoured.
inline QStringList csvFields(const QString& line)
{
    QStringList fields;
    QString field;
    bool quoted = false;
    for (qsizetype i = 0; i < line.size(); ++i) {
        const QChar c = line[i];
        if (quoted) {
            if (c == u'"' && i + 1 < line.size() && line[i + 1] == u'"') {
                field += c;
                ++i;
            } else if (c == u'"') {
                quoted = false;
            } else {
                field += c;
            }
        } else if (c == u'"') {
            quoted = true;
        } else if (c == u',') {
            fields << field;
            field.clear();
        } else {
            field += c;
        }
    }
    fields << field;
    return fields;
}

// A program run as a child by fork() and exec. QProcess (Qt 6.4) starts children with vfork,
// whose child runs in this process's memory until it execs, which ThreadSanitizer takes for a
// fork of its own and then refuses every new thread; a plain fork it understands.
class Child {
public:
    ~Child()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            waitForFinished(5000);
        }
        closeFds();
    }
    bool start(const QString& program, const QStringList& args, const QStringList& env)
    {
        std::vector<QByteArray> storage;
        std::vector<char*> argv, envp;
        storage.push_back(QFile::encodeName(program));
        for (const QString& a : args)
            storage.push_back(a.toLocal8Bit());
        const size_t argc = storage.size();
        for (const QString& e : env)
            storage.push_back(e.toLocal8Bit());
        for (size_t i = 0; i < storage.size(); ++i)
            (i < argc ? argv : envp).push_back(storage[i].data());
        argv.push_back(nullptr);
        envp.push_back(nullptr);
        int out[2], err[2];
        if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0)
            return false;
        m_pid = ::fork();
        if (m_pid == 0) {
            ::dup2(out[1], 1);
            ::dup2(err[1], 2);
            ::execve(argv[0], argv.data(), envp.data());
            ::_exit(127);
        }
        ::close(out[1]);
        ::close(err[1]);
        m_out = out[0];
        m_err = err[0];
        return m_pid > 0;
    }
    pid_t pid() const { return m_pid; }
    // Collects its output until it has ended; false on time-out.
    bool waitForFinished(int timeoutMs)
    {
        QElapsedTimer t;
        t.start();
        while (m_out >= 0 || m_err >= 0) {
            pollfd fds[2] = {{m_out, POLLIN, 0}, {m_err, POLLIN, 0}};
            const qint64 left = timeoutMs - t.elapsed();
            if (left <= 0 || ::poll(fds, 2, int(left)) <= 0)
                return false;
            drain(m_out, m_stdout, fds[0].revents);
            drain(m_err, m_stderr, fds[1].revents);
        }
        int status = 0;
        while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
        }
        m_pid = -1;
        m_exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return true;
    }
    // Collects its output until some has come; false on time-out or when it ended first.
    bool waitForOutput(int timeoutMs)
    {
        QElapsedTimer t;
        t.start();
        while (m_stdout.isEmpty() && m_out >= 0) {
            pollfd fd{m_out, POLLIN, 0};
            const qint64 left = timeoutMs - t.elapsed();
            if (left <= 0 || ::poll(&fd, 1, int(left)) <= 0)
                return false;
            drain(m_out, m_stdout, fd.revents);
        }
        return !m_stdout.isEmpty();
    }
    // Collects its output until done() holds; false on time-out or when it ended first.
    bool waitUntil(const std::function<bool()>& done, int timeoutMs)
    {
        QElapsedTimer t;
        t.start();
        while (!done()) {
            if (m_out < 0 && m_err < 0)
                return false;
            pollfd fds[2] = {{m_out, POLLIN, 0}, {m_err, POLLIN, 0}};
            const qint64 left = timeoutMs - t.elapsed();
            if (left <= 0)
                return false;
            // done() may also hold by what happens elsewhere (a module's count): look again soon.
            if (::poll(fds, 2, int(std::min<qint64>(left, 50))) < 0)
                return false;
            drain(m_out, m_stdout, fds[0].revents);
            drain(m_err, m_stderr, fds[1].revents);
        }
        return true;
    }
    // Collects its output until its standard error holds text; false on time-out or when it
    // ended first.
    bool waitForError(const QByteArray& text, int timeoutMs)
    {
        QElapsedTimer t;
        t.start();
        while (!m_stderr.contains(text) && m_err >= 0) {
            pollfd fds[2] = {{m_out, POLLIN, 0}, {m_err, POLLIN, 0}};
            const qint64 left = timeoutMs - t.elapsed();
            if (left <= 0 || ::poll(fds, 2, int(left)) <= 0)
                return false;
            drain(m_out, m_stdout, fds[0].revents);
            drain(m_err, m_stderr, fds[1].revents);
        }
        return m_stderr.contains(text);
    }
    // As "head -1" does once it has its line: the child's writes to it fail from now on.
    void closeStandardOutput()
    {
        if (m_out >= 0)
            ::close(m_out);
        m_out = -1;
    }
    int exitCode() const { return m_exitCode; }
    const QByteArray& standardOutput() const { return m_stdout; }
    const QByteArray& standardError() const { return m_stderr; }

private:
    static void drain(int& fd, QByteArray& into, short revents)
    {
        if (fd < 0 || revents == 0)
            return;
        char buffer[4096];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
            into.append(buffer, n);
        } else {
            ::close(fd);
            fd = -1;
        }
    }
    void closeFds()
    {
        for (int* fd : {&m_out, &m_err}) {
            if (*fd >= 0)
                ::close(*fd);
            *fd = -1;
        }
    }
    pid_t m_pid = -1;
    int m_out = -1;
    int m_err = -1;
    int m_exitCode = -1;
    QByteArray m_stdout;
    QByteArray m_stderr;
};

// A keyreg program of its own in the fixture's folder (so its keyreg.ini is the fixture's),
// started with the fixture's port-link and state folders.
struct BatchFixture : KeyregFixture {
    QString exe;
    QStringList env;
    Child proc;

    BatchFixture() : KeyregFixture(false)
    {
        exe = dir.filePath(QStringLiteral("keyreg"));
        QFile::copy(QStringLiteral(KEYREG_EXE), exe);
        QDir().mkpath(portDir());
        // No real device behind COM3 at any time: a dangling link stands in for a missing one.
        relink(portDir(), QStringLiteral("COM3"), dir.filePath(QStringLiteral("no-such-device")));
        QProcessEnvironment system = QProcessEnvironment::systemEnvironment();
        system.insert(QStringLiteral("KEYREG_PORT_DIR"), portDir());
        system.insert(QStringLiteral("XDG_STATE_HOME"), stateDir());
        system.remove(QStringLiteral("DISPLAY"));
        system.remove(QStringLiteral("WAYLAND_DISPLAY"));
        system.remove(QStringLiteral("QT_QPA_PLATFORM"));  // no display of any kind is needed
        env = system.toStringList();
    }

    void writeSettings(const std::string& sendHead, const std::string& sendDlmt)
    {
        TRS232C r;
        comlink::applyDefaults(r);
        r.SendHead = sendHead;
        r.SendDlmt = sendDlmt;
        QVERIFY(comlink::saveSettingsFile(iniPath().toStdString(), r, std::string()));
    }
    QString writeTable(const QByteArray& bytes)
    {
        const QString path = dir.filePath(QStringLiteral("table.Csv"));
        QFile f(path);
        if (f.open(QIODevice::WriteOnly))
            f.write(bytes);
        return path;
    }
    void start(const QStringList& args) { QVERIFY(proc.start(exe, args, env)); }
    // Runs keyreg as the user nobody, outside every group; the fixture's folders are opened to
    // it (the state folder writable) as an ordinary user's own would be.
    void startAsNobody(const QStringList& args)
    {
        for (const QString& path : {dir.path(), stateDir()}) {
            QDir().mkpath(path);
            QVERIFY(::chmod(QFile::encodeName(path).constData(), path == dir.path() ? 0755 : 0777) == 0);
        }
        QStringList all;
        for (const std::string& a : asNobody({exe.toStdString()}))
            all << QString::fromStdString(a);
        all << args;
        QVERIFY(proc.start(QStringLiteral("/usr/bin/setpriv"), all.mid(1), env));
    }
    QStringList stdoutLines()
    {
        QStringList lines = QString::fromUtf8(proc.standardOutput()).split(QLatin1Char('\n'));
        lines.removeAll(QString());
        return lines;
    }
};

// A module plugged in behind COM3 (or another link): a simulator whose slave the link points at.
inline std::unique_ptr<modulesim::ModuleSim> plugIn(BatchFixture& f, const std::string& head,
                                                    const std::string& dlmt,
                                                    const QString& name = QStringLiteral("COM3"))
{
    auto sim = std::make_unique<modulesim::ModuleSim>();
    sim->setCommandFormat(head, dlmt);
    sim->setAnnounceSchedule(100, 300);
    sim->start();
    relink(f.portDir(), name, QString::fromStdString(sim->slavePath()));
    return sim;
}

// Pulled out: the link dangles first (so the name never falls back to a real device), then the
// line hangs up.
inline void unplug(BatchFixture& f, std::unique_ptr<modulesim::ModuleSim>& sim,
                   const QString& name = QStringLiteral("COM3"))
{
    relink(f.portDir(), name, f.dir.filePath(QStringLiteral("no-such-device")));
    sim->hangUp();
    sim.reset();
}

}  // namespace batchtest
