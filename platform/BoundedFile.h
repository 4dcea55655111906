#pragma once
// Reading a whole file that must be a regular file of bounded size. It is opened without
// blocking, so a FIFO or a device put in the file's place cannot hold up the program.

#include <cstddef>
#include <string>

namespace platform {

enum class BoundedRead {
    Ok,
    Missing,     // no such file
    Unreadable,  // it could not be opened or read
    NotRegular,  // a FIFO, a device, a folder
    TooLarge,    // larger than the limit, also when it grew to that while being read
};

// out holds the file's bytes on Ok and is empty otherwise.
BoundedRead readBoundedFile(const std::string& path, size_t limit, std::string& out);

}  // namespace platform
