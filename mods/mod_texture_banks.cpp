// Texture banks: the 65536 bank slots, the packet arenas and the per-packet questions of the GPU.
#include "mods/mod_texture_banks.h"
#include "mods/mod_texture_banks_internal.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "gpu/gpu_observer.h"
#include "mods/mod_hooks.h"
#include "mods/mod_services.h"
#include "render/gl/gl_renderer.h"
#include "runtime/core/mod_arenas.h"
#include "runtime/core/psx_cycles.h"

namespace {

// Keeps images of 16-bit words in a fixed table indexed by bank number, with a list of the memory
// ranges from which packets may name them. A definition copies its pixels in and counts their
// bytes towards one cap; a lookup hands out the stored words and first calls the resolver when the
// slot is empty. The packet questions answer from the arena list, so a triangle outside it names
// no bank. While a resolver runs, s_resolving blocks a nested resolver call, the forgetting of
// banks and the session reset.
struct Bank {
  uint16_t* words = nullptr;  // malloc'd, width x height
  uint32_t width = 0, height = 0;
};
struct Arena {
  uint32_t base;  // physical (29 bits)
  uint32_t length;
};

constexpr uint64_t kBankBytesCap = 268435456;  // 256 MiB
constexpr int kMaxArenas = 16;
// The precision block ends at 76: 36 bytes of packet, 4 of tag, then nine floats in 36 bytes.
constexpr uint32_t kPacketBytes = 36, kPrecisionEnd = 76;
constexpr uint32_t kPrecisionTag = 0x48545031;

Bank s_banks[65536];
uint64_t s_bank_bytes = 0;
Arena s_arenas[kMaxArenas];
int s_arena_count = 0;
bool s_resolving = false;

void free_bank(Bank& b) {
  if (!b.words) return;
  s_bank_bytes -= uint64_t(b.width) * b.height * 2;
  std::free(b.words);
  b = Bank{};
}

// The first arena holding `bytes` bytes from `address` (masked to 29 bits); null when none does.
const Arena* arena_holding(uint32_t address, uint32_t bytes) {
  // Drops the top three address bits, so 0x80100000 and 0x00100000 both compare as 0x00100000 with
  // the bases, which are stored masked too.
  const uint32_t phys = address & 0x1FFFFFFFu;
  for (int i = 0; i < s_arena_count; ++i) {
    const Arena& a = s_arenas[i];
    // The length test keeps the unsigned subtraction in the next line from wrapping. In an arena
    // of 100 bytes a 36-byte packet may start at offsets 0 to 64.
    if (a.length < bytes || phys < a.base) continue;
    if (phys - a.base <= a.length - bytes) return &a;
  }
  return nullptr;
}

float word_float(uint32_t word) {
  float f;
  std::memcpy(&f, &word, 4);
  return f;
}

}  // namespace

int (*g_mod_texture_bank_resolver)(uint32_t) = nullptr;
bool g_mod_texture_bank_batching = false;

int psx_mod_define_texture_bank(uint32_t bank, uint32_t width, uint32_t height, const uint16_t* pixels) {
  if (bank == 0 || bank > 0xFFFF || !pixels || height < 1 || height > 512 || width < 1 || width > 1024) return 0;
  Bank& b = s_banks[bank];
  const size_t bytes = size_t(width) * height * 2;
  if (b.words) return b.width == width && b.height == height && std::memcmp(b.words, pixels, bytes) == 0;
  // A bank of the largest size, 1024 x 512, takes 1048576 bytes, so 256 of them reach the cap.
  if (s_bank_bytes + bytes > kBankBytesCap) return 0;
  auto* words = static_cast<uint16_t*>(std::malloc(bytes));
  if (!words) return 0;
  std::memcpy(words, pixels, bytes);
  b.words = words;
  b.width = width;
  b.height = height;
  s_bank_bytes += bytes;
  return 1;
}

