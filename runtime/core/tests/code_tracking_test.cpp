// Code-page tracking and kernel bless over the real bus.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/crc32.h"
#include "diag/diag_services.h"
#include "runtime/core/dirty_ram.h"
#include "runtime/core/kernel_bless.h"
#include "runtime/core/memory.h"
#include "runtime/core/psx_bios_registry.h"
#include "testing/child_process.h"

namespace {

// Gives each case a fresh bus and a static image layout in which pages above the kernel start out
// clean, so a dirty answer comes from what the test did.
class CodeTracking : public ::testing::Test {
 protected:
  void SetUp() override {
    memory_init("/dev/zero");
    // Lies above the 2 MiB of RAM, so no RAM page is dirty merely for being at or over the floor.
    g_overlay_region_floor = 0x800000;
    // 64 KiB, where the kernel ends, which leaves no gap between kernel and image that would count
    // as dirty.
    g_text_image_lo = 0x10000;
  }
};

TEST_F(CodeTracking, DirtyPagesMirrorsAndClamping) {
  // The mirror addresses below depend on this size: 0x300000 wraps to 0x100000 only with 2 MiB of
  // RAM.
  ASSERT_EQ(g_psx_ram_size, 0x200000u);
  EXPECT_EQ(dirty_ram_is_dirty(0x80300000u), 0);
  const uint32_t gen = g_dirty_ram_code_gen;
  // Four bytes are enough to mark the whole 4 KiB page.
  dirty_ram_mark_executable_range(0x100000, 4);
  EXPECT_EQ(dirty_ram_is_dirty(0x80300000u), 1);  // the 2 MiB mirror of page 0x100
  EXPECT_EQ(dirty_ram_is_dirty(0x1F800000u), 0);  // scratchpad is not RAM
  EXPECT_EQ(dirty_ram_is_dirty(0x1F801070u), 0);
  // The range ends at 0x201000, one page past RAM. It has to be cut at the end, leaving page 0x1FF
  // as the one marked.
  dirty_ram_mark_executable_range(0x1FF000, 0x2000);
  // A word holds 32 pages: 0x1FF >> 5 is word 15 and 0x1FF & 31 is bit 31, the very last bit of
  // the bitmap.
  EXPECT_EQ(dirty_ram_get_bitmap_word(0x1FF >> 5) >> (0x1FF & 31) & 1, 1u);
  // One step for each of the two marking calls; the queries in between add nothing.
  EXPECT_EQ(g_dirty_ram_code_gen, gen + 2);
  // 2 MiB is 512 pages of 4 KiB, and 512 / 32 gives 16 words.
  EXPECT_EQ(dirty_ram_get_bitmap_word_count(), 16u);
  // Rule of the static image: below g_text_image_lo (above the kernel) and at the floor is dirty.
  g_text_image_lo = 0x20000;
  // 0x18000 lies between the kernel's end at 0x10000 and the image start, now 0x20000, so no
  // static code covers it.
  EXPECT_EQ(dirty_ram_is_dirty(0x80018000u), 1);
  g_overlay_region_floor = 0x98000;
  EXPECT_EQ(dirty_ram_is_dirty(0x80098000u), 1);
  // The floor is inclusive: 0x98000 is dirty, while the last word below it is still clean.
  EXPECT_EQ(dirty_ram_is_dirty(0x80097FFCu), 0);
  // CPU stores mark kernel pages only.
  psx_write_word(0x80001000u, 1);
  EXPECT_EQ(dirty_ram_is_dirty(0x80001000u), 1);
  psx_write_word(0x80050000u, 1);
  EXPECT_EQ(dirty_ram_is_dirty(0x80050000u), 0);
}

TEST_F(CodeTracking, TextImageGuard) {
  // The image stays registered for the rest of the process (boot resets keep it), so it must outlive the test.
  static std::vector<uint8_t> image(0x2000);
  for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 7);
  for (size_t i = 0; i < image.size(); i += 4) {
    uint32_t w;
    std::memcpy(&w, &image[i], 4);
    // RAM is filled with the image's own bytes before registration, so the guard starts from a
    // full match.
    psx_host_write_word(0x80020000u + uint32_t(i), w);
  }
  dirty_ram_register_text_image(0x20000, image.data(), uint32_t(image.size()));
  uint32_t same;
  std::memcpy(&same, &image[0x100], 4);
  // Storing the value that is already there must not count as a change; the guard goes by content,
  // not by the mere fact of a store.
  psx_write_word(0x80020100u, same);
  EXPECT_EQ(dirty_ram_text_modified_bitmap_word(1) & 1, 0u);  // page 0x20 is bit 0 of word 1
  EXPECT_EQ(dirty_ram_text_native_ok(0x20100), 1);
  psx_write_word(0x80020100u, ~same);
  EXPECT_EQ(dirty_ram_text_modified_bitmap_word(1) & 1, 1u);
  EXPECT_EQ(dirty_ram_text_native_ok(0x20100), 0);
  EXPECT_EQ(dirty_ram_text_diverged_pages(), 1u);
  EXPECT_EQ(dirty_ram_text_native_ok(0x21000), 1);  // the next page is untouched
  // Ranges are pairs of address and length, and the count passed along is the number of pairs.
  // This one has a KSEG0 address where the single query takes 0x20100; both have to reach the same
  // page.
  const uint32_t ranges[2] = {0x80020100u, 8};
  EXPECT_EQ(dirty_ram_text_native_ok_ranges(ranges, 1), 0);
  uint64_t mismatches = 0;
  DirtyRamTextMismatch last{};
  dirty_ram_text_exact_mismatch_stats(&mismatches, &last);
  // Two queries have been refused by now, but the statistics count one mismatch, and its address
  // is reported without the segment bits.
  EXPECT_EQ(mismatches, 1u);
  EXPECT_EQ(last.address, 0x20100u);
  const uint32_t now = ~same;
  // Blessing accepts the given bytes as valid for that address. They equal what RAM holds now, so
  // both queries pass again although RAM still differs from the registered image.
  dirty_ram_text_bless(0x20100, reinterpret_cast<const uint8_t*>(&now), 4);
  EXPECT_EQ(dirty_ram_text_native_ok(0x20100), 1);
  EXPECT_EQ(dirty_ram_text_native_ok_ranges(ranges, 1), 1);
}

