#pragma once

#include <cstdint>

// The triangle record the GPU hands the precision layer's diagnostic ring, which copies it whole and
// stamps the sequence and pass. Per vertex: where the precise position came from (0 none, else the
// lookup's source), the command word's index, the decoded integer position, the word itself, the
// precise position (16.16) and the depth.
struct PgxpTriangleRecord {
  uint64_t seq;
  uint32_t frame, packet;
  uint8_t opcode, pass;
  uint8_t pad[2];
  int32_t x16[3], y16[3];
  uint16_t z[3];
  uint8_t source[3];
  uint8_t word_index[3];
  int16_t x[3], y[3];
  uint32_t word[3];
};

