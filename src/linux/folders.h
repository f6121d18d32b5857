// The DUMPS folder on POSIX systems.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "platform/folders.h"

namespace platform {

class PosixHeldFolder;

// Six random letters and digits from the system's random source, for a
// temporary name.
std::string SystemRandomPart();

class PosixFolders : public Folders {
 public:
  PosixFolders() = default;
  // With the random parts of the temporary names drawn from `randomPart`
  // (a test's, to plant links at the names it will draw).
  explicit PosixFolders(std::function<std::string()> randomPart)
      : randomPart_(std::move(randomPart)) {}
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
  std::function<std::string()> randomPart_ = SystemRandomPart;
};

}  // namespace platform
