// Reading the small files of /proc on Linux.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

namespace platform {

// Reads small /proc files whole, whatever their length, into a buffer of its
// own that grows to the longest file read and is used again: once it has
// grown, reading allocates nothing. (A process with hundreds of
// supplementary groups has a status file past 4 KiB, its SigCgt line after
// the Groups line.)
class ProcFileReader {
 public:
  // How a file's text comes. kOne: made whole at the first read and handed
  // out from there (stat, status), so a read that does not fill the space
  // given has reached the end. kMany: record by record, a page at most at a
  // time (children), so only a read of nothing is the end.
  enum class Pieces { kOne, kMany };

  // The text of the file at `path` relative to the open folder `folder`,
  // valid until the next read; empty when it cannot be opened or read to its
  // end (a process or thread that has ended meanwhile).
  std::string_view ReadAt(int folder, const char* path, Pieces pieces = Pieces::kMany);
  // The bytes the buffer holds now.
  std::size_t capacity() const { return buffer_.size(); }

 private:
  std::vector<char> buffer_;
};

// Whether a /proc folder entry names a process or thread (a number).
inline bool IsIdEntry(const char* name) { return name[0] >= '1' && name[0] <= '9'; }

}  // namespace platform
