// Folders and the files in them: where the thread dumps are saved.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// What stands at a folder's path, looked at without changing anything.
enum class PathState : std::uint8_t {
  kMissing,       // nothing: it would be made in the folder above it
  kFolder,        // a folder in which this user may make files and folders
  kClosedFolder,  // a folder in which this user may not (a read-only file system too)
  kNotFolder,     // something else, or what is there cannot be looked at
};

// Each operation that fails says why in `whyNot`: the path, and the system's
// reason ("<path>: <reason>").
class Folders {
 public:
  virtual ~Folders() = default;
  // Makes the folder `path`, and the folders above it that are missing. True
  // when it is a folder now (also when it was one already).
  virtual bool MakeFolder(const std::string& path, std::string& whyNot) = 0;
  // What stands at `path` now, for this user (root may write in any folder
  // of a writable file system); `whyNot` says why for each state but
  // kFolder. `above` is set to the folder above `path` as this system names
  // it, or "" where there is none (a root, the current folder).
  virtual PathState LookAtFolder(const std::string& path, std::string& above,
                                 std::string& whyNot) = 0;
  // Writes `bytes` as a new file `temporaryName` in `folder`, then renames it
  // `name` (replacing a file of that name), so that no reader ever finds
  // `name` half written. The file is on the disk before the rename, and the
  // rename before the return, so that a power loss too leaves either the
  // old state or the whole new file. On Windows a rename that meets `name`
  // held open by a reader (the metrics file's collector) is tried again a
  // few times, a few milliseconds apart. On failure no file `temporaryName`
  // is left.
  virtual bool WriteFileWhole(const std::string& folder, const std::string& temporaryName,
                              const std::string& name, std::string_view bytes,
                              std::string& whyNot) = 0;
  // Fills `names` with the names in `folder` (not "." nor "..").
  virtual bool ListFolder(const std::string& folder, std::vector<std::string>& names,
                          std::string& whyNot) = 0;
  // When the file `name` of `folder` was last written, in the unit of
  // Clock::SystemTime (100 ns since 1601, UTC); none when that cannot be
  // read (it has gone).
  virtual std::optional<std::uint64_t> ModifiedTime(const std::string& folder,
                                                    const std::string& name) = 0;
  // Removes the file `name` of `folder`.
  virtual bool RemoveFile(const std::string& folder, const std::string& name,
                          std::string& whyNot) = 0;
  // The watchdog's own lines as this system's text files end them: as they
  // are where a line ends in a line feed, each line feed as CR LF on
  // Windows (as the watchdog's own output writes them).
  virtual std::string OwnLines(std::string_view lines) = 0;
  // The characters that separate a path's folders and its name: "/", and
  // on Windows also "\\".
  virtual std::string_view PathSeparators() = 0;
};

}  // namespace platform
