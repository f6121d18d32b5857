// What led to a break, as the tests of the dump files give it: break
// `ordinal` of process `processId`, at 97 % for a rule of 70 % over 3000 ms,
// with a list of one busy thread where asked.
#pragma once

#include <cstdint>
#include <string>

#include "dumps/dump_file_header.h"

inline dumps::BreakCause TestBreakCause(std::uint32_t processId, std::uint32_t ordinal,
                                        bool withList = false) {
  dumps::BreakCause cause;
  cause.ordinal = ordinal;
  cause.usage = 97;
  cause.threshold = 70;
  cause.windowMs = 3000;
  if (withList) cause.busiest = BusiestList{processId, 2000, {{0x1f7e, "dumps-busy", 19'960'000}}};
  return cause;
}

// Where the tests' dumps were taken: process `processId`, started as
// "java -jar app.jar" on the host test-host.
inline dumps::DumpOrigin TestDumpOrigin(std::uint32_t processId) {
  return {"test-host", processId, std::string("java\0-jar\0app.jar\0", 18)};
}
