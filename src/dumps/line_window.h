// The line being read from a stream, kept in bounded memory: a line of any
// length is kept by its first and its last kWindow bytes.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace dumps {

class LineWindow {
 public:
  static constexpr std::size_t kWindow = 1024;

  // Adds bytes of the line (no line feed).
  void Append(std::string_view bytes);
  void Clear();

  // The bytes so far.
  std::size_t size() const { return size_; }
  // Whether the whole line is kept: then head() and tail() are the line.
  bool whole() const { return size_ <= kWindow; }
  // The first kWindow bytes, and the last ones.
  std::string_view head() const { return head_; }
  std::string_view tail() const;

 private:
  std::string head_;
  // The last bytes, between kWindow and 2 * kWindow of them once the line is
  // that long.
  std::string tail_;
  std::size_t size_ = 0;
};

}  // namespace dumps
