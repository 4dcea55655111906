// Key-code data files. Files are CP932 text, or UTF-8 behind a byte-order mark; the reader takes
// the bytes line by line (0Dh and 0Ah are never part of a multi-byte character in either) and decodes
// each line whole, so positions count
// characters as the user sees them. A line end is never part of a value, a last line without
// one is taken whole, and lines have no length limit.

#include "KeyFile.h"

#include <QFile>

#include <cerrno>
#include <cstring>

#include "BoundedFile.h"
#include "CodePage.h"
#include "Commands.h"

namespace keyfile {

namespace {

constexpr char kUtf8Bom[] = "\xEF\xBB\xBF";

// The lines the writer writes begin so; a file without one is no table.
bool isTableLine(const QString& line)
{
    return line.startsWith(QLatin1String("KC:")) || line.startsWith(QLatin1String("MK:")) ||
           line.startsWith(QLatin1String("ID:")) || line.startsWith(QLatin1String("CUSTOM:"));
}

QString idLine(const QString& idCode)
{
    const uint32_t v = uint32_t(comlink::strToInt(idCode).value_or(1));
    return QString::asprintf("ID:%02X%02X", v & 0xFF, (v >> 8) & 0xFF);
}

// The lines of the file one at a time, without their line ends: CR LF, LF and a lone CR each
// end a line. The lines share the bytes of the file, which must outlive them.
class LineReader
{
public:
    explicit LineReader(const QByteArray& bytes) : m_bytes(bytes) {}
    bool next(QByteArray& line)
    {
        const qsizetype size = m_bytes.size();
        if (m_pos >= size)
            return false;
        const char* data = m_bytes.constData();
        qsizetype end = m_pos;
        while (end < size && data[end] != '\r' && data[end] != '\n')
            ++end;
        line = QByteArray::fromRawData(data + m_pos, end - m_pos);
        m_pos = end + (end + 1 < size && data[end] == '\r' && data[end + 1] == '\n' ? 2 : 1);
        return true;
    }
    bool atEnd() const { return m_pos >= m_bytes.size(); }

private:
    const QByteArray& m_bytes;
    qsizetype m_pos = 0;
};

// A hexadecimal byte of one or two digits; anything else, the empty text included, counts 0.
int hexPair(const QString& pair)
{
    if (pair.isEmpty())
        return 0;
    int value = 0;
    for (QChar c : pair) {
        const int d = comlink::digitValue(c, 16);
        if (d < 0)
            return 0;
        value = value * 16 + d;
    }
    return value;
}

// The end of the first line that has one; CR LF for bytes without a line end.
LineEnd firstLineEnd(const QByteArray& bytes)
{
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        if (bytes.at(i) == '\n')
            return LineEnd::Lf;
        if (bytes.at(i) == '\r')
            return i + 1 < bytes.size() && bytes.at(i + 1) == '\n' ? LineEnd::CrLf : LineEnd::Cr;
    }
    return LineEnd::CrLf;
}

const char* lineEndBytes(LineEnd end)
{
    switch (end) {
    case LineEnd::Lf:
        return "\n";
    case LineEnd::Cr:
        return "\r";
    case LineEnd::CrLf:
        break;
    }
    return "\r\n";
}

// Characters CP932 lacks, each once; a look-alike that CP932 holds (the wave dash) is sent as
// that and counts as held.
QString unsendableIn(const QString& code)
{
    QString lacked;
    platform::cp932Fit(code, &lacked);
    return lacked;
}

void clearRows(KeyTable& table, int from)
{
    for (int r = std::max(from, 1); r <= kKeys; ++r) {
        table.code[size_t(r)].clear();
        table.comment[size_t(r)].clear();
    }
}

} // namespace

QString oneLine(const QString& text)
{
    if (!text.contains(u'\r') && !text.contains(u'\n'))
        return text;
    QString out = text;
    out.replace(QLatin1String("\r\n"), QLatin1String(" "));
    out.replace(u'\r', u' ');
    out.replace(u'\n', u' ');
    return out;
}

