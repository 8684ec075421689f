// In-game text translation: tables, VRAM patches, status, capture and replacement.
#include "overlay/text_xlate.h"

#include <algorithm>
#include <atomic>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <unordered_map>

#include <toml.hpp>

#include "config/toml_parse.h"

#include "common/json_text.h"    // psx::json_escape: cuts between whole characters
#include "common/psx_env.h"
#include "diag/diag_services.h"  // s_frame_count
#include "gpu/gpu_render.h"      // gr_vram_read, gr_vram_write
#include "runtime/core/dirty_ram.h"
#include "runtime/core/kernel_bless.h"
#include "runtime/core/memory.h"
#include "runtime/core/psx_abi.h"

namespace {

// Start value and multiplier of text_xlate_hash. The hash is the key of both g_table and g_inv, so
// the two maps can be matched only while both are filled with the same constants.
constexpr uint64_t kHashBasis = 0x14650FB0739D0383ull;
constexpr uint64_t kHashPrime = 0x100000001B3ull;
constexpr uint32_t kMessageLimit = 511;       // source bytes, terminator excluded
constexpr size_t kReplacementLimit = 512;     // encoded bytes, terminator excluded
// The replacement goes this far under the guest's sp. At most 512 bytes and a two-byte terminator
// are written, so at least 0x900 - 0x202 = 0x6FE bytes stay free between its end and sp.
constexpr uint32_t kScratchBelowSp = 0x900;
constexpr uint32_t kMinStackPointer = 0x80001000u;
// 0x204 is 516 bytes, enough to span the longest replacement (512) with its two-byte terminator.
constexpr uint32_t kScratchWindow = 0x204;
constexpr uint64_t kPassEvery = 512;
constexpr size_t kCaptureLimit = 60000;
// CapRec::stored is a uint8_t, so this prefix must not grow past 255.
constexpr size_t kCapturePrefix = 96;

// In a table entry kTermNul is also the default and means "end as the message did". A message read
// from RAM is only ever kTermNul or kTermFfff.
enum : int32_t { kTermNone = 0, kTermNul = 1, kTermFfff = 2 };

struct TableEntry {
  std::string text;
  int32_t term;
};
// One text to be written over its source at a fixed address. It keeps its own copy of text and
// terminator, so a later entry that replaces the same key in g_table does not change it.
struct MsgInplace {
  uint32_t addr;
  std::vector<uint8_t> src;
  std::string text;
  int32_t term;
  uint8_t done;
};
// The width is in bytes, not characters, and is at least the length of src; the loader drops
// labels that break this.
struct GlyphLabel {
  uint32_t addr;
  uint32_t width;
  std::vector<uint8_t> src;
  std::string text;
  uint8_t done;
};
// Position and size count 16-bit VRAM pixels. src and repl both hold exactly w * h values, row by
// row, and the apply loop indexes them without a check.
struct VramPatch {
  int32_t x, y, w, h;
  std::vector<uint16_t> src, repl;
  uint64_t applied;
};
// Address of a full-width space (40 81 in memory) that is to become an FF FF terminator.
struct NulSep {
  uint32_t addr;
  uint8_t done;
};
// len is the whole message length while bytes holds only the first `stored` of them. addr, pc and
// ra follow the latest sighting, first_frame stays with the first.
struct CapRec {
  uint8_t bytes[kCapturePrefix];
  uint8_t stored;
  uint16_t len;
  uint32_t addr, pc, ra;
  uint32_t first_frame;
  uint64_t count;
  uint32_t term;
  uint8_t in_table;
};

std::string g_lang = "en";
std::string g_dir;
std::unordered_map<uint64_t, TableEntry> g_table;
std::vector<MsgInplace> g_msg_inplace;
std::vector<GlyphLabel> g_glyph_labels;
std::vector<VramPatch> g_vram_patches;
std::vector<NulSep> g_msg_seps;
// Written under g_mtx; the hooks' fast exits read them without it.
std::atomic<int32_t> g_glyph_pending, g_msg_inplace_pending, g_msg_sep_pending;
std::atomic<int32_t> g_vram_patch_n;
std::atomic<bool> g_apply_armed;
std::atomic<bool> g_capture_on;
// Captured messages by hash. They outlive a table reload, which only renews their in_table marks.
std::unordered_map<uint64_t, CapRec> g_inv;
std::atomic<uint64_t> g_calls, g_hits;
// Addresses of the last 32 replacements; 0 marks a slot not used yet. in_scratch_window reads them
// so that translated text is not taken for a source message.
std::atomic<uint32_t> g_scratch_ring[32];
std::atomic<int32_t> g_scratch_pos;
std::mutex g_mtx;

// These settings keep the game's own text: entries are loaded to mark captures, but nothing is
// applied.
bool source_language(const std::string& lang) { return lang.empty() || lang == "jp" || lang == "off"; }

// ---- Tables ----

const toml::value* table_key(const toml::value& t, const std::string& key) {
  if (!t.is_table()) return nullptr;
  const auto& tab = t.as_table();
  const auto it = tab.find(key);
  return it == tab.end() ? nullptr : &it->second;
}

std::string table_string(const toml::value& t, const std::string& key, bool* present = nullptr) {
  const toml::value* v = table_key(t, key);
  // Lets table_text tell a missing key, which falls back to English, from an empty string, which
  // does not.
  if (present) *present = v && v->is_string();
  return v && v->is_string() ? v->as_string().str : std::string();
}

int64_t table_int(const toml::value& t, const std::string& key, int64_t fallback) {
  const toml::value* v = table_key(t, key);
  return v && v->is_integer() ? v->as_integer() : fallback;
}

// The language's text, else the English one.
std::string table_text(const toml::value& t, const std::string& suffix) {
  bool present = false;
  std::string s = table_string(t, g_lang + suffix, &present);
  // With suffix "_hex" and language fr this tries fr_hex, then en_hex. An fr key that is present
  // but empty stays empty, and the callers then drop the item.
  if (!present) s = table_string(t, "en" + suffix);
  return s;
}

const toml::array* table_array(const toml::value& root, const char* name) {
  const toml::value* v = table_key(root, name);
  return v && v->is_array() ? &v->as_array() : nullptr;
}

// Pairs bytes low first, so "01000200" becomes 0x0001, 0x0002. An odd number of bytes is refused.
bool hex_halfwords(const std::string& hex, std::vector<uint16_t>& out) {
  out.clear();
  std::vector<uint8_t> bytes;
  if (!text_xlate_hex_bytes(hex, bytes) || bytes.size() % 2) return false;
  for (size_t i = 0; i < bytes.size(); i += 2) out.push_back(static_cast<uint16_t>(bytes[i] | bytes[i + 1] << 8));
  return true;
}

int32_t term_kind(const std::string& s) {
  if (s == "ffff" || s == "FFFF") return kTermFfff;
  if (s == "none") return kTermNone;
  // A missing or unknown "term" lands here as well.
  return kTermNul;
}

struct LoadCounts {
  size_t entries = 0, glyphs = 0, patches = 0, files = 0;
};

// Adds one file's items to the global lists; the caller holds g_mtx. An item with bad or missing
// fields is skipped without stopping the rest.
void load_file_locked(const toml::value& root, bool source, LoadCounts& n) {
  if (const toml::array* entries = table_array(root, "entry")) {
    for (const toml::value& e : *entries) {
      std::vector<uint8_t> src;
      if (!text_xlate_hex_bytes(table_string(e, "src_hex"), src) || src.empty()) continue;
      const std::string text = table_text(e, "");
      if (text.empty()) continue;
      const int32_t term = term_kind(table_string(e, "term"));
      // Assignment rather than insert makes a later entry with the same source bytes win. The
      // count below still rises, so it can exceed the size of the table.
      g_table[text_xlate_hash(src.data(), src.size())] = {text, term};
      ++n.entries;
      const int64_t ram_addr = table_int(e, "ram_addr", 0);
      if (ram_addr != 0) g_msg_inplace.push_back({static_cast<uint32_t>(ram_addr), src, text, term, 0});
    }
  }
  // Capture marks need only g_table, so the remaining sections are not read for a source language.
  if (source) return;
  if (const toml::array* labels = table_array(root, "glyph_label")) {
    for (const toml::value& e : *labels) {
      const int64_t addr = table_int(e, "addr", 0), width = table_int(e, "width", 0);
      std::vector<uint8_t> src;
      if (addr == 0 || !text_xlate_hex_bytes(table_string(e, "src_hex"), src) || src.empty()) continue;
      // A label must have room for at least the bytes it replaces; the upper bound keeps the cast
      // to uint32_t below exact.
      if (width <= 0 || width > UINT32_MAX || static_cast<size_t>(width) < src.size()) continue;
      const std::string text = table_text(e, "");
      if (text.empty()) continue;
      g_glyph_labels.push_back({static_cast<uint32_t>(addr), static_cast<uint32_t>(width), src, text, 0});
      ++n.glyphs;
    }
  }
  if (const toml::array* patches = table_array(root, "vram_patch")) {
    for (const toml::value& e : *patches) {
      const int64_t x = table_int(e, "x", -1), y = table_int(e, "y", -1), w = table_int(e, "w", 0),
                    h = table_int(e, "h", 0);
      // The rectangle must lie inside the 1024 by 512 VRAM. With x = 1000 and w = 30 the end is
      // 1030, so that patch is dropped.
      if (x < 0 || y < 0 || w <= 0 || h <= 0 || x + w > 1024 || y + h > 512) continue;
      VramPatch p{static_cast<int32_t>(x), static_cast<int32_t>(y), static_cast<int32_t>(w), static_cast<int32_t>(h),
                  {}, {}, 0};
      const size_t area = static_cast<size_t>(w * h);
      // One halfword per pixel is required in both lists: a 2 by 1 patch needs exactly 4 bytes of
      // hex in each.
      if (!hex_halfwords(table_string(e, "src_hex"), p.src) || p.src.size() != area) continue;
      if (!hex_halfwords(table_text(e, "_hex"), p.repl) || p.repl.size() != area) continue;
      g_vram_patches.push_back(std::move(p));
      ++n.patches;
    }
  }
  if (const toml::array* seps = table_array(root, "msg_sep")) {
    for (const toml::value& e : *seps) {
      const int64_t addr = table_int(e, "addr", 0);
      if (addr != 0) g_msg_seps.push_back({static_cast<uint32_t>(addr), 0});
    }
  }
}

// Rebuilds everything from the folder; the caller holds g_mtx. The lists and pending counts are
// emptied first, so a missing folder leaves no old items behind, and the done flags start again at
// 0.
void load_tables_locked() {
  g_table.clear();
  g_glyph_labels.clear();
  g_vram_patches.clear();
  g_msg_inplace.clear();
  g_msg_seps.clear();
  g_glyph_pending = 0;
  g_msg_inplace_pending = 0;
  g_msg_sep_pending = 0;
  g_vram_patch_n = 0;
  // The early return below skips the recount at the end, so the marks are cleared here first.
  for (auto& [hash, rec] : g_inv) rec.in_table = 0;

  namespace fs = std::filesystem;
  std::error_code ec;
  if (g_dir.empty() || !fs::exists(g_dir, ec)) {
    g_apply_armed = false;
    return;
  }
  std::vector<fs::path> files;
  for (fs::directory_iterator it(g_dir, ec), end; !ec && it != end; it.increment(ec)) {
    // A separate error code means that one entry whose type can't be read is passed over without
    // ending the directory loop, which stops on ec.
    std::error_code type_ec;
    if (it->is_regular_file(type_ec) && it->path().extension() == ".toml") files.push_back(it->path());
  }
  // Name order makes "the last file read wins" the same on every file system.
  std::sort(files.begin(), files.end());
  const bool source = source_language(g_lang);
  LoadCounts n;
  for (const fs::path& file : files) {
    toml::value root;
    // An unreadable or malformed file is named and skipped: the other files still count.
    try {
      root = TessivaneV4::toml_parse(file.string());
    } catch (const std::exception& e) {
      std::fprintf(stderr, "[xlate] translation table skipped: %s: %s\n", file.c_str(), e.what());
      continue;
    }
    // Counted once it parses, even if reading its items fails later.
    ++n.files;
    try {
      load_file_locked(root, source, n);
    } catch (const std::exception& e) {
      // Items added before the exception stay in the tables.
      std::fprintf(stderr, "[xlate] translation table read only in part: %s: %s\n", file.c_str(), e.what());
    }
  }
  g_glyph_pending = static_cast<int32_t>(g_glyph_labels.size());
  g_msg_inplace_pending = static_cast<int32_t>(g_msg_inplace.size());
  g_msg_sep_pending = static_cast<int32_t>(g_msg_seps.size());
  g_vram_patch_n = static_cast<int32_t>(g_vram_patches.size());
  // This is stored after the lists and counts are complete, since the hooks test it without the
  // lock. A source language or an empty set of tables leaves it off.
  g_apply_armed = !source && (!g_table.empty() || !g_glyph_labels.empty() || !g_vram_patches.empty() ||
                              !g_msg_inplace.empty() || !g_msg_seps.empty());
  // Captures made before this load are marked against the new table.
  for (auto& [hash, rec] : g_inv) rec.in_table = g_table.count(hash) ? 1 : 0;
  std::fprintf(stderr,
               "[xlate] loaded %zu entries + %zu glyph-labels + %zu vram-patches + %zu msg-inplace from %zu file(s) in "
               "%s (lang=%s apply=%s)\n",
               n.entries, n.glyphs, n.patches, g_msg_inplace.size(), n.files, g_dir.c_str(), g_lang.c_str(),
               g_apply_armed.load() ? "on" : "off");
}

// Applies patches whose source pixels are all in VRAM and returns how many. Without force, a patch
// must also lie wholly inside the given rectangle: one over x 16 to 17 is skipped for an upload of
// x 16 alone, since 18 > 17.
int vram_patches_apply_locked(int x, int y, int w, int h, bool force) {
  int count = 0;
  for (VramPatch& p : g_vram_patches) {
    if (!force && (p.x < x || p.y < y || p.x + p.w > x + w || p.y + p.h > y + h)) continue;
    // The whole rectangle is compared before the first write, so a mismatch leaves VRAM untouched.
    // Once applied, a patch no longer matches unless the source is uploaded again or equals the
    // replacement.
    bool same = true;
    for (int row = 0; row < p.h && same; ++row)
      for (int col = 0; col < p.w; ++col)
        if (gr_vram_read(p.x + col, p.y + row) != p.src[static_cast<size_t>(row * p.w + col)]) {
          same = false;
          break;
        }
    if (!same) continue;
    for (int row = 0; row < p.h; ++row)
      for (int col = 0; col < p.w; ++col) gr_vram_write(p.x + col, p.y + row, p.repl[static_cast<size_t>(row * p.w + col)]);
    ++p.applied;
    ++count;
  }
  return count;
}

// ---- Guest RAM ----

bool ram_ok(uint32_t addr) { return (addr & 0x1F800000u) == 0; }
// Drops the segment bits and folds the address into the RAM size in use: 0x80080000 becomes
// 0x80000 when the mask covers it.
uint32_t ram_offset(uint32_t addr) { return addr & g_psx_ram_mask & 0x7FFFFFu; }
uint8_t ram_byte(const uint8_t* ram, uint32_t addr) { return ram[ram_offset(addr)]; }
// Guest RAM writes in this module go through here so that the kernel bless is told of each byte.
void ram_write(uint8_t* ram, uint32_t addr, uint8_t value) {
  const uint32_t off = ram_offset(addr);
  ram[off] = value;
  psx_kernel_bless_note_range(off, 1);
}

// Shift-JIS lead byte ranges; the gap from 0xA0 to 0xDF holds the single-byte half-width kana.
bool sj_lead(uint8_t b) { return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC); }
bool sj_trail(uint8_t b) { return (b >= 0x40 && b <= 0x7E) || (b >= 0x80 && b <= 0xFC); }
// A cheap first test on a register's target before the full read. Control bytes, 0x80, 0xA0 and
// 0xFD upwards can't start a message.
bool sj_first_byte_textish(uint8_t b) { return (b >= 0x20 && b <= 0x7E) || (b >= 0x81 && b <= 0x9F) || (b >= 0xA1 && b <= 0xFC); }

