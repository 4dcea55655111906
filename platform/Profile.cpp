// Reading and writing INI profile files byte by byte. A file is read (at most kProfileFileMax
// bytes) and split into lines (ending in CR LF, LF or a lone CR, the last one possibly without
// an end) once per ProfileFile for its reads and once per write; a write touches only the bytes
// of the values it replaces, or inserts lines, and leaves every other byte as it was, so files
// written by Windows programs (CP932, CRLF) keep their layout.
//
// Text forms: a file is CP932 bytes, UTF-8 after a byte-order mark (EF BB BF), or UTF-16LE after
// its mark (FF FE). The lines are parsed in a working text that is the file's own bytes for the
// first two and UTF-8 for UTF-16LE; values cross to the caller's CP932 at read and write, and a
// write puts the mark and the file's form back.
//
// Layout of what a write adds:
//  - a missing key goes after the last non-blank line of its section, with the line end the
//    file already uses when that is CR LF or LF (CR LF for a file that has none yet, and for one
//    whose lines end in a lone CR, which other programs glue to the next line);
//  - a missing section goes at the end of the file, after one blank line when the file is not
//    empty: "\r\n[SECTION]\r\nkey=value\r\n";
//  - an existing key keeps its own spelling, as the file has it, and everything up to the first
//    non-blank byte after its '='; from there to the line end the new value replaces the old.
// The first section of a name and the first key of a name in it are the ones read and written.

#include "Profile.h"

#include "BoundedFile.h"
#include "CodePage.h"
#include "FileReplace.h"

#include <QString>
#include <QStringDecoder>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <sys/stat.h>
#include <unistd.h>
#include <string_view>
#include <utility>
#include <vector>

namespace platform {

namespace {

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

char asciiLower(char c)
{
    return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
}

bool sameName(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (asciiLower(a[i]) != asciiLower(b[i]))
            return false;
    }
    return true;
}

std::string_view trimmed(std::string_view s)
{
    while (!s.empty() && isBlank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && isBlank(s.back()))
        s.remove_suffix(1);
    return s;
}

bool isCp932Lead(uint8_t b)
{
    return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
}

// Cuts to kProfileValueMax bytes without leaving half of a two-byte character at the end.
std::string cutValue(std::string_view v)
{
    if (v.size() <= kProfileValueMax)
        return std::string(v);
    size_t i = 0;
    while (i < kProfileValueMax) {
        const size_t width = isCp932Lead(uint8_t(v[i])) ? 2 : 1;
        if (i + width > kProfileValueMax)
            break;
        i += width;
    }
    return std::string(v.substr(0, i));
}

struct Line {
    enum Kind { Other, Blank, Section, Key };
    Kind kind = Other;
    size_t begin = 0;       // first byte of the line
    size_t contentEnd = 0;  // where the line end (CR LF, LF or CR) starts
    size_t end = 0;         // one past the line end
    std::string_view name;  // section or key name, trimmed
    size_t valueBegin = 0;  // for a key: the byte after '='
};

std::vector<Line> splitLines(const std::string& text)
{
    std::vector<Line> lines;
    size_t pos = 0;
    while (pos < text.size()) {
        Line line;
        line.begin = pos;
        const size_t brk = text.find_first_of("\r\n", pos);
        line.contentEnd = brk == std::string::npos ? text.size() : brk;
        line.end = line.contentEnd;
        if (brk != std::string::npos)
            line.end += text.compare(brk, 2, "\r\n") == 0 ? 2 : 1;
        const std::string_view content(text.data() + line.begin, line.contentEnd - line.begin);
        const std::string_view body = trimmed(content);
        if (body.empty()) {
            line.kind = Line::Blank;
        } else if (body.front() == '[') {
            line.kind = Line::Section;
            const size_t close = body.find(']');
            line.name = trimmed(body.substr(1, close == std::string_view::npos ? body.npos : close - 1));
        } else if (body.front() != ';') {
            const size_t eq = content.find('=');
            if (eq != std::string_view::npos) {
                line.kind = Line::Key;
                line.name = trimmed(content.substr(0, eq));
                line.valueBegin = line.begin + eq + 1;
            }
        }
        lines.push_back(line);
        pos = line.end;
    }
    return lines;
}

// The lines [header, last) of the first section called `section`, its header line included;
// header == npos when there is none.
struct SectionSpan {
    size_t header = std::string::npos;
    size_t last = 0;
};

SectionSpan findSection(const std::vector<Line>& lines, const std::string& section)
{
    SectionSpan span;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].kind != Line::Section)
            continue;
        if (span.header != std::string::npos) {
            span.last = i;
            return span;
        }
        if (sameName(lines[i].name, section))
            span.header = i;
    }
    span.last = lines.size();
    return span;
}