TEST_F(CodeTracking, OverlayWatchGenerations) {
  // Sixteen bytes are asked for, but generations are kept by page, so all of page 0x30 is watched.
  // That is why the byte store at 0x30FFF counts as well.
  overlay_watch_set_range(0x30000, 0x10);
  const uint32_t g0 = overlay_watch_pagegen_sum(0x30000, 0x10);
  psx_write_byte(0x80030FFFu, 1);  // same page, outside the range
  psx_write_half(0x80030000u, 1);
  EXPECT_EQ(overlay_watch_pagegen_sum(0x30000, 0x10), g0 + 2);
  psx_write_word(0x80031000u, 1);  // next page is not watched
  // The sum now spans pages 0x30 and 0x31, and the unwatched one adds nothing to it.
  EXPECT_EQ(overlay_watch_pagegen_sum(0x30000, 0x2000), g0 + 2);
  overlay_watch_invalidate_after_ram_restore();
  // A restore moves a watched page on by one, so whoever remembered the old sum sees a change even
  // if no store went through the bus.
  EXPECT_EQ(overlay_watch_pagegen_sum(0x30000, 0x10), g0 + 3);
  EXPECT_EQ(overlay_watch_pagegen_sum(0x30000, 0), 0u);
}

TEST_F(CodeTracking, ForeignPagesOfTheLoadedExecutable) {
  static std::vector<uint8_t> image(0x3000);
  for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 3 + 1);
  for (size_t i = 0; i < image.size(); ++i) psx_host_write_byte(0x80040000u + uint32_t(i), image[i]);
  dirty_ram_register_text_image(0x40000, image.data(), uint32_t(image.size()));
  uint32_t crcs[3];
  for (int k = 0; k < 3; ++k) crcs[k] = crc32_compute(image.data() + 0x1000 * k, 0x1000);
  // Flipping one bit of the expected CRC is enough to make page 1 foreign, while RAM and the
  // registered image still agree byte for byte.
  crcs[1] ^= 1;  // the executable on disc differs from the one the code was generated from here
  uint32_t first = 0;
  EXPECT_EQ(dirty_ram_text_note_source_image(image.data(), 0x40000, 0x3000, crcs, 3, 0x40000, 0x3000, &first), 1u);
  // The reported address is the base of the first foreign page, 0x40000 + 0x1000.
  EXPECT_EQ(first, 0x41000u);
  EXPECT_EQ(dirty_ram_text_foreign_pages(), 1u);
  EXPECT_EQ(dirty_ram_text_native_ok(0x40010), 1);
  EXPECT_EQ(dirty_ram_text_native_ok(0x41010), 0);
  EXPECT_EQ(dirty_ram_text_native_ok(0x42010), 1);
  // Runs from 0x40FF0 to 0x41010, 16 bytes in a good page and 16 in the foreign one; a single
  // foreign page spoils the whole range.
  const uint32_t ranges[2] = {0x40FF0, 0x20};
  EXPECT_EQ(dirty_ram_text_native_ok_ranges(ranges, 1), 0);
  // Loaded elsewhere: every page it touches is foreign; beyond RAM: none.
  EXPECT_EQ(dirty_ram_text_note_source_image(image.data(), 0x40800, 0x3000, crcs, 3, 0x40000, 0x3000, &first), 4u);
  // Loaded at 0x40800, the executable ends at 0x43800 and touches pages 0x40 to 0x43, hence four.
  // The address is the page base, not the load address.
  EXPECT_EQ(first, 0x40000u);
  EXPECT_EQ(dirty_ram_text_note_source_image(image.data(), 0x200000, 0x3000, crcs, 3, 0x40000, 0x3000, &first), 0u);
  // Each note replaces the result of the one before, so the four foreign pages are gone and page
  // 0x41 may run native code again.
  EXPECT_EQ(dirty_ram_text_foreign_pages(), 0u);
  EXPECT_EQ(dirty_ram_text_native_ok(0x41010), 1);
}

