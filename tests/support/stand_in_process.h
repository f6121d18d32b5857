// A stand-in (tests/stand_in_java_posix.cc) that a Linux platform test starts
// itself, not through the platform: its report goes to a file of its own,
// and it is ended by its id when the test is done with it.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace testing_support {

class StandInProcess {
 public:
  // Runs `wrapper` (a program's path and the options of a program that runs
  // the rest of its command line, such as unshare's "--pid --fork"; may be
  // empty) followed by the stand-in, with `environment` ("NAME=value")
  // before the test's own.
  StandInProcess(const std::vector<std::string>& wrapper,
                 const std::vector<std::string>& environment);
  // Ends, by their ids, the processes added with AlsoEnd and then the one it
  // started, and reaps that one.
  ~StandInProcess();
  StandInProcess(const StandInProcess&) = delete;
  StandInProcess& operator=(const StandInProcess&) = delete;

  // The process it started (the wrapper where there is one).
  pid_t pid() const { return pid_; }
  // Waits, up to `limit`, until the stand-in reports "stand-in: ready":
  // false when the process it started ends first or the time runs out.
  bool AwaitReady(std::chrono::seconds limit);
  // What the stand-in has reported so far, and what the process it started
  // wrote on its standard error stream.
  std::string Report() const;
  std::string Errors() const;
  // Another process to end by its id first, such as the stand-in below a
  // wrapper.
  void AlsoEnd(pid_t other) { others_.push_back(other); }

 private:
  std::filesystem::path folder_;
  pid_t pid_ = -1;
  bool reaped_ = false;
  std::vector<pid_t> others_;
};

// The only child of process `parent`, from its children file; -1 while it
// has none, or more than one.
pid_t OnlyChild(pid_t parent);

// The path of a program found through PATH; empty when there is none.
std::string FindProgram(const std::string& name);

}  // namespace testing_support
