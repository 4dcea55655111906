#pragma once
// CP932, the narrow code page of everything that leaves the programs: the serial line, data
// files, settings files. Conversion uses glibc iconv("CP932"); a character that CP932 cannot
// hold becomes '?', and a byte sequence that is not CP932 becomes U+FFFD.

#include <QByteArray>
#include <QString>

namespace platform {

QString fromCp932(const QByteArray& bytes);
QByteArray toCp932(const QString& text);

// Decodes a stream piece by piece: a lead byte at the end of one piece waits for the next.
class Cp932Decoder {
public:
    QString decode(const QByteArray& piece);
    QString flush();  // a dangling lead byte becomes U+FFFD

private:
    QByteArray m_pending;
};

}  // namespace platform
