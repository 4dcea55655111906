#pragma once
// INI profile files with the Windows profile-string rules: section and key names match
// without regard to case, blanks and tabs around a value are dropped, one pair of enclosing
// single or double quotes is removed, values are cut to 2047 bytes (one byte less when the
// cut would split a two-byte CP932 character). Lines end in CR LF, LF or a lone CR. Values are
// narrow bytes (CP932). A file that starts with a UTF-8 byte-order mark is UTF-8 text, one that
// starts with the UTF-16LE mark (Notepad's "Unicode") is UTF-16LE text: values are converted
// from and to CP932 at the border (a character CP932 lacks reads as '?'), and a write keeps the
// mark and the file's encoding. A write changes only the lines it concerns (or adds them), keeps
// every other byte of the file, and replaces the file atomically: temporary file beside it,
// fsync, rename.

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform {

constexpr size_t kProfileValueMax = 2047;
// A settings file larger than this is taken as damaged: it is not read and never replaced.
constexpr size_t kProfileFileMax = 1024 * 1024;

enum class ProfileState {
    Missing,  // no file: every key has its default
    Ok,
    TooLarge,    // larger than kProfileFileMax
    Unreadable,  // no rights, not a regular file, an I/O error
};

class ProfileFile {
public:
    explicit ProfileFile(std::string path);
    ~ProfileFile();

    const std::string& path() const { return m_path; }

    // The file is read and split into lines once, on the first call that needs it; the reads
    // after it use that one reading.
    ProfileState state() const;

    // The value of key in section, or nullopt when the file, the section or the key is missing
    // (or the file is too large or unreadable). A key present with an empty value gives "".
    std::optional<std::string> read(const std::string& section, const std::string& key) const;
    std::string readString(const std::string& section, const std::string& key,
                           const std::string& fallback) const;

    struct Entry {
        std::string section;
        std::string key;
        std::string value;
    };

    // Writes the entries, in order, with one reading of the file and one replacement of it. An
    // existing key's value is replaced in place (the key keeps the spelling the file has); a
    // missing key goes after the last non-blank line of its section; a missing section goes at
    // the end after a blank line. Added lines take the file's line end when it is CR LF or LF,
    // and CR LF otherwise (a new file, a file whose lines end in a lone CR).
    // A key whose line already reads back as the value given is left as it is, byte for byte.
    // An entry whose name or value holds a line break (which would read back as other keys), or
    // whose name would not read back as itself, refuses the whole list: nothing is written.
    // False, with the old file left byte-identical, when an entry was refused or the file cannot
    // be read or written. The file is replaced atomically (temporary file
    // beside it, fsync, rename); where its folder cannot take the temporary file, a file that
    // may be written is rewritten in place, and its old content put back if that fails. A file
    // that is read-only is not replaced; one that is too large or unreadable is never touched,
    // nor is a UTF-16LE file that would not come back byte for byte (an odd length, a lone
    // surrogate). Through a symbolic link (a chain of them, or a dangling one) the file it names
    // is written or created; the link stays a link.
    // On false, *why (when given) says why for people, for example "Permission denied", "No
    // space left on device", "it is not a regular file", "the value of PortName holds a line
    // break"; the path is not part of it.
    bool write(const std::vector<Entry>& entries, std::string* why = nullptr);
    // One key at once.
    bool write(const std::string& section, const std::string& key, const std::string& value,
               std::string* why = nullptr);

private:
    struct Parsed;
    const Parsed& parsed() const;

    std::string m_path;
    mutable std::unique_ptr<Parsed> m_parsed;
};

}  // namespace platform
