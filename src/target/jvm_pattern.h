// JVMS: which of the JVMs a node runs the watchdog watches with --all, by a
// pattern on what it knows of each.
#pragma once

#include <string_view>

#include "target/jvm_identity.h"

namespace target {

// Whether `text` as a whole matches `pattern`, as a shell matches a file
// name: `*` stands for any run of characters (none too), `?` for one
// character (one byte), and every other character for itself.
bool GlobMatches(std::string_view pattern, std::string_view text);

// Whether the JVM matches the JVMS pattern: whether the pattern matches any
// of its command line (`commandLine`, its words each ended by a zero byte,
// taken as CommandLineText gives them: separated by a space), its main's
// name as the command line has it, its container's id (as cluster metrics
// write it, "containerd://0123…", the bare 64 digits, or their first 12)
// and its pod's "namespace/name".
bool JvmMatches(std::string_view pattern, const JvmIdentity& identity,
                std::string_view commandLine);

}  // namespace target
