// The thread dumps of this folder, built into the tests (CMakeLists.txt).
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace dumps::testdata {

// The bytes of src/dumps/testdata/<name>.txt; empty for a name not built in.
std::string_view Fixture(std::string_view name);

// `text` with the first `from` in it replaced by `to`, as a test edits a
// fixture; the test fails where `from` is not in it (the fixture changed).
inline std::string Replaced(std::string text, std::string_view from, std::string_view to) {
  const std::size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

}  // namespace dumps::testdata
