// Any translation table through the loader, in both the source language and a target one: a broken
// table is named and skipped, never a crash or a hang.
#include <cstddef>
#include <cstdint>

#include "overlay/text_xlate.h"
#include "testing/fuzz/fuzz_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto table = fuzz_scratch_file("xlate/translations/t.toml", data, size);
  const std::string folder = table.parent_path().parent_path().string();
  text_xlate_load(folder.c_str(), (size && (data[0] & 1)) ? "ja" : "en");
  return 0;
}
