/*
 * Builds a WAV file in memory: a 44-byte header of little-endian fields, followed by the samples
 * in the order given.
 */
#include "common/wav_file.h"

namespace {

void wav_put_le(std::string* s, uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) s->push_back(static_cast<char>(v >> (8 * i)));
}

}  // namespace

std::string psx_wav_encode(const std::vector<int16_t>& stereo_samples, uint32_t kRate) {
  constexpr uint32_t kChannels = 2, kBytesPerSample = 2;
  const uint32_t data = static_cast<uint32_t>(stereo_samples.size() * kBytesPerSample);
  std::string s = "RIFF";
  // The RIFF size leaves out its own 8-byte header: 4 bytes for "WAVE", 24 for the format chunk
  // and 8 for the data chunk header make 36.
  wav_put_le(&s, 36 + data, 4);
  s += "WAVEfmt ";
  wav_put_le(&s, 16, 4);
  wav_put_le(&s, 1, 2);  // PCM
  wav_put_le(&s, kChannels, 2);
  wav_put_le(&s, kRate, 4);
  wav_put_le(&s, kRate * kChannels * kBytesPerSample, 4);
  wav_put_le(&s, kChannels * kBytesPerSample, 2);
  wav_put_le(&s, 16, 2);
  s += "data";
  wav_put_le(&s, data, 4);
  for (int16_t v : stereo_samples) wav_put_le(&s, static_cast<uint16_t>(v), 2);
  return s;
}
