#pragma once
// INI profile files with the Windows profile-string rules: section and key names match
// without regard to case, blanks and tabs around a value are dropped, one pair of enclosing
// single or double quotes is removed, values are cut to 2047 bytes (one byte less when the
// cut would split a two-byte CP932 character). Values are narrow bytes (CP932), never
// converted. A write changes only the one line it concerns (or adds it), keeps every other
// byte of the file, and replaces the file atomically: temporary file beside it, fsync, rename.

#include <optional>
#include <string>

namespace platform {

constexpr size_t kProfileValueMax = 2047;

class ProfileFile {
public:
    explicit ProfileFile(std::string path) : m_path(std::move(path)) {}

    const std::string& path() const { return m_path; }

    // The value of key in section, or nullopt when the file, the section or the key is missing.
    // A key present with an empty value gives "".
    std::optional<std::string> read(const std::string& section, const std::string& key) const;
    std::string readString(const std::string& section, const std::string& key,
                           const std::string& fallback) const;

    // Writes one key at once. An existing key's value is replaced in place (the key keeps the
    // spelling the file has); a missing key goes after the last non-blank line of its section; a
    // missing section goes at the end after a blank line. Added lines take the file's line end
    // (CRLF for a new file). Through a symbolic link the target file is replaced and keeps its
    // mode. False, with the old file left byte-identical, when the file cannot be read or
    // written, or when a name or the value holds a line break (which would read back as other
    // keys) or a name would not read back as itself.
    bool write(const std::string& section, const std::string& key, const std::string& value);

private:
    std::string m_path;
};

}  // namespace platform