size_t findKey(const std::vector<Line>& lines, const SectionSpan& span, const std::string& key)
{
    for (size_t i = span.header + 1; i < span.last; ++i) {
        if (lines[i].kind == Line::Key && sameName(lines[i].name, key))
            return i;
    }
    return std::string::npos;
}

// Why something failed, for the caller to show.
std::string errnoText(int err)
{
    return std::strerror(err);
}

bool failWith(std::string* why, std::string text)
{
    if (why)
        *why = std::move(text);
    return false;
}

// Reads the whole file, refusing anything but a regular file of at most kProfileFileMax bytes.
ProfileState readBounded(const std::string& path, std::string& out, std::string* why = nullptr)
{
    const BoundedRead result = readBoundedFile(path, kProfileFileMax, out);
    const int err = errno;
    switch (result) {
    case BoundedRead::Ok:
        return ProfileState::Ok;
    case BoundedRead::Missing:
        return ProfileState::Missing;
    case BoundedRead::TooLarge:
        failWith(why, "the file is larger than 1 MiB and is taken as damaged");
        return ProfileState::TooLarge;
    case BoundedRead::NotRegular:
        failWith(why, "it is not a regular file");
        break;
    case BoundedRead::Unreadable:
        failWith(why, errnoText(err));
        break;
    }
    return ProfileState::Unreadable;
}

// ---- Text forms ----------------------------------------------------------------------------

enum class TextForm { Narrow, Utf8, Utf16Le };

constexpr std::string_view kUtf8Mark = "\xEF\xBB\xBF";
constexpr std::string_view kUtf16LeMark = "\xFF\xFE";

// The file's bytes as the working text the lines are parsed in. `exact` says whether writing
// the working text back in its form gives the same bytes; a UTF-16LE file with an odd length or
// an unpaired surrogate does not, and is then never rewritten.
struct WorkingText {
    TextForm form = TextForm::Narrow;
    std::string text;
    bool exact = true;
};

std::string utf16LeBytes(const QString& text)
{
    std::string out;
    out.reserve(size_t(text.size()) * 2);
    for (const QChar c : text) {
        out += char(c.unicode() & 0xFF);
        out += char(c.unicode() >> 8);
    }
    return out;
}

WorkingText workingText(std::string bytes)
{
    WorkingText w;
    if (bytes.compare(0, kUtf8Mark.size(), kUtf8Mark) == 0) {
        w.form = TextForm::Utf8;
        w.text = bytes.substr(kUtf8Mark.size());
    } else if (bytes.compare(0, kUtf16LeMark.size(), kUtf16LeMark) == 0) {
        w.form = TextForm::Utf16Le;
        const std::string_view units = std::string_view(bytes).substr(kUtf16LeMark.size());
        QString text(qsizetype(units.size() / 2), Qt::Uninitialized);
        for (qsizetype i = 0; i < text.size(); ++i)
            text[i] = QChar(char16_t(uint8_t(units[size_t(2 * i)]) | uint8_t(units[size_t(2 * i + 1)]) << 8));
        const QByteArray utf8 = text.toUtf8();
        w.text.assign(utf8.constData(), size_t(utf8.size()));
        // A lone surrogate would come back as U+FFFD, an odd last byte not at all.
        w.exact = units.size() % 2 == 0 && text.isValidUtf16();
    } else {
        w.text = std::move(bytes);
    }
    return w;
}

std::string fileBytes(TextForm form, const std::string& text)
{
    switch (form) {
    case TextForm::Narrow:
        break;
    case TextForm::Utf8:
        return std::string(kUtf8Mark) + text;
    case TextForm::Utf16Le: {
        // A mark at the start of the text is a character of it, not one to drop.
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::ConvertInitialBom);
        const QString units = decoder.decode(QByteArrayView(text.data(), qsizetype(text.size())));
        return std::string(kUtf16LeMark) + utf16LeBytes(units);
    }
    }
    return text;
}

bool isAscii(std::string_view s)
{
    for (const char c : s) {
        if (uint8_t(c) >= 0x80)
            return false;
    }
    return true;
}

