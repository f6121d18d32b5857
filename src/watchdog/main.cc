// jvm-watchdog: starts a Java virtual machine and has it print all its threads
// whenever the whole machine stays busy.
#include "platform/platform.h"
#include "watchdog/startup.h"

int main() { return RunWatchdog(platform::System()); }
