// Any cue sheet through the parser, beside a data file it may name: refusals only, never a crash.
#include <cstddef>
#include <cstdint>

#include "disc/cue_sheet.h"
#include "testing/fuzz/fuzz_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const auto track = fuzz_scratch_file("disc/game.bin", reinterpret_cast<const uint8_t*>("x"), 1);
  (void)track;
  const TessivaneV4::CueSheet sheet = TessivaneV4::parse_cue_sheet(fuzz_scratch_file("disc/game.cue", data, size));
  (void)sheet.usable();
  (void)sheet.data_file_index();
  return 0;
}
