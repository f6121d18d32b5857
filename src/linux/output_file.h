// A watched process's standard output, where it is a regular file: opened
// again through /proc/PID/fd/1 and read, never written.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/platform.h"

namespace platform {

// What a standard output that is no regular file is, for the user: from the
// kind of file (`mode`, st_mode's file type) and the link's text in /proc
// ("pipe:[4711]", "socket:[4712]", "/dev/pts/0", "/dev/null").
std::string DescribeOutput(unsigned mode, std::string_view link);

// The standard output of process `processId` opened for reading when it is
// a regular file; otherwise null, and `where` says what it is or why it
// cannot be told.
std::unique_ptr<OutputFile> OpenProcessOutputFile(std::uint32_t processId, std::string& where);

}  // namespace platform
