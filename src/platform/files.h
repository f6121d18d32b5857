// Files and the environment: where the settings come from.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

namespace platform {

// A file opened for update (reading and writing), or for reading only, read
// from its start as raw bytes.
class FileForUpdate {
 public:
  virtual ~FileForUpdate() = default;
  // Reads up to `size` bytes: the count read, 0 at the end, -1 on an error.
  virtual std::ptrdiff_t Read(char* buffer, std::size_t size) = 0;
  // After a read that failed: the system's reason.
  virtual std::string ReadFailure() const = 0;
};

class FilesAndEnvironment {
 public:
  virtual ~FilesAndEnvironment() = default;
  // Opens an existing regular file for reading and writing, never creating
  // it; null when that is not possible.
  virtual std::unique_ptr<FileForUpdate> OpenForUpdate(const char* path) = 0;
  // Opens an existing file for reading only (never a folder); null when that
  // is not possible, and `whyNot` then says why: "<path>: <the system's
  // reason>".
  virtual std::unique_ptr<FileForUpdate> OpenForReading(const std::string& path,
                                                        std::string& whyNot) = 0;
  // Whether `path` is a file this user may run as a program; `whyNot` says
  // why not, as above. Runs nothing.
  virtual bool CanRun(const std::string& path, std::string& whyNot) = 0;
  // The value of an environment variable, or nothing when it is unset.
  virtual std::optional<std::string> GetEnv(const char* name) = 0;
  // What follows JAVA_HOME in the path of the Java launcher.
  virtual const char* JavaLauncherSuffix() = 0;
};

}  // namespace platform