struct SjRecord {
  uint8_t bytes[kMessageLimit + 1];
  uint32_t len;
  uint32_t term;
};

// The message at `v` with its terminator kind; false when it runs past the limit or is not text enough.
bool sj_read_record(const uint8_t* ram, uint32_t v, SjRecord& rec) {
  // Here i counts stored bytes, n consumed source bytes, k double-byte characters, and l printable
  // characters of either size.
  uint32_t i = 0, n = 0, k = 0, l = 0, addr = v;
  rec.term = kTermNul;
  for (;;) {
    const uint8_t b = ram_byte(ram, addr);
    if (b == 0x00) break;
    // Only a pair of FF bytes ends the message; a single FF is stored like any other byte.
    if (b == 0xFF && ram_ok(addr + 1) && ram_byte(ram, addr + 1) == 0xFF) {
      rec.term = kTermFfff;
      break;
    }
    uint32_t size = 1;
    // A lead byte without a valid trail falls through and is taken as one single byte.
    if (sj_lead(b) && ram_ok(addr + 1) && sj_trail(ram_byte(ram, addr + 1))) {
      if (i + 2 > kMessageLimit + 1) return false;
      rec.bytes[i++] = b;
      rec.bytes[i++] = ram_byte(ram, addr + 1);
      ++k;
      ++l;
      size = 2;
    } else {
      if (i + 1 > kMessageLimit + 1) return false;
      rec.bytes[i++] = b;
      if ((b >= 0xA1 && b <= 0xDF) || (b >= 0x20 && b <= 0x7E)) ++l;
    }
    n += size;
    // 511 bytes pass and the 512th fails. The message is refused, not cut, because a prefix would
    // hash to a different key.
    if (n > kMessageLimit) return false;
    addr += size;
    // Leaving the RAM window ends the message as if a NUL stood there.
    if (!ram_ok(addr)) break;
  }
  rec.len = i;
  // Two double-byte characters, or three printable ones, are enough: 82 A0 41 gives k = 1, l = 2
  // and fails, while 82 A0 41 42 gives l = 3 and passes.
  return k > 1 || l > 2;
}

