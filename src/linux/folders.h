// The DUMPS folder on POSIX systems.
#pragma once

#include "platform/folders.h"

namespace platform {

// Does the folder work through direct POSIX calls and keeps no state between them; a method that
// returns false says why in `whyNot`.
class PosixFolders : public Folders {
 public:
  bool MakeFolder(const std::string& path, std::string& whyNot) override;
  // Sets `above` whatever the outcome: "/a/b/" gives "/a", "a" gives ".", "/" gives "".
  PathState LookAtFolder(const std::string& path, std::string& above, std::string& whyNot) override;
  // Renames the flushed temporary file over `name`, so a failed write leaves an older `name`
  // intact.
  bool WriteFileWhole(const std::string& folder, const std::string& temporaryName,
                      const std::string& name, std::string_view bytes,
                      std::string& whyNot) override;
  bool ListFolder(const std::string& folder, std::vector<std::string>& names,
                  std::string& whyNot) override;
  std::optional<std::uint64_t> ModifiedTime(const std::string& folder,
                                            const std::string& name) override;
  // A file already gone (ENOENT) counts as removed.
  bool RemoveFile(const std::string& folder, const std::string& name, std::string& whyNot) override;
  std::string OwnLines(std::string_view lines) override { return std::string(lines); }
  std::string_view PathSeparators() override { return "/"; }
};

}  // namespace platform
