// Reading and writing INI profile files byte by byte. A file is split into lines (ending in LF
// or CRLF, the last one possibly without an end); a write touches only the bytes of the value
// it replaces, or inserts one line, and leaves every other byte as it was, so files written
// by Windows programs (CP932, CRLF) keep their layout.
//
// Layout of what a write adds:
//  - a missing key goes after the last non-blank line of its section, with the line end the
//    file already uses (CRLF for a file that has none yet);
//  - a missing section goes at the end of the file, after one blank line when the file is not
//    empty: "\r\n[SECTION]\r\nkey=value\r\n";
//  - an existing key keeps its own spelling, as the file has it, and everything up to the first
//    non-blank byte after its '='; from there to the line end the new value replaces the old.
// The first section of a name and the first key of a name in it are the ones read and written.

#include "Profile.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>
#include <string_view>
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
    size_t contentEnd = 0;  // where the line end (CR LF or LF) starts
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
        const size_t lf = text.find('\n', pos);
        line.end = lf == std::string::npos ? text.size() : lf + 1;
        line.contentEnd = lf == std::string::npos ? text.size() : lf;
        if (line.contentEnd > line.begin && text[line.contentEnd - 1] == '\r')
            --line.contentEnd;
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

enum class ReadResult { Ok, Missing, Failed };

ReadResult readWholeFile(const std::string& path, std::string& out)
{
    out.clear();
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return errno == ENOENT ? ReadResult::Missing : ReadResult::Failed;
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n > 0) {
            out.append(buf, size_t(n));
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        ::close(fd);
        return n == 0 ? ReadResult::Ok : ReadResult::Failed;
    }
}

bool writeAllFd(int fd, const std::string& data)
{
    size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n > 0) {
            done += size_t(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            return false;
        }
    }
    return true;
}

// Writes data to a temporary file beside target and renames it over target, so readers see
// either the old file or the new one, never a half-written one.
bool replaceAtomically(const std::string& target, const std::string& data)
{
    namespace fs = std::filesystem;
    const fs::path targetPath(target);
    fs::path dir = targetPath.parent_path();
    if (dir.empty())
        dir = ".";
    std::string tmpl = (dir / ("." + targetPath.filename().string() + ".XXXXXX")).string();
    const int fd = mkostemp(tmpl.data(), O_CLOEXEC);
    if (fd < 0)
        return false;

    // mkostemp creates 0600; give the file the old file's mode, or what a plain create gives.
    struct stat old {};
    mode_t mode;
    if (::stat(target.c_str(), &old) == 0 && S_ISREG(old.st_mode)) {
        mode = old.st_mode & 07777;
    } else {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        mode = 0666 & ~mask;
    }
    bool ok = ::fchmod(fd, mode) == 0;
    ok = ok && writeAllFd(fd, data);
    ok = ok && ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    ok = ok && ::rename(tmpl.c_str(), target.c_str()) == 0;
    if (!ok) {
        ::unlink(tmpl.c_str());
        return false;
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

std::optional<std::string> ProfileFile::read(const std::string& section, const std::string& key) const
{
    std::string text;
    if (readWholeFile(m_path, text) != ReadResult::Ok)
        return std::nullopt;
    const std::vector<Line> lines = splitLines(text);
    const SectionSpan span = findSection(lines, section);
    if (span.header == std::string::npos)
        return std::nullopt;
    const size_t k = findKey(lines, span, key);
    if (k == std::string::npos)
        return std::nullopt;
    const Line& line = lines[k];
    std::string_view value =
        trimmed(std::string_view(text.data() + line.valueBegin, line.contentEnd - line.valueBegin));
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
        value = value.substr(1, value.size() - 2);
    return cutValue(value);
}

std::string ProfileFile::readString(const std::string& section, const std::string& key,
                                    const std::string& fallback) const
{
    return read(section, key).value_or(fallback);
}

bool ProfileFile::write(const std::string& section, const std::string& key, const std::string& value)
{
    // A line break in any of them would put lines into the file that read back as other keys.
    if (badName(section, false) || badName(key, true) || hasLineBreak(value))
        return false;

    // Write through a symbolic link to the file it names, not over the link.
    std::string target = m_path;
    std::error_code ec;
    if (std::filesystem::is_symlink(m_path, ec)) {
        const auto resolved = std::filesystem::weakly_canonical(m_path, ec);
        if (ec)
            return false;
        target = resolved.string();
    }

    std::string text;
    if (readWholeFile(target, text) == ReadResult::Failed)
        return false;  // never replace a file whose old content could not be read

    const std::vector<Line> lines = splitLines(text);
    std::string eol = "\r\n";
    if (!lines.empty() && lines.front().end > lines.front().contentEnd)
        eol = text.substr(lines.front().contentEnd, lines.front().end - lines.front().contentEnd);
    const std::string newLine = key + "=" + value + eol;

    std::string out;
    const SectionSpan span = findSection(lines, section);
    if (span.header == std::string::npos) {
        out = text;
        if (!out.empty()) {
            if (lines.back().end == lines.back().contentEnd)
                out += eol;  // the last line had no end
            out += eol;
        }
        out += "[" + section + "]" + eol + newLine;
    } else if (const size_t k = findKey(lines, span, key); k != std::string::npos) {
        const Line& line = lines[k];
        size_t from = line.valueBegin;  // blanks after '=' stay, as the file had them
        while (from < line.contentEnd && isBlank(text[from]))
            ++from;
        out.reserve(text.size() + value.size());
        out.append(text, 0, from);
        out += value;
        out.append(text, line.contentEnd, std::string::npos);
    } else {
        size_t after = span.header;
        for (size_t i = span.header + 1; i < span.last; ++i) {
            if (lines[i].kind != Line::Blank)
                after = i;
        }
        const Line& line = lines[after];
        out.append(text, 0, line.end);
        if (line.end == line.contentEnd)
            out += eol;
        out += newLine;
        out.append(text, line.end, std::string::npos);
    }
    return replaceAtomically(target, out);
}

}  // namespace platform