TEST_F(CodeTracking, WholeRestoreResyncsTheTextGuard) {
  static std::vector<uint8_t> image(0x2000, 0x5A);
  for (size_t i = 0; i < image.size(); ++i) psx_host_write_byte(0x80060000u + uint32_t(i), image[i]);
  dirty_ram_register_text_image(0x60000, image.data(), uint32_t(image.size()));
  overlay_watch_set_range(0x61000, 0x100);
  // A store into the first page diverges it.
  psx_write_word(0x80060010u, 0);
  EXPECT_EQ(dirty_ram_text_native_ok(0x60010), 0);
  EXPECT_EQ(dirty_ram_text_diverged_pages(), 1u);
  // A snapshot replaces RAM behind the bus's back: the first page matches again, the second not.
  uint8_t* ram = memory_get_ram_ptr();
  // Written through the raw pointer, so neither the text guard nor the overlay watch hears of it
  // until the restore call below.
  std::memset(ram + 0x60000, 0x5A, 0x1000);
  // One wrong byte is enough to keep the second page modified.
  ram[0x61004] = 0;
  const uint32_t gen = overlay_watch_pagegen_sum(0x61000, 0x100);
  overlay_watch_invalidate_after_ram_restore();
  EXPECT_EQ(overlay_watch_pagegen_sum(0x61000, 0x100), gen + 1);
  EXPECT_EQ(dirty_ram_text_diverged_pages(), 0u);
  // Word 3 covers pages 0x60 to 0x7F, so these two pages are bits 0 and 1, and the value 2 means
  // page 0x61 alone.
  EXPECT_EQ((dirty_ram_text_modified_bitmap_word(3) >> 0) & 3, 2u);  // pages 0x60, 0x61: only 0x61
  // Modified and diverged are separate records: page 0x61 is modified here, yet the restore leaves
  // no page diverged.
  EXPECT_EQ(dirty_ram_text_diverged_bitmap_word(3), 0u);
  EXPECT_EQ(dirty_ram_text_native_ok(0x60010), 1);
  EXPECT_EQ(dirty_ram_text_native_ok(0x61004), 0);
  // The resync alone does the same from the RAM as it stands.
  ram[0x61004] = 0x5A;
  dirty_ram_text_guard_resync_after_restore();
  EXPECT_EQ(dirty_ram_text_modified_bitmap_word(3) & 3, 0u);
  EXPECT_EQ(dirty_ram_text_native_ok(0x61004), 1);
  // Drops the watch again, so that stores to this page are no longer tracked for this test.
  overlay_watch_clear_range(0x61000, 0x100);
}

