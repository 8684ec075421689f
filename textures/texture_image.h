// Replacement image files (PNG, JPEG, WebP, told apart by their leading bytes) to 8-bit RGBA, with
// fixed limits on the encoded size, the sides and the decoded size. Both calls keep no state and are
// safe to call from several threads at once.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct TextureImageProbe {
  int32_t width, height;  // 1..8192 after a successful probe
  int32_t format;         // 0 PNG, 1 JPEG, 2 WebP
};

struct DecodedTextureImage {
  uint32_t width = 0, height = 0;
  std::vector<uint8_t> rgba;  // rows top first, stride width * 4, alpha 255 where the file has none
};

// budget: the largest decoded size in bytes the caller accepts (never above 64 MiB). On failure the
// probe is all zero / the image empty and error holds one line.
bool texture_image_probe(const uint8_t* data, size_t size, uint64_t budget, TextureImageProbe* probe,
                         std::string* error);
bool texture_image_decode(const uint8_t* data, size_t size, uint64_t budget, DecodedTextureImage* image,
                          std::string* error);

// Reads a whole file of 1 byte .. 64 MiB (an image, or a movie pack's index and list); false when it is missing, empty, larger, unreadable
// or does not fit in memory (data is then unspecified).
bool texture_image_read_file(const std::string& path, std::vector<uint8_t>* data);

// stb_image itself for PNG and JPEG in memory, for callers that follow its own rules: the header's
// size, and 4-channel pixels released with texture_image_stb_free. Safe from several threads. Both
// refuse (false / null) before decoding what does not start as a PNG or JPEG, what the probe refuses as
// malformed, and an image above the same limits: 64 MiB encoded, 8192 pixels a side, 64 MiB decoded.
bool texture_image_stb_info(const uint8_t* data, size_t size, int* width, int* height);
uint8_t* texture_image_stb_load_rgba(const uint8_t* data, size_t size, int* width, int* height);
void texture_image_stb_free(uint8_t* pixels);
