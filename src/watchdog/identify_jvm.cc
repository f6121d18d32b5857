/*
 * Gathers one process's identity; the control groups are read before the pods' folder, since the
 * pod UID found in them picks the folder's entry.
 */
#include "watchdog/identify_jvm.h"

#include <vector>

target::JvmIdentity IdentifyJvm(platform::WatchedProcess& process, platform::Folders& folders,
                                std::string& commandLine) {
  target::JvmIdentity identity;
  identity.processId = process.processId();
  // Read once, so the caller's copy is the very text the main was taken from.
  commandLine = process.CommandLine();
  identity.main = target::MainOfCommandLine(commandLine);
  identity.container = target::ContainerOfCgroup(process.ControlGroups());
  if (!identity.container.podUid.empty()) {
    std::vector<std::string> names;
    std::string whyNot;
    if (folders.ListFolder(kPodLogsFolder, names, whyNot))
      identity.pod = target::PodOfLogFolders(names, identity.container.podUid);
  }
  return identity;
}
