// The thread dumps of this folder, built into the tests (CMakeLists.txt).
#pragma once

#include <string_view>

namespace dumps::testdata {

// The bytes of src/dumps/testdata/<name>.txt; empty for a name not built in.
std::string_view Fixture(std::string_view name);

}  // namespace dumps::testdata