// ---- Kernel bless ----

constexpr uint32_t kWindowLo = 0x500, kWindowHi = 0x600, kRomOff = 0x100;
// Each row holds a key and a body whose end is exclusive; here the key equals the start of the
// body. The second body contains the patch range below.
const PsxKernelBody kRows[] = {{0x540, 0x540, 0x560}, {0x580, 0x580, 0x5A0}};
const PsxKernelPatchRange kPatches[] = {{0x590, 0x598}};

std::string bless_bios_file() {
  static std::string path;
  // The file is made once per process and its name kept, so a repeated boot in one process reads
  // the same image.
  if (path.empty()) {
    // Must be a writable array, because mkstemp replaces the X's in place with the unique name.
    char tmpl[] = "/tmp/kblessXXXXXX";
    const int fd = mkstemp(tmpl);
    std::vector<uint8_t> rom(0x80000);
    for (size_t i = 0; i < rom.size(); ++i) rom[i] = static_cast<uint8_t>(i * 13 + 1);
    (void)!write(fd, rom.data(), rom.size());
    close(fd);
    path = tmpl;
  }
  return path;
}

// Boots with the kernel copied from ROM into the window, under a back-end carrying the rows.
void bless_boot() {
  memory_init(bless_bios_file().c_str());
  // RAM at a gets the ROM byte at 0x100 + (a - 0x500). For 0x548 that is offset 0x148, and 0x148 *
  // 13 + 1 is 0x10A9, cut to 0xA9.
  for (uint32_t a = kWindowLo; a < kWindowHi; ++a)
    psx_host_write_byte(0x80000000u + a, static_cast<uint8_t>((kRomOff + a - kWindowLo) * 13 + 1));
  // Static, because activation is handed a pointer to the back-end, which has to stay valid after
  // this function returns. The same goes for the identity it points to.
  static const PsxBiosIdentity id = {kWindowLo, kWindowHi, kRomOff, 0, 0, 0, 0, 0, "", "bless-test", 0};
  static const PsxBiosBackend b = {&id, nullptr, nullptr, kRows, 2, kPatches, 1, nullptr};
  psx_bios_activate(&b);
  psx_kernel_bless_reset_for_boot();
}

TEST(KernelBless, VerdictsFollowStoresAndPatchRanges) {
  // Both variables are removed from the child's environment, so a setting in the caller's shell
  // cannot switch blessing off or make it paranoid here.
  const TvChildResult r = tv_run_in_child({{}, {"PSX_KERNEL_BLESS", "PSX_KERNEL_BLESS_PARANOID"}}, [] {
    bless_boot();
    int fails = 0;
    // Counts failures instead of stopping, so one run lists all broken verdicts; the count becomes
    // the exit code.
    auto expect = [&](bool ok, const char* what) {
      if (!ok) std::fprintf(stderr, "FAIL %s\n", what), ++fails;
    };
    expect(psx_kernel_bless_dispatchable(0x540) == 1, "clean body");
    // 0x550 lies inside the first body but is not a row's key, and a body may be entered through
    // its key alone.
    expect(psx_kernel_bless_dispatchable(0x550) == 0, "key between rows");
    expect(psx_kernel_bless_dispatchable(0x700) == 0, "key outside the window");
    const uint8_t rom_byte = static_cast<uint8_t>((kRomOff + 0x48) * 13 + 1);
    // Inverting the byte guarantees a difference from ROM, whatever the pattern gives at that
    // offset.
    psx_write_byte(0x80000548u, rom_byte ^ 0xFF);
    expect(psx_kernel_bless_dispatchable(0x540) == 0, "patched body");
    // A refusal is not final: once the store puts the ROM byte back, the body is dispatchable
    // again.
    psx_write_byte(0x80000548u, rom_byte);
    expect(psx_kernel_bless_dispatchable(0x540) == 1, "restored body");
    psx_write_word(0x80000590u, 0xDEADBEEF);  // inside the patch range only
    // The word covers 0x590 to 0x594, wholly within the patch range, so the second body still
    // passes although it no longer equals ROM.
    expect(psx_kernel_bless_dispatchable(0x580) == 1, "difference inside a patch range");
    uint64_t stats[8];
    psx_kernel_bless_stats(stats);
    expect(stats[0] == 2 && stats[1] == 2 && stats[6] == 1 && stats[7] >= 1, "stats");
    expect(psx_kernel_patch_range_ends_at(0x598) == 1 && psx_kernel_patch_range_ends_at(0x590) == 0, "ends at");
    // Ends are exclusive: 0x10 bytes from 0x580 stop right before 0x590 and do not overlap, one
    // byte more does.
    expect(psx_kernel_patch_range_overlaps(0x580, 0x10) == 0 && psx_kernel_patch_range_overlaps(0x580, 0x11) == 1,
           "overlaps");
    return fails;
  });
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find("tessivane: kernel bless: on\n"), std::string::npos) << r.out;
}

