// libFuzzer target for the config.dat reader: any bytes must parse without a
// fault, and the settings must not depend on how the bytes are split into
// reads.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "watchdog/config_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);

  WatchdogSettings whole;
  ParseConfig(bytes, whole);

  // The same bytes in reads of a size taken from the first byte.
  const std::size_t step = size > 0 ? 1 + data[0] % 17 : 1;
  WatchdogSettings pieces;
  ConfigParser parser(pieces);
  for (std::size_t at = 0; at < size; at += step) {
    if (!parser.Feed(bytes.substr(at, step))) break;
  }
  parser.Finish();

  if (whole.parameters != pieces.parameters || whole.cpuThreshold != pieces.cpuThreshold ||
      whole.timeWindowMs != pieces.timeWindowMs) {
    std::abort();
  }
  // The parameters text ends at a zero byte and never holds one.
  if (whole.parameters.find('\0') != std::string_view::npos) std::abort();
  return 0;
}
