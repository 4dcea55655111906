#pragma once
// CP932, the narrow code page of everything that leaves the programs: the serial line, data
// files, settings files. The mapping itself is glibc's iconv("CP932"). Bytes always survive a
// round trip: toCp932(fromCp932(b)) == b for any bytes b. For that, a thin layer sits on top
// of iconv:
//   - the single bytes Windows maps on its own: 80h <-> U+0080, A0h <-> U+F8F0,
//     FDh-FFh <-> U+F8F1-U+F8F3;
//   - any other byte that does not start a character CP932 can read back as the same bytes
//     (a lone lead byte, an unassigned pair such as 85 40, the second spelling of a
//     character that CP932 holds twice, such as ED 40 beside FA 5C) is kept as the
//     private-use character U+F700 + byte (U+F780-U+F7FF); the byte after it is read anew.
// A character that CP932 cannot hold becomes '?'.

#include <QByteArray>
#include <QString>

namespace platform {

QString fromCp932(const QByteArray& bytes);
QByteArray toCp932(const QString& text);

// The characters of text (each once, in order) that do not come back unchanged from
// fromCp932(toCp932()): those CP932 lacks (é, Hangul, emoji) and those it keeps only as a
// look-alike (¥ is written as 5Ch and read back as a backslash).
QString cp932Unholdable(const QString& text);

// The text as it will read back from CP932, for input boxes: a character CP932 holds stays, one
// that it keeps as a look-alike becomes that look-alike (U+301C wave dash becomes U+FF5E), and
// one it lacks is dropped and appended to *dropped (each once) when dropped is given.
QString cp932Fit(const QString& text, QString* dropped = nullptr);

// Decodes a stream piece by piece: a lead byte at the end of one piece waits for the next.
class Cp932Decoder {
public:
    QString decode(const QByteArray& piece);
    QString flush();  // a dangling lead byte is kept as U+F700 + byte

private:
    QByteArray m_pending;
};

}  // namespace platform
