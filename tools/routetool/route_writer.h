// Writes input-route files from a line-based description, for tests and fixtures. One directive per
// line ('#' starts a comment):
//   format PSXRTI1|PSXRTI2|PSXRTI3     the magic and the default header (required, first)
//   header FIELD=N ...                 overrides: version, record_size, frames, reserved, flags, extension
//   run N BUTTONS [A0 A1 A2 A3 MODE]   N records of one digital word, or of one DualShock sample
//   two N BUTTONS1 BUTTONS2            N two-pad records
//   alt N WORD1 WORD2                  N digital records alternating two words (one step each)
//   record HEX                         one record's raw bytes (the sequence is not filled in)
//   trailing HEX                       bytes after the records
// PSXRTI3 extension entries, in file order:
//   layout COUNT DEVICE...             0x201        events F:K:D ...   0x202
//   discs K:HEX64|@PATH ...            0x203 (@: the digest of that image)
//   capacity [ONE MAX]                 0x204 (default 1 4000000)
//   pin|serial|bios|boot TEXT          0x80000101, 0x80000102, 0x80000104, 0x80000105
//   digest K HEX64 | digest @PATH      0x80000103
//   marker FRAME KIND                  0x80000110
//   checkpoint FRAME CYCLE SHA256HEX [PAGEHASH]   0x80000111 (all 512 page hashes PAGEHASH, default 0)
//   entry TAG HEX                      any entry, padded with zeros
//   raw HEX                            raw bytes in the extension block
// Numbers are in C notation (0x for hexadecimal). A description makes at most kInputRouteV3MaxFrames + 1
// records (one past the longest route any reader admits).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The file's bytes; false with the line number and reason in `error`.
bool route_writer_build(const std::string& desc, std::vector<uint8_t>* out, std::string* error);