// True when v follows a NUL or an FF FF, or is the first address of RAM. This keeps pointers into
// the middle of a string out of the captures.
bool sj_starts_string(const uint8_t* ram, uint32_t v) {
  if (!ram_ok(v - 1)) return true;
  const uint8_t before = ram_byte(ram, v - 1);
  if (before == 0x00) return true;
  return before == 0xFF && ram_ok(v - 2) && ram_byte(ram, v - 2) == 0xFF;
}

bool sj_capture_worthy(const uint8_t* s, uint32_t len) {
  if (len < 4) return false;
  uint32_t pairs = 0, common = 0, kana = 0;
  for (uint32_t i = 0; i < len;) {
    if (i + 1 < len && sj_lead(s[i]) && sj_trail(s[i + 1])) {
      const uint8_t lead = s[i], trail = s[i + 1];
      ++pairs;
      if ((lead >= 0x81 && lead <= 0x83) || (lead >= 0x88 && lead <= 0x9F) || (lead >= 0xE0 && lead <= 0xEA)) {
        ++common;
        if (lead == 0x83 || (lead == 0x82 && trail > 0x4E)) ++kana;
      }
      i += 2;
    } else {
      ++i;
    }
  }
  // At least 80% of the pairs must be in the common lead ranges, and those must make up at least
  // half of the bytes. 83 41 83 43 83 45 has 3 pairs, all common: 15 >= 12 and 6 <= 12, so it is
  // recorded.
  return kana >= 2 && pairs >= 1 && 5 * common >= 4 * pairs && len <= 4 * common;
}

