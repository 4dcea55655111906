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
#include <cstdint>

namespace platform {

QString fromCp932(const QByteArray& bytes);
QByteArray toCp932(const QString& text);

// The characters of text (each once, in order) that do not come back unchanged from
// fromCp932(toCp932()): those CP932 lacks (é, Hangul, emoji) and those it keeps only as a
// look-alike (¥ is written as 5Ch and read back as a backslash).
QString cp932Unholdable(const QString& text);

// The text as it will read back from CP932, for input boxes: a character CP932 lacks is dropped
// and appended to *dropped (each once) when dropped is given, and the rest is the whole text's
// bytes read back. So a character CP932 keeps as a look-alike becomes that look-alike (U+301C
// wave dash becomes U+FF5E), and a kept lead byte followed by a character that completes it
// becomes the character of the pair (U+F781 and "@" become U+3000, as 81 40 reads back).
// When cursor is given, the index it holds in text is moved to the same place in the result.
QString cp932Fit(const QString& text, QString* dropped = nullptr, qsizetype* cursor = nullptr);

// True when bytes are UTF-8 as the standard defines it: no stray continuation byte, no
// overlong form, no surrogate, nothing above U+10FFFF, no sequence cut at the end.
bool isValidUtf8(const QByteArray& bytes);

// The bytes iconv has read for this thread so far: a measure of the work conversions cost.
std::uint64_t cp932ConverterBytes();

// Decodes a stream piece by piece: a lead byte at the end of one piece waits for the next.
class Cp932Decoder {
public:
    QString decode(const QByteArray& piece);
    QString flush();  // a dangling lead byte is kept as U+F700 + byte

private:
    QByteArray m_pending;
};

}  // namespace platform
