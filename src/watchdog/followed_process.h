// A watched process as the monitor sees it while a DumpFollower reads its
// output file: each break goes out to it just after the follower has
// remembered where the file ends, so the monitor, which sends the breaks,
// needs to know nothing of the follower. All else is the process's own.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/watching.h"
#include "watchdog/dump_follower.h"

class FollowedProcess : public platform::WatchedProcess {
 public:
  FollowedProcess(platform::WatchedProcess& process, DumpFollower& follower)
      : process_(process), follower_(follower) {}

  std::uint32_t processId() const override { return process_.processId(); }
  platform::BreakResult SendBreak() override {
    follower_.BeforeBreak();
    return process_.SendBreak();
  }
  // The request's SIGQUIT that starts the JVM's listener makes a JVM that
  // takes no attach requests print an ordinary dump in the file: it is read
  // from where the file ended before it.
  platform::BreakResult AskForDump(std::unique_ptr<platform::DumpRequest>& request) override {
    follower_.BeforeBreak();
    return process_.AskForDump(request);
  }
  bool CheckAttach(std::string& report) override { return process_.CheckAttach(report); }
  bool CatchesBreak() override { return process_.CatchesBreak(); }
  std::optional<std::uint64_t> AgeMs() override { return process_.AgeMs(); }
  bool HasEnded() override { return process_.HasEnded(); }
  std::string CommandLine() override { return process_.CommandLine(); }
  std::string ControlGroups() override { return process_.ControlGroups(); }
  std::unique_ptr<platform::OutputFile> OpenOutputFile(std::string& where) override {
    return process_.OpenOutputFile(where);
  }

 private:
  platform::WatchedProcess& process_;
  DumpFollower& follower_;
};
