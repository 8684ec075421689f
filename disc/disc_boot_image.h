// The game's boot executable (PS-X EXE) read from a disc image.
#pragma once

#include <cstdint>
#include <string>

// Finds the executable by the hint's name (last component, then parent/last) or by SYSTEM.CNF's
// "cdrom:" entry, and returns its body (the bytes after the 2048-byte header) in a malloc'd buffer
// that the caller frees; `entry_pc`, when given, gets the header's initial PC. Null on any failure,
// with every output untouched.
uint8_t* psx_read_disc_boot_image(const std::string& exe_hint, const std::string& image_path, uint32_t* body_size,
                                  std::string* found_name, uint32_t* entry_pc = nullptr);

// The text after the last "/" or backslash; the whole text when it has none.
std::string last_component(const std::string& path);
