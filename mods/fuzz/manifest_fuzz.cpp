// Any manifest.toml through the package reader: a refusal is a message, never a crash or a hang.
#include <cstddef>
#include <cstdint>
#include <string>

#include "mods/mod_packages.h"
#include "testing/fuzz/fuzz_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto path = fuzz_scratch_file("pkg/1.0.0/manifest.toml", data, size);
  TessivaneV4::ModPackage package;
  std::string error;
  (void)TessivaneV4::ModPackageManager::read_manifest(path, package, &error);
  return 0;
}
