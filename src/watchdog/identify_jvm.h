// Which JVM a watched process is, found once when the watchdog takes it on:
// its main from its command line, its container and pod from its control
// groups, and the pod's namespace and name from the node's /var/log/pods
// where that folder is mounted in.
#pragma once

#include <string>

#include "platform/folders.h"
#include "platform/watching.h"
#include "target/jvm_identity.h"

// The folder whose subfolders name the node's pods ("<namespace>_<name>_<uid>").
inline constexpr const char* kPodLogsFolder = "/var/log/pods";

// The JVM `process` is; `commandLine` is given its command line as read
// (its words, each ended by a zero byte). The pods' folder is listed only
// for a process in a pod, and a folder that cannot be listed leaves the
// pod's name unknown (its UID still names it).
target::JvmIdentity IdentifyJvm(platform::WatchedProcess& process, platform::Folders& folders,
                                std::string& commandLine);
