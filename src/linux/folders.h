// The DUMPS folder on POSIX systems.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "platform/folders.h"

namespace platform {

class PosixHeldFolder;

class PosixFolders : public Folders {
 public:
  std::shared_ptr<HeldFolder> HoldFolder(const std::string& path, bool make, std::string& warning,
                                         std::string& whyNot) override;
  PathState LookAtFolder(const std::string& path, std::string& above, std::string& whyNot) override;
  bool ListFolder(const std::string& folder, std::vector<std::string>& names,
                  std::string& whyNot) override;
  std::string OwnLines(std::string_view lines) override { return std::string(lines); }
  std::string_view PathSeparators() override { return "/"; }

 private:
  // The folders held, by the path they were held by, while someone holds
  // them.
  std::map<std::string, std::weak_ptr<PosixHeldFolder>> held_;
};

}  // namespace platform
