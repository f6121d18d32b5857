// The DUMPS folder on Windows; as the Folders role says.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/folders.h"

namespace platform {

// Holds the folder `path` (made first with `make`), as Folders::HoldFolder.
std::shared_ptr<HeldFolder> HoldWin32Folder(const std::string& path, bool make,
                                            std::string& whyNot);
PathState LookAtWin32Folder(const std::string& path, std::string& above, std::string& whyNot);
bool ListWin32Folder(const std::string& folder, std::vector<std::string>& names,
                     std::string& whyNot);

}  // namespace platform
