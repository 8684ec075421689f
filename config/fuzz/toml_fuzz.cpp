// Any text through the project's one TOML reader: a refusal is an exception, never a crash or a hang.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "config/toml_parse.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
  try {
    (void)TessivaneV4::toml_parse(in, "fuzz.toml");
  } catch (const std::exception&) {
  }
  return 0;
}
