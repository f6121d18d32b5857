#include "support/stand_in_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

namespace testing_support {
namespace {

namespace fs = std::filesystem;

std::string ReadAll(const fs::path& path) {
  // A file that does not exist yet reads as empty, so the report can be polled before it is there.
  std::ifstream file(path);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

}  // namespace

StandInProcess::StandInProcess(const std::vector<std::string>& wrapper,
                               const std::vector<std::string>& environment) {
  static int made = 0;
  folder_ = fs::temp_directory_path() /
            ("watchdog-stand-in-" + std::to_string(::getpid()) + "-" + std::to_string(++made));
  // An earlier process with the same id may have left this folder behind.
  fs::remove_all(folder_);
  fs::create_directories(folder_);
  std::vector<std::string> words = wrapper;
  words.emplace_back(WATCHDOG_STAND_IN);
  std::vector<std::string> settings = environment;
  settings.push_back("STAND_IN_LOG=" + (folder_ / "report").string());
  const std::string errors = (folder_ / "errors").string();
  // Made before the fork: the child only calls what is safe there.
  for (char** variable = environ; *variable != nullptr; ++variable)
    settings.emplace_back(*variable);
  // These pointers go into the strings of `words`, which must not change from here on.
  std::vector<char*> argv;
  argv.reserve(words.size() + 1);
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  envp.reserve(settings.size() + 1);
  for (std::string& setting : settings) envp.push_back(setting.data());
  envp.push_back(nullptr);
  pid_ = ::fork();
  // The parent leaves here, also when the fork failed: `pid_` is then -1, which AwaitReady and the
  // destructor check for.
  if (pid_ != 0) return;
  const int error = ::open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (error >= 0) ::dup2(error, STDERR_FILENO);
  ::execve(argv[0], argv.data(), envp.data());
  ::_exit(127);
}

StandInProcess::~StandInProcess() {
  for (const pid_t other : others_)
    if (other > 0) ::kill(other, SIGKILL);
  // Once reaped, the id may belong to another process, so it must not be signalled.
  if (pid_ > 0 && !reaped_) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  std::error_code ignored;
  fs::remove_all(folder_, ignored);
}

bool StandInProcess::AwaitReady(std::chrono::seconds limit) {
  if (pid_ <= 0) return false;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    // The newline is part of the match, so a half-written line does not count.
    if (Report().find("stand-in: ready\n") != std::string::npos) return true;
    if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
      reaped_ = true;
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

std::string StandInProcess::Report() const { return ReadAll(folder_ / "report"); }
std::string StandInProcess::Errors() const { return ReadAll(folder_ / "errors"); }

pid_t OnlyChild(pid_t parent) {
  const std::string text =
      ReadAll("/proc/" + std::to_string(parent) + "/task/" + std::to_string(parent) + "/children");
  std::istringstream words(text);
  long child = -1;
  long more = -1;
  // Exactly one id is accepted: "812" gives 812, while "812 815" or an empty list gives -1.
  if (!(words >> child) || (words >> more)) return -1;
  return static_cast<pid_t>(child);
}

std::string FindProgram(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::istringstream folders(path != nullptr ? path : "/usr/bin:/bin");
  std::string folder;
  while (std::getline(folders, folder, ':')) {
    std::string candidate = folder;
    candidate.append("/").append(name);
    if (!folder.empty() && ::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return {};
}

}  // namespace testing_support
