// Folders and the files in them: where the thread dumps are saved.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/temporary_name.h"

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
// A file of a held folder as its listing sees it, a link not followed.
struct FolderFile {
  std::string name;
  // A regular file: not a link, a folder, a device or a pipe.
  bool regular = false;
  std::uint64_t bytes = 0;
  // When it was last written, in the unit of Clock::SystemTime (100 ns since
  // 1601, UTC).
  std::uint64_t modified = 0;
  // Owned by the watchdog's effective user. In a folder others may write in
  // with the sticky bit (as /tmp) the other files are other users': the
  // watchdog counts and removes only its own. On Windows the owner is not
  // read: every file counts as its own.
  bool own = false;
};

// A folder held open: each operation acts on the folder that stood at its
// path when it was held, whatever has been renamed or linked there since,
// and follows no link that stands in it.
class HeldFolder {
 public:
  virtual ~HeldFolder() = default;
  // The folder's path as it was held.
  virtual const std::string& path() const = 0;
  // Writes `bytes` as a new file under a temporary name made for this
  // write, TemporaryFileName(name, six random letters and digits), created
  // only where nothing stands at that name (no link followed), then renames
  // it `name` (replacing a file of that name), so that no reader ever finds
  // `name` half written. The file is on the disk before the rename, and the
  // rename before the return, so that a power loss too leaves either the
  // old state or the whole new file. On Windows a rename that meets `name`
  // held open by a reader (the metrics file's collector) is tried again a
  // few times, a few milliseconds apart. On failure no temporary file is
  // left.
  virtual bool WriteFileWhole(const std::string& name, std::string_view bytes,
                              std::string& whyNot) = 0;
  // Fills `files` with what stands in the folder (not "." nor "..").
  virtual bool ListFiles(std::vector<FolderFile>& files, std::string& whyNot) = 0;
  // Removes `name` where it is a regular file (true too where nothing stands
  // there); anything else is left as it is, and false.
  virtual bool RemoveFile(const std::string& name, std::string& whyNot) = 0;
};

class Folders {
 public:
  virtual ~Folders() = default;
  // Holds the folder `path` open; with `make`, makes it first where it is
  // missing (and the folders above it that are missing), with access for
  // its owner and read access for its group only. The folder must be one,
  // not a link to one; a folder that others than its owner (and root) may
  // write in without the sticky bit, or such a folder above it, is refused
  // (anyone could replace its files). `warning` is set where the folder is
  // held but is owned by another user (not the watchdog's, nor root): the
  // held folder keeps its files there all the same. The same path held
  // again while it is held and names the same folder gives the same folder,
  // and no warning again. On Windows a folder held cannot be renamed or
  // removed (it is opened without FILE_SHARE_DELETE). None, saying why in
  // `whyNot`, when it cannot be held.
  virtual std::shared_ptr<HeldFolder> HoldFolder(const std::string& path, bool make,
                                                 std::string& warning, std::string& whyNot) = 0;
  // What stands at `path` now, for this user (root may write in any folder
  // of a writable file system); `whyNot` says why for each state but
  // kFolder. `above` is set to the folder above `path` as this system names
  // it, or "" where there is none (a root, the current folder).
  virtual PathState LookAtFolder(const std::string& path, std::string& above,
                                 std::string& whyNot) = 0;
  // Fills `names` with the names in `folder` (not "." nor ".."), to read
  // (the pods' log folders).
  virtual bool ListFolder(const std::string& folder, std::vector<std::string>& names,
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
