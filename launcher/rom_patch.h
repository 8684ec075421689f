// ROM patches applied to a copy of a ROM in memory: IPS, its 32-bit-offset variant IPS32, and BPS,
// recognised by their magic. Files are never touched; the caller reads and writes them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// No patch may produce more than this: above every cartridge the profiles serve, and a small crafted
// patch could otherwise ask for gigabytes. Refused before anything is allocated.
constexpr size_t kRomPatchMaxTarget = size_t{512} << 20;

// Buffers for whole ROMs: large ones ask for huge pages, since filling a fresh 64 MiB buffer
// otherwise costs more in page faults than the patch itself.
void* rom_buffer_allocate(size_t bytes);
void rom_buffer_free(void* p, size_t bytes);
template <class T>
struct RomAllocator {
  using value_type = T;
  RomAllocator() = default;
  template <class U>
  RomAllocator(const RomAllocator<U>&) {}
  T* allocate(size_t n) { return static_cast<T*>(rom_buffer_allocate(n * sizeof(T))); }
  void deallocate(T* p, size_t n) { rom_buffer_free(p, n * sizeof(T)); }
  template <class U>
  bool operator==(const RomAllocator<U>&) const { return true; }
};
using RomBytes = std::vector<uint8_t, RomAllocator<uint8_t>>;

// 1 IPS ("PATCH"), 2 IPS32 ("IPS32"), 3 BPS ("BPS1"), 0 anything else (or fewer than 4 bytes).
int ips_detect_format(const uint8_t* patch, size_t size);

// Each answers 1 with the patched ROM in *out, or 0 with *out left empty. The source pointer may be
// null only with size 0.
int rom_patch_apply(const uint8_t* source, size_t source_size, const uint8_t* patch, size_t patch_size,
                    RomBytes* out);
int ips_apply(const uint8_t* source, size_t source_size, const uint8_t* patch, size_t patch_size,
              RomBytes* out);
int bps_apply(const uint8_t* source, size_t source_size, const uint8_t* patch, size_t patch_size,
              RomBytes* out);
