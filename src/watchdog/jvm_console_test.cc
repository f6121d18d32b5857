#include "watchdog/jvm_console.h"

#include <gtest/gtest.h>

#include "support/fake_platform.h"

namespace {

// Every line of the watchdog's own text names the JVM, on either stream; a
// warning names it after the program's name; a dump passed on as it came
// stays as it is, after a line that names its JVM.
TEST(NamedJvmConsoleTest, EachLineNamesTheJvm) {
  platform::FakePlatform platform;
  NamedJvmConsole console(platform, "12918 app.jar");
  console.Print("Busiest threads of process 12918:\n  99.9%  nid=0x1\n\n");
  console.PrintError("one\ntwo");
  console.Warn("the JVM printed no thread dump");
  console.PassOn("Full thread dump\n\"main\"\n");
  EXPECT_EQ(platform.output,
            "12918 app.jar: Busiest threads of process 12918:\n"
            "12918 app.jar:   99.9%  nid=0x1\n"
            "12918 app.jar: \n"
            "12918 app.jar: its thread dump, as the JVM gave it:\n"
            "Full thread dump\n\"main\"\n");
  EXPECT_EQ(platform.errors, "12918 app.jar: one\n12918 app.jar: two");
  EXPECT_EQ(platform.EventsOf("warn"),
            std::vector<std::string>{"12918 app.jar: the JVM printed no thread dump"});
}

}  // namespace
