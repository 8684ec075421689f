// WAV files of the console's audio output: 16-bit stereo PCM, at 44.1 kHz unless another rate is given.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The whole file for interleaved left/right samples.
std::string psx_wav_encode(const std::vector<int16_t>& stereo_samples, uint32_t rate = 44100);
