#pragma once
// The program's end of the line in the simulator's tests: the pty slave opened raw with plain
// POSIX calls, so the tests see exactly the bytes the simulator writes.

#include <QByteArray>
#include <string>

class SlaveLine
{
public:
    explicit SlaveLine(const std::string& path);
    ~SlaveLine();
    SlaveLine(const SlaveLine&) = delete;
    SlaveLine& operator=(const SlaveLine&) = delete;

    bool isOpen() const { return m_fd >= 0; }
    int fd() const { return m_fd; }
    bool write(const QByteArray& bytes);
    // Reads until n bytes are in or timeoutMs has passed.
    QByteArray read(qsizetype n, int timeoutMs);
    // Reads whatever arrives within ms (for asserting silence).
    QByteArray readFor(int ms) { return read(1 << 30, ms); }
    // Waits for a hang-up of the line; returns the poll events seen (0 on time-out).
    short waitHangUp(int timeoutMs);

private:
    int m_fd = -1;
};
