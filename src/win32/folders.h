// The DUMPS folder on Windows; as the Folders role says.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/folders.h"

namespace platform {

// Win32Platform's folder methods hand their arguments unchanged to these functions and return the
// results as they are, so a signature changed here must be changed there too. Files are named by
// folder and name separately.
bool MakeWin32Folder(const std::string& path, std::string& whyNot);
PathState LookAtWin32Folder(const std::string& path, std::string& above, std::string& whyNot);
bool WriteWin32FileWhole(const std::string& folder, const std::string& temporaryName,
                         const std::string& name, std::string_view bytes, std::string& whyNot);
bool ListWin32Folder(const std::string& folder, std::vector<std::string>& names,
                     std::string& whyNot);
// With no `whyNot`, an empty result is all the caller learns of a failure.
std::optional<std::uint64_t> Win32FileModifiedTime(const std::string& folder,
                                                   const std::string& name);
bool RemoveWin32File(const std::string& folder, const std::string& name, std::string& whyNot);

}  // namespace platform