// The caller's CP932 bytes as the working text holds them, and back. A character of a UTF-8 or
// UTF-16 file that CP932 lacks reads as '?', as the narrow Windows profile functions give it.
std::string toWorking(TextForm form, const std::string& cp932)
{
    if (form == TextForm::Narrow || isAscii(cp932))
        return cp932;
    const QByteArray utf8 = platform::fromCp932(QByteArray::fromStdString(cp932)).toUtf8();
    return std::string(utf8.constData(), size_t(utf8.size()));
}

std::string fromWorking(TextForm form, std::string_view text)
{
    if (form == TextForm::Narrow || isAscii(text))
        return std::string(text);
    const QByteArray cp932 = platform::toCp932(QString::fromUtf8(text.data(), qsizetype(text.size())));
    return std::string(cp932.constData(), size_t(cp932.size()));
}

// ---- Replacing the file --------------------------------------------------------------------

// Writes all of data from the start of the file, whatever the descriptor's offset.
bool pwriteAllFd(int fd, const std::string& data)
{
    size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::pwrite(fd, data.data() + done, data.size() - done, off_t(done));
        if (n > 0) {
            done += size_t(n);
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

// Puts the old content back after a failed rewrite in place; says what is left when that fails
// as well, since the file is then no longer what it was.
std::string restoreInPlace(int fd, const std::string& old, int firstError)
{
    std::string why = errnoText(firstError);
    if (!pwriteAllFd(fd, old) || ::ftruncate(fd, off_t(old.size())) != 0 || ::fsync(fd) != 0)
        why += "; the old content could not be put back either (" + errnoText(errno) + ")";
    return why;
}

// Rewrites target in place with data, for a folder that cannot take a temporary file. The room
// for a longer file is taken first, so a full disk fails before a byte changes; any later
// failure puts the old content back.
bool rewriteInPlace(const std::string& target, const std::string& data, const std::string& old,
                    std::string* why)
{
    const int fd = ::open(target.c_str(), O_WRONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return failWith(why, errnoText(errno));
    if (data.size() > old.size()) {
        if (const int err = ::posix_fallocate(fd, 0, off_t(data.size())); err != 0) {
            // A failed allocation may still have made the file longer (zeros after the old end).
            std::string text = errnoText(err);
            if (::ftruncate(fd, off_t(old.size())) != 0)
                text += "; the file is left longer, with zero bytes after its old content";
            ::close(fd);
            return failWith(why, std::move(text));
        }
    }
    bool ok = pwriteAllFd(fd, data) && ::ftruncate(fd, off_t(data.size())) == 0 && ::fsync(fd) == 0;
    std::string text;
    if (!ok)
        text = restoreInPlace(fd, old, errno);
    if (::close(fd) != 0 && ok) {
        ok = false;
        text = errnoText(errno);
    }
    return ok || failWith(why, std::move(text));
}

// Writes data to a temporary file beside target and renames it over target, so readers see
// either the old file or the new one, never a half-written one. `old` is target's content now
// (exists says whether there is a target at all).
bool replaceFile(const std::string& target, const std::string& data, bool exists, const std::string& old,
                 std::string* why)
{
    namespace fs = std::filesystem;
    // A read-only file stays as it is: renaming over it would replace it all the same.
    if (exists && ::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0)
        return failWith(why, errnoText(errno));
    const fs::path targetPath(target);
    fs::path dir = targetPath.parent_path();
    if (dir.empty())
        dir = ".";
    std::string tempName = ".";
    tempName += targetPath.filename().string();
    tempName += ".XXXXXX";
    std::string tmpl = (dir / tempName).string();
    const int fd = mkostemp(tmpl.data(), O_CLOEXEC);
    if (fd < 0) {
        const int err = errno;
        // A folder that cannot be written, holding a file that can.
        if (exists && (err == EACCES || err == EPERM))
            return rewriteInPlace(target, data, old, why);
        return failWith(why, errnoText(err));
    }

    // mkostemp creates 0600; give the file the old file's mode, or what a plain create gives.
    struct stat st {};
    mode_t mode;
    if (exists && ::stat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
        mode = st.st_mode & 07777;
    } else {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        mode = 0666 & ~mask;
    }
    bool ok = ::fchmod(fd, mode) == 0;
    ok = ok && pwriteAllFd(fd, data);
    ok = ok && ::fsync(fd) == 0;
    int err = ok ? 0 : errno;
    if (::close(fd) != 0 && ok) {
        ok = false;
        err = errno;
    }
    if (ok && ::rename(tmpl.c_str(), target.c_str()) != 0) {
        ok = false;
        err = errno;
    }
    if (!ok) {
        ::unlink(tmpl.c_str());
        return failWith(why, errnoText(err));
    }
    const int dirFd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        ::fsync(dirFd);  // makes the rename itself survive a crash; nothing to do if it fails
        ::close(dirFd);
    }
    return true;
}

bool hasLineBreak(const std::string& s)
{
    return s.find('\n') != std::string::npos || s.find('\r') != std::string::npos;
}

// A name that would not read back as itself: empty, padded, holding a line break, or (for a
// key) an '=' that would split it.
bool badName(const std::string& name, bool isKey)
{
    if (name.empty() || hasLineBreak(name) || trimmed(name).size() != name.size())
        return true;
    return isKey ? name.find('=') != std::string::npos || name.front() == '[' || name.front() == ';'
                 : name.find(']') != std::string::npos;
}

}  // namespace

namespace {

// The value of a key line as a read gives it to the caller: blanks and one pair of quotes
// dropped, in CP932, cut to the longest value.
std::string valueOf(const std::string& text, TextForm form, const Line& line)
{
    std::string_view value =
        trimmed(std::string_view(text.data() + line.valueBegin, line.contentEnd - line.valueBegin));
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
        value = value.substr(1, value.size() - 2);
    return cutValue(fromWorking(form, value));
}

}  // namespace

struct ProfileFile::Parsed {
    ProfileState state = ProfileState::Missing;
    TextForm form = TextForm::Narrow;
    std::string text;         // the working text
    std::vector<Line> lines;  // views into text, which never moves
};

ProfileFile::ProfileFile(std::string path) : m_path(std::move(path)) {}

ProfileFile::~ProfileFile() = default;

const ProfileFile::Parsed& ProfileFile::parsed() const
{
    if (!m_parsed) {
        m_parsed = std::make_unique<Parsed>();
        std::string bytes;
        m_parsed->state = readBounded(m_path, bytes);
        if (m_parsed->state == ProfileState::Ok) {
            WorkingText w = workingText(std::move(bytes));
            m_parsed->form = w.form;
            m_parsed->text = std::move(w.text);
            m_parsed->lines = splitLines(m_parsed->text);
        }
    }
    return *m_parsed;
}

ProfileState ProfileFile::state() const
{
    return parsed().state;
}

std::optional<std::string> ProfileFile::read(const std::string& section, const std::string& key) const
{
    const Parsed& file = parsed();
    if (file.state != ProfileState::Ok)
        return std::nullopt;
    const std::vector<Line>& lines = file.lines;
    const SectionSpan span = findSection(lines, toWorking(file.form, section));
    if (span.header == std::string::npos)
        return std::nullopt;
    const size_t k = findKey(lines, span, toWorking(file.form, key));
    if (k == std::string::npos)
        return std::nullopt;
    return valueOf(file.text, file.form, lines[k]);
}

std::string ProfileFile::readString(const std::string& section, const std::string& key,
                                    const std::string& fallback) const
{
    return read(section, key).value_or(fallback);
}

namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

void setPair(Pairs& pairs, const std::string& key, const std::string& value)
{
    for (auto& [k, v] : pairs) {
        if (sameName(k, key)) {
            v = value;
            return;
        }
    }
    pairs.emplace_back(key, value);
}

// What the entries do to the file, worked out against its one split: values replaced on their
// lines, lines added after a line of an existing section, sections added at the end.
struct Edits {
    std::map<size_t, std::string> replace;  // key line -> new value
    std::map<size_t, Pairs> insertAfter;    // line -> keys added after it
    std::vector<std::pair<std::string, Pairs>> newSections;
};

// e holds names and value in CP932, as the caller gives them.
void planEntry(Edits& edits, const std::vector<Line>& lines, const std::string& text, TextForm form,
               const ProfileFile::Entry& cp932)
{
    const ProfileFile::Entry e{toWorking(form, cp932.section), toWorking(form, cp932.key),
                               toWorking(form, cp932.value)};
    const SectionSpan span = findSection(lines, e.section);
    if (span.header == std::string::npos) {
        for (auto& [name, pairs] : edits.newSections) {
            if (sameName(name, e.section)) {
                setPair(pairs, e.key, e.value);
                return;
            }
        }
        edits.newSections.push_back({e.section, Pairs{{e.key, e.value}}});
        return;
    }
    if (const size_t k = findKey(lines, span, e.key); k != std::string::npos) {
        // The value it reads back as is no change: the line stays byte for byte, also where the
        // reading lost something (a character CP932 lacks in a UTF-8 file, quotes, blanks).
        if (valueOf(text, form, lines[k]) == cp932.value)
            edits.replace.erase(k);
        else
            edits.replace[k] = e.value;
        return;
    }
    size_t after = span.header;
    for (size_t i = span.header + 1; i < span.last; ++i) {
        if (lines[i].kind != Line::Blank)
            after = i;
    }
    setPair(edits.insertAfter[after], e.key, e.value);
}

// The line end for added lines: the first line's own when it is CR LF or LF, else CR LF.
std::string addedLineEnd(const std::string& text, const std::vector<Line>& lines)
{
    if (lines.empty() || text.compare(lines.front().contentEnd, 1, "\n") != 0)
        return "\r\n";
    return "\n";
}

std::string applyEdits(const std::string& text, const std::vector<Line>& lines, const Edits& edits)
{
    const std::string eol = addedLineEnd(text, lines);
    std::string out;
    out.reserve(text.size() + 256);
    for (size_t i = 0; i < lines.size(); ++i) {
        const Line& line = lines[i];
        if (const auto r = edits.replace.find(i); r != edits.replace.end()) {
            // Blanks after '=' stay, as the file had them, unless the value brings its own:
            // kept too, they would grow by the value's blanks at every write.
            size_t from = line.valueBegin;
            const bool ownBlank = !r->second.empty() && isBlank(r->second.front());
            while (!ownBlank && from < line.contentEnd && isBlank(text[from]))
                ++from;
            out.append(text, line.begin, from - line.begin);
            out += r->second;
            out.append(text, line.contentEnd, line.end - line.contentEnd);
        } else {
            out.append(text, line.begin, line.end - line.begin);
        }
        if (const auto ins = edits.insertAfter.find(i); ins != edits.insertAfter.end()) {
            if (line.end == line.contentEnd)
                out += eol;  // the line had no end
            for (const auto& [key, value] : ins->second)
                out += key + "=" + value + eol;
        }
    }
    for (const auto& [name, pairs] : edits.newSections) {
        if (!out.empty()) {
            // The last line had no end, or a lone CR that a reader of CR LF lines would take for
            // part of the blank line after it: its end is made whole first.
            if (out.back() != '\n' && out.back() != '\r')
                out += eol;
            else if (out.back() == '\r' && eol == "\r\n")
                out += '\n';
            out += eol;
        }
        out += "[" + name + "]" + eol;
        for (const auto& [key, value] : pairs)
            out += key + "=" + value + eol;
    }
    return out;
}

// Why an entry cannot be written, or "" when it can.
std::string refusal(const ProfileFile::Entry& e)
{
    if (badName(e.section, false))
        return "\"" + e.section + "\" cannot be a section name";
    if (badName(e.key, true))
        return "\"" + e.key + "\" cannot be a key name";
    if (hasLineBreak(e.value))
        return "the value of " + e.key + " holds a line break";
    return {};
}

}  // namespace