// ---- Encoding ----

uint16_t sj_code(uint32_t c) {
  static constexpr uint16_t kPunct[0x60] = {
      // 0x20..0x3F
      0x8140, 0x8149, 0x8168, 0x8140, 0x8190, 0x8193, 0x8195, 0x8166, 0x8169, 0x816A, 0x8196, 0x817B, 0x8143,
      0x817C, 0x8144, 0x815E, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x8146, 0x8147, 0x8183, 0x8181, 0x8184, 0x8148,
      // 0x40..0x5F
      0x8197, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x816D, 0x8140,
      0x816E, 0x8140, 0x8151,
      // 0x60..0x7F
      0x8140, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x8140, 0x8140,
      0x8140, 0x8140, 0x8140};
  // Full-width forms are folded to ASCII first: U+FF21 minus 0xFEE0 is 0x41, which then becomes
  // 0x8260.
  if (c >= 0xFF01 && c <= 0xFF5E) c -= 0xFEE0;
  if (c >= 'A' && c <= 'Z') return static_cast<uint16_t>(0x8260 + (c - 'A'));
  if (c >= 'a' && c <= 'z') return static_cast<uint16_t>(0x8281 + (c - 'a'));
  if (c >= '0' && c <= '9') return static_cast<uint16_t>(0x824F + (c - '0'));
  // The zeros in the table sit at letters and digits, which have returned already.
  if (c >= 0x20 && c < 0x80) return kPunct[c - 0x20] ? kPunct[c - 0x20] : 0x8140;
  // Characters outside the set become the full-width space, accented letters and kana included, so
  // the encoded length still counts them.
  return 0x8140;
}

constexpr uint32_t kBadSequence = 0x3000;  // becomes the full-width space

// One character of lenient UTF-8 (one to three bytes, continuation bits unchecked).
uint32_t utf8_next(std::string_view s, size_t& i) {
  // The caller guarantees i < s.size(). Each path moves i forward by at least one, which is what
  // ends the callers' loops.
  const uint8_t b = static_cast<uint8_t>(s[i]);
  if (b < 0x80) {
    ++i;
    return b;
  }
  if ((b & 0xE0) == 0xC0 && i + 1 < s.size()) {
    const uint32_t c = (b & 0x1Fu) << 6 | (static_cast<uint8_t>(s[i + 1]) & 0x3Fu);
    i += 2;
    return c;
  }
  if ((b & 0xF0) == 0xE0 && i + 2 < s.size()) {
    const uint32_t c = (b & 0x0Fu) << 12 | (static_cast<uint8_t>(s[i + 1]) & 0x3Fu) << 6 |
                       (static_cast<uint8_t>(s[i + 2]) & 0x3Fu);
    i += 3;
    return c;
  }
  // Reached by stray continuation bytes, sequences cut short by the end, and four-byte leads. A
  // four-byte character is used up one byte at a time and so gives four spaces.
  ++i;
  return kBadSequence;
}