QByteArray write(const KeyTable& table, TextForm form)
{
    QString text;
    text.reserve(72 * 12);
    const QLatin1String lineEnd(lineEndBytes(form.lineEnd));
    const auto endLine = [&text, lineEnd] { text += lineEnd; };
    if (table.headerMode == 2 && table.idTicked) {
        text += QLatin1String("MK:") + oneLine(table.mkCode);
        endLine();
        text += idLine(table.idCode);
        endLine();
    } else if (table.headerMode == 2) {
        text += QLatin1String("CUSTOM:") + oneLine(table.mkCode);
        endLine();
    } else if (table.headerMode == 1) {
        text += idLine(table.idCode);
        endLine();
    }
    for (int r = 1; r <= kKeys; ++r) {
        const char number[] = {'K', 'C', ':', char('0' + r / 10), char('0' + r % 10), ','};
        text += QLatin1String(number, sizeof number);
        text += oneLine(table.code[size_t(r)]);
        text += u',';
        text += oneLine(table.comment[size_t(r)]);
        endLine();
    }
    switch (form.encoding) {
    case Encoding::Utf8WithBom:
        return QByteArray(kUtf8Bom) + text.toUtf8();
    case Encoding::Cp932WithBom: {
        // Behind the mark, CP932 that happens to be valid UTF-8 (kana pairs such as ﾏｼ, once the
        // bytes that were not are gone) would read back as UTF-8: such a table goes without it.
        const QByteArray bytes = platform::toCp932(text);
        if (platform::isValidUtf8(bytes))
            return bytes;
        return QByteArray(kUtf8Bom) + bytes;
    }
    case Encoding::Cp932:
        break;
    }
    return platform::toCp932(text);
}

ReadResult read(const QByteArray& fileBytes, KeyTable& table)
{
    ReadResult result;
    clearRows(table, 1);
    table.headerMode = 0;

    const bool bom = fileBytes.startsWith(kUtf8Bom);
    const QByteArray bytes = bom ? fileBytes.mid(3) : fileBytes;
    const bool utf8 = bom && platform::isValidUtf8(bytes);
    result.form.encoding = !bom ? Encoding::Cp932 : utf8 ? Encoding::Utf8WithBom : Encoding::Cp932WithBom;
    result.form.lineEnd = firstLineEnd(bytes);
    bool tableLineRead = false;
    // Where each code came from, for naming the line of one that cannot be sent.
    std::array<int, kKeys + 1> codeLine{};
    std::array<QString, kKeys + 1> codeLineText;
    // Set on every way out; a return on an integer error comes after its line was looked at.
    result.empty = bytes.isEmpty();
    int lastKey = kKeys; // rows after the last key read are cleared; none read clears nothing
    const auto finish = [&] {
        result.noTable = !result.empty && !tableLineRead;
        for (int r = 0; r <= kKeys && !result.unsendable; ++r) {
            const QString& code = r == 0 ? table.mkCode : table.code[size_t(r)];
            if (codeLine[size_t(r)] == 0 || (r > 0 && r > lastKey))
                continue;
            const QString lacked = unsendableIn(code);
            if (!lacked.isEmpty())
                result.unsendable = Unsendable{codeLine[size_t(r)], r, lacked, codeLineText[size_t(r)]};
        }
    };

    LineReader lines(bytes);
    QByteArray raw;
    int lineNumber = 0;
    const auto stop = [&](const QString& line) {
        result.stoppedAt = lineNumber;
        result.stoppedLine = line;
        result.keyLineFromStop = line.startsWith(QLatin1String("KC:"));
        while (!result.keyLineFromStop && lines.next(raw))
            result.keyLineFromStop = raw.startsWith("KC:");
    };
    while (lines.next(raw)) {
        ++lineNumber;
        const QString line = utf8 ? QString::fromUtf8(raw) : platform::fromCp932(raw);
        if (line.isEmpty()) {
            if (!lines.atEnd())
                stop(line);
            break;
        }
        tableLineRead = tableLineRead || isTableLine(line);
        const QChar kind = line[0];
        if (kind == u'M' || kind == u'C') {
            table.mkCode = kind == u'M' ? line.mid(3, 4) : line.mid(7, 4);
            table.idTicked = kind == u'M';
            table.headerMode = 2;
            codeLine[0] = lineNumber;
            codeLineText[0] = line;
        } else if (kind == u'I') {
            const int low = hexPair(line.mid(3, 2));
            const int high = hexPair(line.mid(5, 2));
            table.idCode = QString::asprintf("%04d", low + 256 * high);
            table.idTicked = true;
            if (table.headerMode == 0)
                table.headerMode = 1;
        } else if (kind == u'K') {
            const QString number = line.mid(3, 2);
            const std::optional<int32_t> n = comlink::strToInt(number);
            if (!n) {
                result.integerError = QStringLiteral("'%1' は整数ではありません").arg(number);
                stop(line);
                finish();
                return result;
            }
            lastKey = *n;
            if (lastKey < 1 || lastKey > kKeys) {
                stop(line);
                break;
            }
            ++result.keyLines;
            const QString fields = line.mid(6); // position 6 is not looked at
            const qsizetype comma = fields.indexOf(u',');
            table.code[size_t(lastKey)] = comma < 0 ? fields : fields.left(comma);
            table.comment[size_t(lastKey)] = comma < 0 ? QString() : fields.mid(comma + 1);
            codeLine[size_t(lastKey)] = lineNumber;
            codeLineText[size_t(lastKey)] = line;
        } else {
            stop(line);
            break;
        }
    }
    clearRows(table, lastKey + 1);
    finish();
    return result;
}