TEST(KernelBless, SwitchedOffAndParanoid) {
  const TvChildResult off = tv_run_in_child({{{"PSX_KERNEL_BLESS", "0"}}, {}}, [] {
    bless_boot();
    // The verdict itself is the exit code, so 0 means the body was refused although it matches
    // ROM.
    return psx_kernel_bless_dispatchable(0x540);
  });
  EXPECT_EQ(off.exit_code, 0);
  EXPECT_NE(off.out.find("tessivane: kernel bless: off (PSX_KERNEL_BLESS=0)"), std::string::npos) << off.out;

  const TvChildResult paranoid = tv_run_in_child({{{"PSX_KERNEL_BLESS_PARANOID", "1"}}, {}}, [] {
    bless_boot();
    if (psx_kernel_bless_dispatchable(0x540) != 1) return 1;
    // No store is seen, so the clean mark stays on the body; the paranoid mode has to find the
    // difference by comparing the bytes.
    memory_get_ram_ptr()[0x548] ^= 0xFF;  // behind the store path's back
    return psx_kernel_bless_dispatchable(0x540) == 0 ? 0 : 2;
  });
  EXPECT_EQ(paranoid.exit_code, 0);
  EXPECT_NE(paranoid.err.find("KBLESS PARANOID: key 00000540 body [00000540,00000560) is marked clean but differs"),
            std::string::npos)
      << paranoid.err;
}

// The plain RAM store against the general one: where it takes a store it leaves exactly what the
// general store leaves; wherever a rule differs (code pages, kernel and watched words, other regions,
// cache isolation, a live hook) it declines and touches nothing. In a child: the text image stays
// registered for the life of the process.
int s_flushes = 0;

