// What the watchdog needs from the operating system, its console and its
// application layer, in one role a header; each part of the logic takes only
// the roles it uses. One implementation per system (linux/platform.cc,
// win32/platform.cc) and a fake for the unit tests (tests/support/).
#pragma once

#include "platform/application.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/folders.h"
#include "platform/lifetime.h"
#include "platform/processes.h"
#include "platform/usage.h"
#include "platform/watching.h"

namespace platform {

class Platform : public Application,
                 public Console,
                 public FilesAndEnvironment,
                 public Processes,
                 public Clock,
                 public UsageSources,
                 public Lifetime,
                 public Folders,
                 public Watching {};

// The platform the watchdog runs on.
Platform& System();

}  // namespace platform