// 0x8267 is stored as 67 82 with low_first and as 82 67 without.
void put_code(std::vector<uint8_t>& out, uint16_t code, bool low_first) {
  if (low_first) {
    out.push_back(static_cast<uint8_t>(code));
    out.push_back(static_cast<uint8_t>(code >> 8));
  } else {
    out.push_back(static_cast<uint8_t>(code >> 8));
    out.push_back(static_cast<uint8_t>(code));
  }
}

// The fixed-address encoder: low byte first, as the game keeps codes in memory. Labels have no
// control codes; in-place messages keep line, page and return codes.
enum class FixedMode { label, inplace };
void sj_encode_fixed_char(std::vector<uint8_t>& out, uint32_t c, FixedMode mode) {
  if (c == '\n' || c == '\f' || c == '\r') {
    if (mode == FixedMode::label) return put_code(out, 0x8140, true);
    // Newline gives FE FF, form feed 30 FC, return 10 FC. Each is two bytes like a character code,
    // which lets the in-place pass shorten its output two bytes at a time without splitting one.
    out.push_back(c == '\n' ? 0xFE : c == '\f' ? 0x30 : 0x10);
    out.push_back(c == '\n' ? 0xFF : 0xFC);
    return;
  }
  put_code(out, sj_code(c), true);
}

bool env_leading_one(const char* name) {
  const char* v = psx_env_get(name);
  return v && v[0] == '1';
}

// ---- Fixed-address passes ----

void bless_text(const uint8_t* ram, uint32_t addr, uint32_t length) {
  std::vector<uint8_t> bytes(length);
  for (uint32_t i = 0; i < length; ++i) bytes[i] = ram_byte(ram, addr + i);
  dirty_ram_text_bless(addr & 0x1FFFFFFFu, bytes.data(), length);
}

bool ram_holds(const uint8_t* ram, uint32_t addr, const std::vector<uint8_t>& want) {
  for (size_t i = 0; i < want.size(); ++i)
    if (!ram_ok(addr + static_cast<uint32_t>(i)) || ram_byte(ram, addr + static_cast<uint32_t>(i)) != want[i]) return false;
  return true;
}

// Writes each label once its source bytes are in RAM. Labels not found yet stay pending and are
// tried again by a later pass; when the count reaches 0 the hook stops calling this.
void pass_glyph_labels_locked(uint8_t* ram) {
  int32_t pending = 0;
  for (GlyphLabel& g : g_glyph_labels) {
    if (g.done || g.text.empty() || g.width == 0) continue;
    if (!ram_ok(g.addr) || !ram_ok(g.addr + g.width - 1) || !ram_holds(ram, g.addr, g.src)) {
      ++pending;
      continue;
    }
    // Rounded down to whole codes: width 7 gives 6 bytes, and the seventh is left alone. Longer
    // texts are cut to this room, shorter ones filled with spaces.
    const size_t room = g.width & ~1u;
    std::vector<uint8_t> out;
    for (size_t i = 0; i < g.text.size() && out.size() + 2 <= room;) sj_encode_fixed_char(out, utf8_next(g.text, i), FixedMode::label);
    while (out.size() + 2 <= room) put_code(out, 0x8140, true);
    // Only a width of 1 gets here, as it leaves no room for a code; the label stays pending.
    if (out.empty()) {
      ++pending;
      continue;
    }
    for (size_t i = 0; i < out.size(); ++i) ram_write(ram, g.addr + static_cast<uint32_t>(i), out[i]);
    dirty_ram_text_bless(g.addr & 0x1FFFFFFFu, out.data(), static_cast<uint32_t>(out.size()));
    g.done = 1;
  }
  g_glyph_pending = pending;
}

// Works like the label pass, but the space available is the source length, and a terminator is
// written after the text.
void pass_msg_inplace_locked(uint8_t* ram) {
  int32_t pending = 0;
  for (MsgInplace& m : g_msg_inplace) {
    if (m.done || m.text.empty() || m.src.empty()) continue;
    if (!ram_ok(m.addr) || !ram_ok(m.addr + static_cast<uint32_t>(m.src.size()) - 1) || !ram_holds(ram, m.addr, m.src)) {
      ++pending;
      continue;
    }
    std::vector<uint8_t> out;
    for (size_t i = 0; i < m.text.size();) sj_encode_fixed_char(out, utf8_next(m.text, i), FixedMode::inplace);
    while (out.size() > m.src.size()) out.resize(out.size() - 2);
    // A one-byte source has no room for a code. Marking it done keeps it from being tried on each
    // pass.
    if (out.empty()) {
      m.done = 1;
      continue;
    }
    // Filling up to the source length keeps the terminator where the old one stood when that
    // length is even: "Hi" over 8 bytes becomes 4 bytes of text, 4 of spaces, then the end. With
    // kTermNone neither padding nor terminator is written.
    if (m.term == kTermNul || m.term == kTermFfff)
      while (out.size() + 2 <= m.src.size()) put_code(out, 0x8140, true);
    const uint32_t n = static_cast<uint32_t>(out.size());
    for (uint32_t i = 0; i < n; ++i) ram_write(ram, m.addr + i, out[i]);
    if (m.term == kTermFfff && ram_ok(m.addr + n) && ram_ok(m.addr + n + 1)) {
      ram_write(ram, m.addr + n, 0xFF);
      ram_write(ram, m.addr + n + 1, 0xFF);
    } else if (m.term == kTermNul && ram_ok(m.addr + n)) {
      ram_write(ram, m.addr + n, 0x00);
    }
    // The two extra bytes take in either kind of terminator.
    bless_text(ram, m.addr, n + 2);
    m.done = 1;
  }
  g_msg_inplace_pending = pending;
}

