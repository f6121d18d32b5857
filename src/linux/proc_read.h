// Reading the small files of /proc on Linux.
#pragma once

#include <cstddef>
#include <string_view>

namespace platform {

// Reads up to `size` bytes of the file at `path` relative to the open folder
// `folder` into `buffer`; empty when it cannot be opened or read (a process
// or thread that has ended meanwhile).
std::string_view ReadSmallFileAt(int folder, const char* path, char* buffer, std::size_t size);

// Whether a /proc folder entry names a process or thread (a number).
inline bool IsIdEntry(const char* name) { return name[0] >= '1' && name[0] <= '9'; }

}  // namespace platform
