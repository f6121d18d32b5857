/*
 * Counts all bytes of a line while two strings keep only its start and its end.
 */
#include "dumps/line_window.h"

#include <algorithm>

namespace dumps {

void LineWindow::Append(std::string_view bytes) {
  size_ += bytes.size();
  if (head_.size() < kWindow) head_.append(bytes.substr(0, kWindow - head_.size()));
  if (bytes.size() > kWindow) bytes.remove_prefix(bytes.size() - kWindow);
  tail_.append(bytes);
  // Trimming only past twice the window spares an erase on each small append.
  if (tail_.size() > 2 * kWindow) tail_.erase(0, tail_.size() - kWindow);
}

void LineWindow::Clear() {
  head_.clear();
  tail_.clear();
  size_ = 0;
}

std::string_view LineWindow::tail() const {
  const std::string_view all = tail_;
  return all.substr(all.size() - std::min(all.size(), kWindow));
}

}  // namespace dumps
