#include "platform/output_writer.h"

namespace platform {

void OutputWriter::Own(Stream stream, std::string_view text) {
  if (ownText_ == nullptr) {
    Raw(stream, text);
    return;
  }
  // Translated outside the lock: only the write itself is one at a time.
  const std::string translated = ownText_(text);
  Raw(stream, translated);
}

void OutputWriter::Warning(std::string_view title, std::string_view text) {
  std::string line(title);
  line.append(": ").append(text).push_back('\n');
  Own(Stream::kError, line);
}

void OutputWriter::Raw(Stream stream, std::string_view bytes) {
  const std::lock_guard<std::mutex> hold(mutex_);
  sink_(stream, bytes);
}

}  // namespace platform