void pass_msg_seps_locked(uint8_t* ram) {
  int32_t pending = 0;
  for (NulSep& s : g_msg_seps) {
    if (s.done) continue;
    // 40 81 is the space 0x8140 low byte first. Anything else means the text is not loaded there
    // yet, so the address stays pending.
    if (ram_ok(s.addr) && ram_ok(s.addr + 1) && ram_byte(ram, s.addr) == 0x40 && ram_byte(ram, s.addr + 1) == 0x81) {
      ram_write(ram, s.addr, 0xFF);
      ram_write(ram, s.addr + 1, 0xFF);
      bless_text(ram, s.addr, 2);
      s.done = 1;
    } else {
      ++pending;
    }
  }
  g_msg_sep_pending = pending;
}

// ---- Replacement ----

bool message_has_control_bytes(const SjRecord& rec) {
  for (uint32_t i = 0; i < rec.len;) {
    if (i + 1 < rec.len && sj_lead(rec.bytes[i]) && sj_trail(rec.bytes[i + 1])) {
      i += 2;
      continue;
    }
    const uint8_t b = rec.bytes[i++];
    // 0x0A and 0x10 are accepted; any other byte below 0x20 makes replace_message refuse a message
    // unless it ends in FF FF or PSX_XLATE_ALLOW_NUL is set.
    if (b < 0x20 && b != 0x0A && b != 0x10) return true;
  }
  return false;
}

// Writes the translation below the guest stack; the scratch address, or 0 when it was refused.
uint32_t replace_message(uint8_t* ram, CPUState* cpu, const SjRecord& rec, const TableEntry& entry) {
  // Both switches are read at the first replacement and hold for the life of the process.
  static const bool allow_nul = env_leading_one("PSX_XLATE_ALLOW_NUL");
  static const bool little_endian = env_leading_one("PSX_XLATE_LE");
  if (rec.term != kTermFfff && !allow_nul && message_has_control_bytes(rec)) return 0;
  const std::vector<uint8_t> encoded = text_xlate_sj_encode(entry.text, little_endian);
  if (encoded.empty()) return 0;
  // An entry without its own "term" follows the terminator found in RAM. kTermNone is treated like
  // NUL from here on: newlines are dropped and a 0 ends the text.
  const int32_t mode = entry.term == kTermNul ? static_cast<int32_t>(rec.term) : entry.term;
  std::vector<uint8_t> out;
  out.reserve(encoded.size() + 8);
  for (const uint8_t b : encoded) {
    // These tests can't hit half of a character code: sj_code yields 0x81 or 0x82 with a second
    // byte of 0x40 or more.
    if (b == 0x0A) {
      if (mode == kTermFfff) out.insert(out.end(), {0xFE, 0xFF});
    } else if (b == 0x0C) {
      out.insert(out.end(), {0x30, 0xFC});
    } else if (b == 0x0D) {
      out.insert(out.end(), {0x10, 0xFC});
    } else {
      out.push_back(b);
    }
  }
  const uint32_t sp = cpu->gpr[29];
  const size_t n = out.size();
  // The size is checked after the control codes have grown to two bytes. The sp minimum keeps the
  // subtraction below from reaching under the start of RAM.
  if (n == 0 || n > kReplacementLimit || sp < kMinStackPointer) return 0;
  // Rounded down to 8 bytes: sp 0x801FFF00 gives 0x801FF600.
  const uint32_t scratch = (sp - kScratchBelowSp) & ~7u;
  if (!ram_ok(scratch + static_cast<uint32_t>(n) + 2) || !ram_ok(sp - kScratchBelowSp)) return 0;
  for (size_t i = 0; i < n; ++i) ram_write(ram, scratch + static_cast<uint32_t>(i), out[i]);
  if (mode == kTermFfff) {
    ram_write(ram, scratch + static_cast<uint32_t>(n), 0xFF);
    ram_write(ram, scratch + static_cast<uint32_t>(n) + 1, 0xFF);
  } else {
    ram_write(ram, scratch + static_cast<uint32_t>(n), 0x00);
  }
  return scratch;
}

void capture_message_locked(const SjRecord& rec, uint64_t hash, uint32_t v, uint32_t pc, uint32_t ra) {
  const auto it = g_inv.find(hash);
  if (it != g_inv.end()) {
    ++it->second.count;
    it->second.addr = v;
    it->second.pc = pc;
    it->second.ra = ra;
    return;
  }
  // Tested after the lookup, so at the limit known messages are still counted and only new ones
  // are refused.
  if (g_inv.size() >= kCaptureLimit) return;
  CapRec r{};
  r.stored = static_cast<uint8_t>(std::min<size_t>(rec.len, kCapturePrefix));
  std::memcpy(r.bytes, rec.bytes, r.stored);
  r.len = static_cast<uint16_t>(rec.len);
  r.addr = v;
  r.pc = pc;
  r.ra = ra;
  r.first_frame = static_cast<uint32_t>(s_frame_count);
  r.count = 1;
  r.term = rec.term;
  r.in_table = g_table.count(hash) ? 1 : 0;
  g_inv.emplace(hash, r);
}