int psx_mod_forget_texture_bank_range(uint32_t first, uint32_t count) {
  // The sum is made in 64 bits so that a huge count cannot wrap round and pass as a small range.
  if (first == 0 || count == 0 || uint64_t(first) + count - 1 > 0xFFFF || s_resolving) return 0;
  gl_renderer_forget_texture_bank_range(first, count);
  for (uint32_t n = first; n < first + count; ++n) free_bank(s_banks[n]);
  return 1;
}

uint32_t psx_mod_alloc_texture_packet_memory(uint32_t size, uint32_t alignment) {
  if (psx_mod_host_output_scope() || s_arena_count >= kMaxArenas || size < 40) return 0;
  const uint32_t address = psx_mod_gpu_dma_memory_alloc(size, alignment);
  if (address) s_arenas[s_arena_count++] = Arena{address & 0x1FFFFFFFu, size};
  g_gpu_bank_arenas = s_arena_count;
  return address;
}

int mod_texture_banks_reset_session() {
  if (s_resolving || g_psx_render_pass_active) return 0;
  gl_renderer_forget_texture_bank_range(1, 0xFFFF);
  for (Bank& b : s_banks) free_bank(b);
  s_bank_bytes = 0;
  s_arena_count = g_gpu_bank_arenas = 0;
  g_mod_texture_bank_resolver = nullptr;
  g_mod_texture_bank_batching = false;
  return 1;
}

int mod_texture_banks_begin_session(int reset) { return reset ? mod_texture_banks_reset_session() : 1; }

uint32_t mod_texture_packet_bank(uint32_t address, const uint32_t* words, uint32_t count) {
  // The top six bits of the first word are the command without its low two bits: 0x34 to 0x37 all
  // shift down to 13.
  if (!words || count != 9 || (words[0] >> 26) != 13) return 0;
  if (!arena_holding(address, kPacketBytes)) return 0;
  // Top bytes 0x12 in word 3 and 0x01 in word 6 give bank 0x0112, or 274.
  return (words[3] >> 24) | (words[6] >> 24) << 8;
}

int mod_texture_packet_precision(uint32_t address, float weights[3], float positions[6]) {
  if (!weights || !positions) return 0;
  const uint32_t phys = address & 0x1FFFFFFFu;
  bool inside = false;
  for (int i = 0; i < s_arena_count && !inside; ++i) {
    const Arena& a = s_arenas[i];
    inside = a.length > 79 && phys >= a.base && phys - a.base <= a.length - kPrecisionEnd;
  }
  if (!inside || psx_mod_read_word(address + kPacketBytes) != kPrecisionTag) return 0;
  float w[3], p[6];
  for (int i = 0; i < 9; ++i) {
    const float f = word_float(psx_mod_read_word(address + 40 + 4 * uint32_t(i)));
    if (!std::isfinite(f)) return 0;
    if (i < 3) {
      if (!(f > 0.0f && f <= 1.0f)) return 0;
      w[i] = f;
    } else {
      if (!(f >= -2048.0f && f <= 2048.0f)) return 0;
      p[i - 3] = f;
    }
  }
  // Copied only after all nine values pass, so a refused block leaves the caller's arrays
  // untouched.
  std::memcpy(weights, w, sizeof w);
  std::memcpy(positions, p, sizeof p);
  return 1;
}

const uint16_t* mod_texture_bank_pixels(uint32_t bank, int* width, int* height) {
  if (bank == 0 || bank > 0xFFFF || !width || !height) return nullptr;
  Bank& b = s_banks[bank];
  // The resolver's return value is ignored: what counts is whether it filled this slot, which `b`
  // still refers to. A bank left undefined is asked for again at the next lookup.
  if (!b.words && g_mod_texture_bank_resolver && !s_resolving) {
    s_resolving = true;
    g_mod_texture_bank_resolver(bank);
    s_resolving = false;
  }
  *width = int(b.width);
  *height = int(b.height);
  return b.words;
}

int mod_texture_bank_batchable(int bank_selected, int check, int semi) {
  // Only bank draws are restricted: the renderer asks for every textured draw.
  if (!bank_selected) return 1;
  return g_mod_texture_bank_batching && !check && (semi == 0 || semi == 1 || semi == 3);
}
