// psxrun's output files: VRAM and display pictures as PNG, the SPU output as a WAV, and the VRAM
// digest. Every writer returns false and fills `error` when the file could not be published.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// SHA-256 of the 1024x512 VRAM as stored (little-endian 16-bit pixels), as 64 hex digits.
std::string psxrun_vram_sha256();

// The whole VRAM, every 15-bit pixel widened to 8 bits per channel (the mask bit is dropped).
bool psxrun_write_vram_png(const char* path, std::string* error);
// The displayed area as the GPU's display information describes it, in 15- or 24-bit mode.
bool psxrun_write_display_png(const char* path, std::string* error);
// The displayed area at the renderer's internal scale (the high-resolution picture).
bool psxrun_write_hires_png(const char* path, bool opengl, std::string* error);

// A 0xAARRGGBB picture (alpha dropped).
bool psxrun_write_argb_png(const char* path, const uint32_t* pixels, int width, int height, std::string* error);

// 44.1 kHz 16-bit stereo WAV of interleaved left/right samples.
bool psxrun_write_wav(const char* path, const std::vector<int16_t>& samples, std::string* error);
