// A folder's path walked a part at a time, as root walks a path in which
// other users may have planted links.
#pragma once

#include <cstdint>
#include <string>

#include "linux/file_descriptor.h"

namespace platform {

enum class FolderWalkEnd : std::uint8_t {
  kOpen,     // the folder is open
  kMissing,  // a part of the path is missing (and was not to be made)
  kRefused,  // not used, or not reached: `whyNot` says why
};

// Opens the folder `path` (for reading: to list it and act in it), walking
// it from its start (the root, or the current folder for a relative path)
// one part at a time with openat, so that nothing in the path is followed
// unchecked. With `make`, a missing part is made (mode 0750, the umask may
// narrow it). A part that is a symbolic link is followed only where the
// link is root's or the effective user's (others' links are refused, as the
// kernel's protected_symlinks refuses them in sticky folders), and the
// path's last part never. Every folder walked through (and for a relative
// path those above the current folder) is refused where others than its
// owner may write in it without the sticky bit: all users, a group not the
// effective user's own, or a group's bits that are the mask of an access
// ACL; the reason names the nearest such folder, and nothing is made below
// it.
FolderWalkEnd WalkToFolder(const std::string& path, bool make, FileDescriptor& folder,
                           std::string& whyNot);

}  // namespace platform