// Each row runs twice from a fresh memory_init, once with the general store and once trying the
// plain one first, and the effects seen afterwards must be equal.
TEST_F(CodeTracking, PlainStoreMatchesTheGeneralStore) {
  const TvChildResult res = tv_run_in_child({}, [] {
    // This image and sr are static so that the arm and disarm lambdas can use them without a
    // capture; a capturing lambda does not convert to a plain function pointer.
    static std::vector<uint8_t> image(0x1000, 0xEE);
    static uint32_t sr = 0;
    struct Row {
      const char* what;
      unsigned width;
      uint32_t address;
      // Whether the plain store is expected to take this case; false means it must decline.
      bool plain;
      void (*arm)();
      void (*disarm)();
    };
    auto none = [] {};
    const Row rows[] = {
        {"data word", 4, 0x80100000u, true, none, none},
        {"data half", 2, 0x80100002u, true, none, none},
        {"data byte, KUSEG mirror", 1, 0x00300003u, true, none, none},
        {"watched overlay page", 4, 0x80101000u, false, [] { overlay_watch_set_range(0x101000, 4); },
         [] { overlay_watch_clear_range(0x101000, 4); }},
        {"text image page", 1, 0xA0140001u, false, [] { dirty_ram_register_text_image(0x140000, image.data(), 0x1000); },
         none},
        {"word below the text image", 4, 0x8013FFFCu, true, none, none},
        {"kernel page", 4, 0x80008000u, false, none, none},
        {"low RAM", 2, 0x80000004u, false, none, none},
        {"watched word", 4, 0x80079D44u, false, none, none},
        {"card event writer", 4, 0x80100000u, false, [] { g_debug_last_store_pc = 0x1CE4; },
         [] { g_debug_last_store_pc = 0; }},
        {"misaligned word", 4, 0x80100002u, false, none, none},
        {"scratchpad", 4, 0x1F800010u, false, none, none},
        {"I/O", 4, 0x1F801074u, false, none, none},
        {"KSEG2", 4, 0xFFFE0130u, false, none, none},
        {"cache isolated", 4, 0x80100000u, false, [] { sr = kPsxSrIsolateCache; }, [] { sr = 0; }},
        {"last-store tracking", 4, 0x80100000u, false, [] { g_psx_track_last_store = 1; },
         [] { g_psx_track_last_store = 0; }},
        {"host store", 1, 0x80100001u, false, [] { ++g_host_store_depth; }, [] { --g_host_store_depth; }},
        {"running shard", 2, 0x80100000u, false, [] { g_overlay_flush_pending_cycles = [] { ++s_flushes; }; },
         [] { g_overlay_flush_pending_cycles = nullptr; }},
    };
    for (const Row& row : rows) {
      // Cut to the width of the store: 0xC3D4 for a half and 0xD4 for a byte.
      const uint32_t value = 0xA1B2C3D4u & (row.width == 4 ? ~0u : row.width == 2 ? 0xFFFFu : 0xFFu);
      // The aligned offset within 2 MiB of RAM, for example 0x00300003 becomes 0x100000. Shifted
      // right by 17 it selects a bitmap word, 12 bits for the page and 5 for its 32 bits.
      const uint32_t p = row.address & 0x1FFFFCu;
      auto run = [&](bool try_plain, bool* took) {
        memory_init("/dev/zero");
        memory_set_sr_ptr(&sr);
        s_flushes = 0;
        // The reference run keeps the bus off its own plain path with a flush that does nothing.
        if (!try_plain) g_overlay_flush_pending_cycles = [] {};
        // Comes after the reference run's empty flush is set, so the "running shard" row can
        // replace it with the counting one in both runs.
        row.arm();
        // Baselines are taken after arming, so that changes made by the setup do not count as
        // effects of the store.
        const uint64_t stores = g_guest_store_count, kseg2 = g_kseg2_ignored_writes;
        const uint32_t gen = g_dirty_ram_code_gen;
        g_guest_last_store_addr = 0;
        int done = 0;
        if (try_plain)
          done = row.width == 4 ? psx_write_word_plain(row.address, value)
                 : row.width == 2 ? psx_write_half_plain(row.address, value)
                                  : psx_write_byte_plain(row.address, value);
        *took = done != 0;
        // After a decline the general store does the work, so both runs end with one completed
        // store. Anything the plain store had touched before declining would show up as an extra
        // effect.
        if (!done) {
          if (row.width == 4) psx_write_word(row.address, value);
          if (row.width == 2) psx_write_half(row.address, value);
          if (row.width == 1) psx_write_byte(row.address, value);
        }
        // Undone before the effects are read, so that no hook, watch or depth count leaks into the
        // next run.
        row.disarm();
        g_overlay_flush_pending_cycles = nullptr;
        memory_set_sr_ptr(nullptr);
        // The whole aligned word is compared, so a narrow store that damages a neighbouring byte
        // is noticed too.
        std::vector<uint64_t> seen = {g_guest_store_count - stores,
                                      psx_peek_word_untraced(row.address & ~3u),
                                      g_dirty_ram_code_gen - gen,
                                      overlay_watch_pagegen_sum(p, 4),
                                      dirty_ram_text_modified_bitmap_word(p >> 17),
                                      dirty_ram_get_bitmap_word(p >> 17),
                                      g_guest_last_store_addr,
                                      g_kseg2_ignored_writes - kseg2,
                                      uint64_t(s_flushes)};
        return seen;
      };
      bool took_plain = false;
      const std::vector<uint64_t> general = run(false, &took_plain);
      // Overwrites took_plain, so the check below sees the answer of the plain attempt and not
      // that of the reference run.
      const std::vector<uint64_t> plain = run(true, &took_plain);
      if (took_plain != row.plain || general != plain) {
        std::fprintf(stderr, "%s: plain %d; effects general / plain:", row.what, int(took_plain));
        for (size_t k = 0; k < general.size(); ++k)
          std::fprintf(stderr, " %llx/%llx", (unsigned long long)general[k], (unsigned long long)plain[k]);
        std::fprintf(stderr, "\n");
        return 1;
      }
    }
    return 0;
  });
  EXPECT_TRUE(res.exited && res.exit_code == 0) << res.err;
}

}  // namespace
