// Any replacement image through the probe, the decoder and the stb entry points, with a budget taken
// from the input's first byte: refusals only, never a crash or an allocation past the limits.
#include <cstddef>
#include <cstdint>
#include <string>

#include "textures/texture_image.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const uint64_t budget = size ? (uint64_t(data[0]) + 1) << 18 : 0;
  TextureImageProbe probe;
  DecodedTextureImage image;
  std::string error;
  (void)texture_image_probe(data, size, budget, &probe, &error);
  (void)texture_image_decode(data, size, budget, &image, &error);
  int w = 0, h = 0;
  if (texture_image_stb_info(data, size, &w, &h))
    if (uint8_t* px = texture_image_stb_load_rgba(data, size, &w, &h)) texture_image_stb_free(px);
  return 0;
}