bool in_scratch_window(uint32_t v) {
  for (const auto& slot : g_scratch_ring) {
    const uint32_t s = slot.load(std::memory_order_relaxed);
    // Unsigned subtraction makes this one comparison a range test: an address below s wraps to a
    // huge value. For s = 0x801FF600, 0x801FF603 gives 3 and is inside.
    if (s != 0 && v - s < kScratchWindow) return true;
  }
  return false;
}

// ---- Status JSON ----

// Appends to the caller's buffer, never past its end.
struct JsonOut {
  char* buf;
  int size;
  int pos = 0;
  void add(const char* fmt, ...) __attribute__((format(printf, 2, 3))) {
    if (pos >= size - 1) return;
    va_list ap;
    va_start(ap, fmt);
    const int n = std::vsnprintf(buf + pos, static_cast<size_t>(size - pos), fmt, ap);
    va_end(ap);
    // vsnprintf returns the length it wanted, not what fitted, so pos is held at size - 1, where
    // the terminator is. With size 300 and pos 290, a 40-byte piece leaves pos at 299.
    if (n > 0) pos = std::min(size - 1, pos + n);
  }
};

void capture_list_json(JsonOut& o, bool todo_only) {
  o.add("[");
  bool first = true;
  for (const auto& [hash, r] : g_inv) {
    if (todo_only && r.in_table) continue;
    // Room for a whole record is checked before it is begun, as its hex alone may take 192
    // characters. The list then ends early but still closes properly.
    if (o.pos >= o.size - 511) break;
    o.add("%s{\"hash\":\"%016" PRIx64 "\",\"addr\":\"%08x\",\"pc\":\"%08x\",\"ra\":\"%08x\",\"len\":%u,\"count\":%" PRIu64
          ",\"term\":\"%s\",\"xl\":%s,\"hex\":\"",
          first ? "" : ",", hash, r.addr, r.pc, r.ra, static_cast<unsigned>(r.len), r.count,
          r.term == kTermFfff ? "ffff" : "nul", r.in_table ? "true" : "false");
    for (uint32_t i = 0; i < r.stored && o.pos < o.size - 4; ++i) o.add("%02x", r.bytes[i]);
    o.add("\"}");
    first = false;
  }
  o.add("]");
}

}  // namespace

// ---- Pure pieces ----

uint64_t text_xlate_hash(const uint8_t* bytes, size_t length) {
  uint64_t h = kHashBasis;
  // Xor comes before the multiply, and the product wraps at 64 bits. Byte order matters, so
  // src_hex must list the bytes as they lie in RAM.
  for (size_t i = 0; i < length; ++i) h = (h ^ bytes[i]) * kHashPrime;
  return h;
}

bool text_xlate_hex_bytes(std::string_view hex, std::vector<uint8_t>& out) {
  out.clear();
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  // All digits are checked before any output, including a last odd one that is then dropped. On
  // failure out is left empty.
  for (const char c : hex)
    if (digit(c) < 0) return false;
  out.reserve(hex.size() / 2);
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<uint8_t>(digit(hex[i]) << 4 | digit(hex[i + 1])));
  return true;
}

std::vector<uint8_t> text_xlate_sj_encode(std::string_view utf8, bool low_first) {
  std::vector<uint8_t> out;
  out.reserve(utf8.size() * 2);
  for (size_t i = 0; i < utf8.size();) {
    const uint32_t c = utf8_next(utf8, i);
    // Control characters stay single bytes here; replace_message expands or drops them once it
    // knows the terminator.
    if (c == '\n' || c == '\f' || c == '\r') out.push_back(static_cast<uint8_t>(c));
    else put_code(out, sj_code(c), low_first);
  }
  return out;
}

// ---- Interfaces ----

void text_xlate_load(const char* base, const char* lang) {
  std::lock_guard<std::mutex> lock(g_mtx);
  const char* env_lang = psx_env_get("PSX_LANG");
  // If neither the variable nor the argument holds a name, the language set earlier stays. The
  // same goes for the folder when base is empty.
  if (env_lang && *env_lang) g_lang = env_lang;
  else if (lang && *lang) g_lang = lang;
  if (base && *base) g_dir = (std::filesystem::path(base) / "translations").string();
  if (const char* capture = psx_env_get("PSX_XLATE_CAPTURE")) {
    // Any other first character leaves the capture setting as it is.
    if (capture[0] == '0') g_capture_on = false;
    else if (capture[0] == '1') g_capture_on = true;
  }
  load_tables_locked();
}

void text_xlate_switch_language(const char* lang) {
  const char* env_lang = psx_env_get("PSX_LANG");
  // PSX_LANG outranks the caller here too, so a switch has no effect while it is set to the
  // current language. A null argument counts as empty, which is a source language.
  const std::string candidate = env_lang && *env_lang ? env_lang : lang ? lang : "";
  std::lock_guard<std::mutex> lock(g_mtx);
  if (candidate == g_lang) return;
  g_lang = candidate;
  load_tables_locked();
}

void text_xlate_vram_upload(int x, int y, int w, int h) {
  // Tested without the lock, so an upload costs little when there is nothing to patch.
  if (g_vram_patch_n <= 0 || !g_apply_armed) return;
  std::lock_guard<std::mutex> lock(g_mtx);
  vram_patches_apply_locked(x, y, w, h, false);
}

