#pragma once
// Replacing a whole file so that a crash, a kill or a full disk leaves either the old file or
// the new one: the new bytes go to a temporary file beside it, which is synced and renamed
// over the old one, and the folder is synced after the rename.

#include <string>

namespace platform {

// The file a write to path goes to: path itself, or the end of its chain of symbolic links,
// which need not exist yet (a dangling link names the file to create). False, with *why, for a
// loop of links or a path that cannot be looked at.
bool writeTarget(const std::string& path, std::string& target, std::string* why);

// The temporary file replaceWholeFile writes beside target: one fixed name per file, so that
// what a write killed before its rename left behind is taken up by the next write.
std::string replacementPath(const std::string& target);

// Replaces the file at path (through symbolic links: the link stays a link) with data. A target
// that exists and is no regular file (a FIFO, a device, a folder), or that may not be written,
// is refused and left alone.
// The new file keeps the old one's permission bits (or gets what a plain create gives). Two
// writers of one file at once do not mix: the second is refused while the first writes. False,
// with the old file unchanged and *why (when given) saying why for people ("Permission denied",
// "it is not a regular file"; the path is not part of it), when the file could not be replaced.
bool replaceWholeFile(const std::string& path, const std::string& data, std::string* why = nullptr);

}  // namespace platform
