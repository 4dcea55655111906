#pragma once
// INI profile files with the Windows profile-string rules: section and key names match
// without regard to case, blanks and tabs around a value are dropped, one pair of enclosing
// single or double quotes is removed, values are cut to 2047 bytes. Values are narrow bytes
// (CP932). A write changes only the one line it concerns (or appends it), keeps every other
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

    // Writes one key at once. False when the file cannot be written; the old file then stays.
    bool write(const std::string& section, const std::string& key, const std::string& value);

private:
    std::string m_path;
};

}  // namespace platform