bool ProfileFile::write(const std::vector<Entry>& entries, std::string* why)
{
    std::string target;
    if (!writeTarget(m_path, target, why))
        return false;
    // The file as it is now, read once for the whole list.
    m_parsed.reset();
    std::string bytes;
    const ProfileState state = readBounded(target, bytes, why);
    if (state == ProfileState::TooLarge || state == ProfileState::Unreadable)
        return false;  // never replace a file whose old content could not be read
    const WorkingText file = workingText(bytes);
    if (!file.exact)
        return failWith(why, "it is UTF-16 text that would not be written back unchanged");
    const std::vector<Line> lines = splitLines(file.text);

    // A line break in any entry would put lines into the file that read back as other keys:
    // such a list is not written at all.
    for (const Entry& e : entries) {
        if (const std::string refused = refusal(e); !refused.empty())
            return failWith(why, refused);
    }
    Edits edits;
    for (const Entry& e : entries)
        planEntry(edits, lines, file.text, file.form, e);
    if (edits.replace.empty() && edits.insertAfter.empty() && edits.newSections.empty())
        return true;
    const std::string out = fileBytes(file.form, applyEdits(file.text, lines, edits));
    return replaceFile(target, out, state == ProfileState::Ok, bytes, why);
}

bool ProfileFile::write(const std::string& section, const std::string& key, const std::string& value,
                        std::string* why)
{
    return write(std::vector<Entry>{{section, key, value}}, why);
}

}  // namespace platform