QString describe(const Unsendable& unsendable)
{
    const QString what = unsendable.key == 0 ? QStringLiteral("the header's code")
                                             : QStringLiteral("the code of key %1").arg(unsendable.key);
    return QStringLiteral("line %1 (%2): %3 holds %4, which CP932 cannot send")
        .arg(unsendable.line)
        .arg(unsendable.lineText, what, unsendable.characters);
}

QString describeStop(const ReadResult& result)
{
    return QStringLiteral("line %1 (%2) ends the table before its last key line")
        .arg(result.stoppedAt)
        .arg(result.stoppedLine.isEmpty() ? QStringLiteral("an empty line") : result.stoppedLine);
}

std::optional<QByteArray> readFile(const QString& path, bool* refused, QString* why)
{
    std::string bytes;
    const platform::BoundedRead read =
        platform::readBoundedFile(QFile::encodeName(path).toStdString(), kFileMax, bytes);
    const int err = errno;  // of the open or read that failed
    if (refused)
        *refused = read == platform::BoundedRead::NotRegular || read == platform::BoundedRead::TooLarge;
    if (why) {
        switch (read) {
        case platform::BoundedRead::Ok:
            why->clear();
            break;
        case platform::BoundedRead::Missing:
            *why = QString::fromLocal8Bit(std::strerror(ENOENT));
            break;
        case platform::BoundedRead::Unreadable:
            *why = QString::fromLocal8Bit(std::strerror(err));
            break;
        case platform::BoundedRead::NotRegular:
            *why = QStringLiteral("not a regular file");
            break;
        case platform::BoundedRead::TooLarge:
            *why = QStringLiteral("larger than 1 MiB");
            break;
        }
    }
    if (read != platform::BoundedRead::Ok)
        return std::nullopt;
    return QByteArray::fromStdString(bytes);
}

QString unusableReason(const ReadResult& result)
{
    if (result.noTable)
        return QStringLiteral("no line begins with MK:, ID:, CUSTOM: or KC:");
    if (result.unsendable)
        return describe(*result.unsendable);
    return QString();
}

} // namespace keyfile
