// Key-code data files. Files are CP932 text, or UTF-8 behind a byte-order mark; the reader takes
// the bytes line by line (0Ah is never part of a multi-byte character in either) and decodes
// each line whole, so positions count
// characters as the user sees them. A line end is never part of a value, a last line without
// one is taken whole, and lines have no length limit.

#include "KeyFile.h"

#include <QFile>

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

// The lines of the file one at a time, without their line ends: LF ends a line and one CR
// before it goes with it. The lines share the bytes of the file, which must outlive them.
class LineReader
{
public:
    explicit LineReader(const QByteArray& bytes) : m_bytes(bytes) {}
    bool next(QByteArray& line)
    {
        if (m_pos >= m_bytes.size())
            return false;
        qsizetype lf = m_bytes.indexOf('\n', m_pos);
        const bool last = lf < 0;
        if (last)
            lf = m_bytes.size();
        qsizetype end = lf;
        if (end > m_pos && m_bytes.at(end - 1) == '\r')
            --end;
        line = QByteArray::fromRawData(m_bytes.constData() + m_pos, end - m_pos);
        m_pos = last ? m_bytes.size() : lf + 1;
        return true;
    }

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
    const auto endLine = [&text] { text += QLatin1String("\r\n"); };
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
    if (form == TextForm::Utf8WithBom)
        return QByteArray(kUtf8Bom) + text.toUtf8();
    return platform::toCp932(text);
}

ReadResult read(const QByteArray& fileBytes, KeyTable& table)
{
    ReadResult result;
    clearRows(table, 1);
    table.headerMode = 0;

    const bool utf8 = fileBytes.startsWith(kUtf8Bom);
    if (utf8)
        result.form = TextForm::Utf8WithBom;
    const QByteArray bytes = utf8 ? fileBytes.mid(3) : fileBytes;
    bool tableLineRead = false;
    // Set on every way out; a return on an integer error comes after its line was looked at.
    result.empty = bytes.isEmpty();
    const auto finish = [&] { result.noTable = !result.empty && !tableLineRead; };

    int lastKey = kKeys; // rows after the last key read are cleared; none read clears nothing
    LineReader lines(bytes);
    QByteArray raw;
    while (lines.next(raw)) {
        const QString line = oneLine(utf8 ? QString::fromUtf8(raw) : platform::fromCp932(raw));
        if (line.isEmpty())
            break;
        tableLineRead = tableLineRead || isTableLine(line);
        const QChar kind = line[0];
        if (kind == u'M') {
            table.mkCode = line.mid(3, 4);
            table.idTicked = true;
            table.headerMode = 2;
        } else if (kind == u'I') {
            const int low = hexPair(line.mid(3, 2));
            const int high = hexPair(line.mid(5, 2));
            table.idCode = QString::asprintf("%04d", low + 256 * high);
            table.idTicked = true;
            if (table.headerMode == 0)
                table.headerMode = 1;
        } else if (kind == u'C') {
            table.mkCode = line.mid(7, 4);
            table.idTicked = false;
            table.headerMode = 2;
        } else if (kind == u'K') {
            const QString number = line.mid(3, 2);
            const std::optional<int32_t> n = comlink::strToInt(number);
            if (!n) {
                result.integerError = QStringLiteral("'%1' は整数ではありません").arg(number);
                finish();
                return result;
            }
            lastKey = *n;
            if (lastKey < 1 || lastKey > kKeys)
                break;
            const QString fields = line.mid(6); // position 6 is not looked at
            const qsizetype comma = fields.indexOf(u',');
            table.code[size_t(lastKey)] = comma < 0 ? fields : fields.left(comma);
            table.comment[size_t(lastKey)] = comma < 0 ? QString() : fields.mid(comma + 1);
        } else {
            break;
        }
    }
    clearRows(table, lastKey + 1);
    finish();
    return result;
}

std::optional<QByteArray> readFile(const QString& path, bool* refused)
{
    std::string bytes;
    const platform::BoundedRead read =
        platform::readBoundedFile(QFile::encodeName(path).toStdString(), kFileMax, bytes);
    if (refused)
        *refused = read == platform::BoundedRead::NotRegular || read == platform::BoundedRead::TooLarge;
    if (read != platform::BoundedRead::Ok)
        return std::nullopt;
    return QByteArray::fromStdString(bytes);
}

} // namespace keyfile
