// The local time, broken down, in the time zone the watchdog runs in (TZ, or
// /etc/localtime).
#pragma once

#include "platform/clock.h"

namespace platform {

LocalTime LinuxLocalNow();

}  // namespace platform