void text_xlate_on_dispatch(CPUState* cpu, uint32_t target) {
  if (!g_apply_armed && !g_capture_on) return;
  uint8_t* ram = memory_get_ram_ptr();
  if (!ram || !cpu) return;
  const uint64_t call = g_calls.fetch_add(1, std::memory_order_relaxed);
  // The first counted call has number 0 and runs the passes; after that any 512 calls in a row
  // include one that does. Pending items thus wait for RAM to be filled without being compared on
  // each call.
  if (g_apply_armed && call % kPassEvery == 0 && (g_glyph_pending > 0 || g_msg_inplace_pending > 0 || g_msg_sep_pending > 0)) {
    std::lock_guard<std::mutex> lock(g_mtx);
    if (g_glyph_pending > 0) pass_glyph_labels_locked(ram);
    if (g_msg_inplace_pending > 0) pass_msg_inplace_locked(ram);
    if (g_msg_sep_pending > 0) pass_msg_seps_locked(ram);
  }
  // Registers 4 to 7 are a0 to a3, the first four arguments of a MIPS call.
  for (int reg = 4; reg <= 7; ++reg) {
    const uint32_t v = cpu->gpr[reg];
    if (!ram_ok(v) || !sj_first_byte_textish(ram_byte(ram, v)) || in_scratch_window(v)) continue;
    SjRecord rec;
    if (!sj_read_record(ram, v, rec)) continue;
    const uint64_t hash = text_xlate_hash(rec.bytes, rec.len);
    // Capture comes before the table lookup, so it also records messages that have an entry and
    // works while nothing is applied.
    if (g_capture_on && sj_starts_string(ram, v) && sj_capture_worthy(rec.bytes, rec.len)) {
      std::lock_guard<std::mutex> lock(g_mtx);
      capture_message_locked(rec, hash, v, target, cpu->gpr[31]);
    }
    if (!g_apply_armed) continue;
    TableEntry entry;
    {
      std::lock_guard<std::mutex> lock(g_mtx);
      const auto it = g_table.find(hash);
      if (it == g_table.end()) continue;
      // The entry is copied so that the lock can be dropped before encoding; a reload in between
      // can't pull the text away.
      entry = it->second;
    }
    const uint32_t scratch = replace_message(ram, cpu, rec, entry);
    if (scratch == 0) continue;
    const int32_t slot = g_scratch_pos.fetch_add(1, std::memory_order_relaxed);
    // The cast to unsigned keeps the index within 0 to 31 even after the counter has wrapped to
    // negative.
    g_scratch_ring[static_cast<uint32_t>(slot) & 31].store(scratch, std::memory_order_relaxed);
    // Only the register changes; the source message stays in RAM as it was.
    cpu->gpr[reg] = scratch;
    g_hits.fetch_add(1, std::memory_order_relaxed);
  }
}

int text_xlate_debug_json(const char* sub, char* buf, int size) {
  if (!buf || size < 1) return 0;
  buf[0] = '\0';
  JsonOut o{buf, size};
  const std::string s = sub ? sub : "stats";
  // Held for the whole reply. The mutex is not recursive, so the branches may call only the
  // _locked functions.
  std::lock_guard<std::mutex> lock(g_mtx);
  if (s == "reload") {
    load_tables_locked();
    o.add("{\"reloaded\":true,\"entries\":%zu}", g_table.size());
  } else if (s == "stats") {
    char lang[64];
    psx::json_escape(lang, sizeof lang, g_lang.data(), g_lang.size());
    size_t glyph_done = 0, inplace_done = 0;
    uint64_t applied = 0;
    for (const GlyphLabel& g : g_glyph_labels) glyph_done += g.done;
    for (const MsgInplace& m : g_msg_inplace) inplace_done += m.done;
    for (const VramPatch& p : g_vram_patches) applied += p.applied;
    o.add("{\"lang\":\"%s\",\"apply\":%s,\"capture\":%s,\"table_entries\":%zu,\"distinct_captured\":%zu,\"calls\":%" PRIu64
          ",\"hits\":%" PRIu64 ",\"glyph_labels\":%zu,\"glyph_patched\":%zu,\"glyph_pending\":%d,\"vram_patches\":%zu,"
          "\"vram_applied\":%" PRIu64 ",\"msg_inplace\":%zu,\"msg_inplace_patched\":%zu,\"msg_inplace_pending\":%d}",
          lang,
          g_apply_armed.load() ? "true" : "false", g_capture_on.load() ? "true" : "false", g_table.size(), g_inv.size(),
          g_calls.load(), g_hits.load(), g_glyph_labels.size(), glyph_done, g_glyph_pending.load(), g_vram_patches.size(),
          applied, g_msg_inplace.size(), inplace_done, g_msg_inplace_pending.load());
  } else if (s == "vpatch") {
    // This command changes VRAM: it tries each patch over the full area, without waiting for an
    // upload.
    const int now = g_apply_armed ? vram_patches_apply_locked(0, 0, 1024, 512, true) : 0;
    o.add("{\"applied_now\":%d,\"patches\":[", now);
    bool first = true;
    for (const VramPatch& p : g_vram_patches) {
      if (o.pos >= size - 159) break;
      o.add("%s{\"x\":%d,\"y\":%d,\"w\":%d,\"h\":%d,\"applied\":%" PRIu64 "}", first ? "" : ",", p.x, p.y, p.w, p.h,
            p.applied);
      first = false;
    }
    o.add("]}");
  } else if (s == "glyph") {
    o.add("[");
    bool first = true;
    for (const GlyphLabel& g : g_glyph_labels) {
      // Stops while there is still room for one object, whose label is at most 191 characters, and
      // the closing bracket.
      if (o.pos >= size - 255) break;
      // Escaped into what is left of the object's reserve, so a long label is cut, never the reply.
      char label[192];
      psx::json_escape(label, sizeof label, g.text.data(), g.text.size());
      o.add("%s{\"addr\":\"%08x\",\"width\":%u,\"patched\":%s,\"en\":\"%s\"}", first ? "" : ",", g.addr, g.width,
            g.done ? "true" : "false", label);
      first = false;
    }
    o.add("]");
  } else {
    capture_list_json(o, s == "todo");
  }
  return o.pos;
}
