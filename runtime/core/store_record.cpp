#include "runtime/core/store_record.h"

#include "diag/diag_services.h"
#include "disc/cdrom.h"
#include "input/sio.h"
#include "runtime/core/dirty_ram.h"
#include "runtime/core/memory.h"
#include "runtime/core/mmio_held.h"
#include "runtime/core/ram_store_plain.h"

int32_t g_psx_store_record_on = 0;

namespace {

// A wait loop stores a handful of stack words per pass; more than this is no wait loop.
constexpr uint32_t kStoreRecordWords = 32;

struct StoredWord {
  uint32_t offset;  // RAM offset of the word
  uint32_t old;
};
StoredWord s_words[kStoreRecordWords];
uint32_t s_count = 0;
bool s_spoiled = false;  // a store or I/O access the record cannot vouch for
bool s_io = false;

constexpr uint32_t kIoLo = 0x1F801000u, kIoHi = 0x1F803000u;

uint32_t ram_word(uint32_t offset) {
  uint32_t v = 0;
  psx_peek_word(offset, &v);
  return v;
}

}  // namespace

void psx_store_record_begin() {
  ++g_psx_mmio_gen;  // held answers would hide accesses from the record
  s_count = 0;
  s_spoiled = false;
  s_io = false;
  g_psx_store_record_on = 1;
}

void psx_store_record_note(uint32_t address, unsigned width, bool cpu) {
  // The I/O registers' entry point notes those.
  if (cpu && address < 0xC0000000u && (address & 0x1FFFFFFFu) - kIoLo < kIoHi - kIoLo) return;
  // Only a CPU store owing nothing but its bytes once the pass has run it: a RAM data page's, or a
  // kernel page's, whose notes (the page's dirty bit, the blessed rows it drops) a repeat leaves as
  // they are.
  if (!cpu || address >= 0xC0000000u || (address & (0x1F800000u | (width - 1))) != 0) {
    s_spoiled = true;
    return;
  }
  const uint32_t p = address & g_psx_ram_mask;
  if (p < kPsxLowRamCopyEnd || p == kPsxWatchedWord || g_debug_last_store_pc == kPsxCardEventWriterPc ||
      !dirty_ram_code_store_quiet(p)) {
    s_spoiled = true;
    return;
  }
  const uint32_t w = p & ~3u;
  for (uint32_t i = 0; i < s_count; ++i)
    if (s_words[i].offset == w) return;
  if (s_count == kStoreRecordWords) {
    s_spoiled = true;
    return;
  }
  s_words[s_count++] = {w, ram_word(w)};
}

void psx_io_record_note(uint32_t address, unsigned width, bool store, uint32_t value) {
  s_io = true;
  const uint32_t p = address & 0x1FFFFFFFu;
  if (store ? !(width == 1 && p >= 0x1F801800u && p < 0x1F801804u && cdrom_access_repeats(p, 1, value))
            : !psx_io_load_repeats(p, width))
    s_spoiled = true;
}

int psx_store_record_end(bool* io, PsxStoreRecordChange* change) {
  g_psx_store_record_on = 0;
  *io = s_io;
  change->changed = 0;
  if (s_spoiled) return 0;
  for (uint32_t i = 0; i < s_count; ++i) {
    const uint32_t now = ram_word(s_words[i].offset);
    if (now == s_words[i].old) continue;
    if (change->changed) return 0;
    *change = {1, s_words[i].offset, s_words[i].old, now};
  }
  return 1;
}
