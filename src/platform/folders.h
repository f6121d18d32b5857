// Folders and the files in them: where the thread dumps are saved.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace platform {

// Each operation that fails says why in `whyNot`: the path, and the system's
// reason ("<path>: <reason>").
class Folders {
 public:
  virtual ~Folders() = default;
  // Makes the folder `path`, and the folders above it that are missing. True
  // when it is a folder now (also when it was one already).
  virtual bool MakeFolder(const std::string& path, std::string& whyNot) = 0;
  // Writes `bytes` as a new file `temporaryName` in `folder`, then renames it
  // `name` (replacing a file of that name), so that no reader ever finds
  // `name` half written. The file is on the disk before the rename, and the
  // rename before the return, so that a power loss too leaves either the
  // old state or the whole new file. On failure no file `temporaryName` is
  // left.
  virtual bool WriteFileWhole(const std::string& folder, const std::string& temporaryName,
                              const std::string& name, std::string_view bytes,
                              std::string& whyNot) = 0;
  // Fills `names` with the names in `folder` (not "." nor "..").
  virtual bool ListFolder(const std::string& folder, std::vector<std::string>& names,
                          std::string& whyNot) = 0;
  // Removes the file `name` of `folder`.
  virtual bool RemoveFile(const std::string& folder, const std::string& name,
                          std::string& whyNot) = 0;
  // The watchdog's own lines as this system's text files end them: as they
  // are where a line ends in a line feed, each line feed as CR LF on
  // Windows (as the watchdog's own output writes them).
  virtual std::string OwnLines(std::string_view lines) = 0;
};

}  // namespace platform
