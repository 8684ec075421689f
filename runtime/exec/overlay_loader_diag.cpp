// Read-only views of the loader: getters, JSON dumps into caller buffers, the fingerprint file.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "runtime/exec/overlay_loader_internal.h"

// Truncates to size - 1 characters and terminates the result. A null destination or a zero size
// skips that output.
static void diag_copy(char* dst, size_t size, const char* src) {
  if (dst && size) std::snprintf(dst, size, "%s", src);
}

// Each output is optional, so a caller passes null for what it does not want.
void overlay_loader_get_status(int* active, int* valid, int* checked, char* root, size_t root_size, char* game,
                               size_t game_size, uint32_t* regions, int capacity, int* region_count,
                               uint32_t* last_crc, int* file_found) {
  if (active) *active = s_active;
  if (valid) *valid = s_valid_count;
  if (checked) *checked = s_nchecked;
  diag_copy(root, root_size, s_cache_dir);
  diag_copy(game, game_size, s_game_id);
  // Copies at most capacity regions, while region_count below reports the full number, so a caller
  // can see that its array was too short.
  for (int i = 0; regions && i < capacity && i < s_nchecked; ++i) regions[i] = s_checked[i];
  if (region_count) *region_count = s_nchecked;
  if (last_crc) *last_crc = s_last_crc;
  if (file_found) *file_found = s_last_file_found;
}

// Adds both rows of s_disp_miss, outside and inside the kernel window. Slot 0 belongs in the sum:
// a dispatch turned away by a remembered lazy miss is counted there.
static uint64_t diag_refused_total() {
  uint64_t sum = 0;
  for (const auto& row : s_disp_miss)
    for (uint64_t v : row) sum += v;
  return sum;
}

void overlay_loader_get_counters(int* shards, uint32_t* invalidations, uint32_t* zero, uint64_t* native,
                                 uint64_t* refused, uint64_t* stale_blocks, uint32_t* selfmod_pc,
                                 uint32_t* selfmod_addr, uint32_t* selfmod_size, int* shards_again,
                                 uint32_t* revalidations) {
  if (shards) *shards = s_ndlls;
  if (invalidations) *invalidations = s_invalidations;
  if (zero) *zero = 0;
  // A call is counted before its native function runs and a bad entry only after it returns, so
  // the difference is the calls not reported bad. With 100 calls and 3 bad entries this gives 97;
  // a call still running is already included.
  if (native) *native = s_native_calls_total - s_native_bad_returns;
  if (refused) *refused = diag_refused_total();
  if (stale_blocks) *stale_blocks = s_stale_blocked;
  // These three describe the latest write that hit a range of a candidate on the active stack and
  // blacklisted it. Ordinary writes to code leave them alone.
  if (selfmod_pc) *selfmod_pc = s_last_write_pc;
  if (selfmod_addr) *selfmod_addr = s_last_write_addr;
  if (selfmod_size) *selfmod_size = s_last_write_size;
  if (shards_again) *shards_again = s_ndlls;
  if (revalidations) *revalidations = s_revalidations;
}

void overlay_loader_get_reload_debug(int* valid, uint32_t* selfmod, int* candidates, int* shards, uint32_t* last_crc,
                                     uint32_t* rehashes, uint32_t* rehash_miss, uint32_t* last_crc_again) {
  if (valid) *valid = s_valid_count;
  if (selfmod) *selfmod = s_selfmod;
  // The whole table, including stale and blacklisted candidates, whereas valid above drops when a
  // candidate is invalidated or blacklisted.
  if (candidates) *candidates = s_cand_n;
  if (shards) *shards = s_ndlls;
  if (last_crc) *last_crc = s_last_crc;
  if (rehashes) *rehashes = s_rehashes;
  if (rehash_miss) *rehash_miss = s_rehash_miss;
  if (last_crc_again) *last_crc_again = s_last_crc;
}

void overlay_loader_get_rehash_counts(uint32_t* rehashes, uint32_t* rehash_miss) {
  if (rehashes) *rehashes = s_rehashes;
  if (rehash_miss) *rehash_miss = s_rehash_miss;
}

void overlay_loader_get_load_timing(uint64_t* a, uint64_t* b, uint64_t* c) {
  if (a) *a = 0;
  if (b) *b = 0;
  if (c) *c = 0;
}

// A destructive read: it reports the busiest slot and then zeroes all counts, so each call covers
// the time since the one before. Counts are approximate, because entries that hash to the same
// slot evict each other: calls A, A, B in one slot leave B with a count of 1.
void overlay_loader_take_hot_native(uint32_t* pc, uint64_t* count) {
  int best = -1;
  // With the table disabled the loop never runs and both outputs are 0. The strict comparison lets
  // the lowest slot win a tie.
  for (int i = 0; s_native_hot_enabled && i < 256; ++i)
    if (s_native_hot[i].count && (best < 0 || s_native_hot[i].count > s_native_hot[best].count)) best = i;
  if (pc) *pc = best >= 0 ? s_native_hot[best].pc : 0;
  if (count) *count = best >= 0 ? s_native_hot[best].count : 0;
  // Only the counts are cleared. The pc stays, so the same entry goes on counting in its slot.
  for (PsxOverlayHot& h : s_native_hot) h.count = 0;
}

// Returns the candidates currently held valid, not the table size s_cand_n, so it can go down
// during a run.
int overlay_loader_registered_count() { return s_valid_count; }
uint64_t overlay_loader_gen_fastpath() { return s_gen_fastpath; }
uint32_t overlay_loader_range_link_count() { return static_cast<uint32_t>(s_range_link_n); }
// Nonzero means range lookups walk the whole candidate table instead of the per-page lists.
int overlay_loader_range_index_overflow() { return s_range_index_overflow; }
int overlay_loader_lazy_manifest_count() { return s_lazy_man_n; }
int overlay_loader_lazy_manifest_overflow() { return s_lazy_man_overflow; }
uint64_t overlay_loader_candidate_overflow() { return s_cand_overflow; }
uint64_t overlay_loader_pair_aliases() { return s_pair_aliases; }
// This and the next getter cover only addresses outside KSEG0: native runs here, refusals there.
uint64_t overlay_loader_segment_native() { return s_segment_native; }
uint64_t overlay_loader_segment_alias_interp() { return s_segment_alias_interp; }

// Appends printf output while it fits; the length keeps counting what was formatted.
struct DiagBuf {
  char* buf;
  int size;
  // Characters stored, without the terminator. Once output is cut this stays at size - 1, so it is
  // not the length the full text would have had.
  int len;
  void add(const char* fmt, ...) __attribute__((format(printf, 2, 3))) {
    va_list ap;
    va_start(ap, fmt);
    // A size of zero or less gives room 0, and vsnprintf then gets a null buffer with size 0,
    // which the standard allows.
    const int room = len < size ? size - len : 0;
    const int n = std::vsnprintf(room ? buf + len : nullptr, static_cast<size_t>(room), fmt, ap);
    va_end(ap);
    // Example: size 10 and len 7 leave room 3. Five formatted characters are cut to two plus the
    // terminator, and len becomes 9. Later calls have room 1 and add nothing.
    if (n > 0) len += n < room ? n : (room ? room - 1 : 0);
  }
};

// Hashes guest RAM as it is now without touching the candidate's state or val_gen, so a dump does
// not alter later validation. If a range lies outside RAM, in_ram and the result are both 0.
static uint32_t diag_live_crc(const uint32_t* starts, const uint32_t* lens, int n, int* in_ram) {
  return overlay_ranges_crc(starts, lens, n, in_ram);
}

int overlay_loader_dump_native_ring(char* buf, int size) {
  DiagBuf d{buf, size, 0};
  d.add("{\"native_exec\":%d,\"calls_total\":%llu,\"would_run\":%llu,\"in_progress\":\"0x%08X\",\"recent\":[",
        s_native_exec, static_cast<unsigned long long>(s_native_calls_total),
        static_cast<unsigned long long>(s_would_run_native), s_native_nest.entry);
  const char* sep = "";
  // While the ring is off, calls go on being counted but not recorded, so the newest record is the
  // one at the count saved when it was switched off.
  const uint64_t last = s_nring_on ? s_native_calls_total : s_nring_until;
  // Example: switched on at 1000 calls and off at 1010, last is 1010 and recorded is 10, giving
  // seq 1010 down to 1001.
  const uint64_t recorded = last > s_nring_from ? last - s_nring_from : 0;
  for (uint32_t i = 0; i < kOvNativeRing && i < recorded; ++i) {
    const uint64_t seq = last - i;
    // The writer picks the slot from the count before raising it, so call number seq sits at seq -
    // 1.
    const PsxOverlayNativeCall& r = s_nring[(seq - 1) % kOvNativeRing];
    if (size - d.len < 140) break;
    d.add("%s{\"addr\":\"0x%08X\",\"crc\":\"0x%08X\",\"frame\":%u,\"seq\":%llu,\"returned\":%d}", sep, r.addr, r.crc,
          r.frame, static_cast<unsigned long long>(seq), static_cast<int>(r.returned));
    sep = ",";
  }
  d.add("]}");
  return d.len;
}

int overlay_loader_dump_candidates(char* buf, int size) {
  DiagBuf d{buf, size, 0};
  d.add("[");
  const char* sep = "";
  // Stops early to keep a margin for a record and the closing bracket. Nothing marks a shortened
  // list, and a 100-byte buffer yields just an empty array.
  for (int c = 0; c < s_cand_n && d.len < size - 160; ++c) {
    const PsxOverlayCandidate& x = s_cand[c];
    int in_ram = 0;
    const uint32_t live = diag_live_crc(x.range_addr, x.range_len, x.nranges, &in_ram);
    // The in_ram test keeps the 0 of an unreadable range from matching a stored CRC of 0. Match
    // can be 1 while state is 1, since validation also checks delay slots and runs only on
    // dispatch. When val_gen differs from gen, the next slow validation hashes again.
    d.add("%s{\"addr\":\"0x%08X\",\"state\":%d,\"nranges\":%d,\"crc\":\"0x%08X\",\"live\":\"0x%08X\",\"match\":%d,"
          "\"val_gen\":%u,\"gen\":%u,\"dll\":%d,\"diff_passes\":%u}",
          sep, x.addr, x.state, x.nranges, x.crc, live, in_ram && live == x.crc, x.val_gen,
          overlay_ranges_gen_sum(x.range_addr, x.range_len, x.nranges), x.dll, x.diff_passes);
    sep = ",";
  }
  d.add("]");
  return d.len;
}

int overlay_loader_dump_candidates_at(uint32_t address, char* buf, int size) {
  DiagBuf d{buf, size, 0};
  d.add("[");
  const char* sep = "";
  // Dropping the segment bits lists candidates of all segments at once: 0x80012340 and 0xA0012340
  // both become 0x00012340. Only entry addresses are compared, not the insides of ranges.
  const uint32_t p = address & 0x1FFFFFFFu;
  for (int c = 0; c < s_cand_n && d.len < size - 180; ++c) {
    const PsxOverlayCandidate& x = s_cand[c];
    if (x.addr != p) continue;
    int in_ram = 0;
    const uint32_t live = diag_live_crc(x.range_addr, x.range_len, x.nranges, &in_ram);
    d.add("%s{\"index\":%d,\"addr\":\"0x%08X\",\"seg\":\"0x%08X\",\"state\":%d,\"nranges\":%d,\"crc\":\"0x%08X\","
          "\"live\":\"0x%08X\",\"match\":%d,\"val_gen\":%u,\"gen\":%u,\"dll\":%d,\"diff_passes\":%u,"
          "\"device_touch\":%d}",
          sep, c, x.addr, x.seg, x.state, x.nranges, x.crc, live, in_ram && live == x.crc, x.val_gen,
          overlay_ranges_gen_sum(x.range_addr, x.range_len, x.nranges), x.dll, x.diff_passes,
          static_cast<int>(x.device_touch));
    sep = ",";
  }
  d.add("]");
  return d.len;
}

int overlay_loader_dump_lazy_at(uint32_t address, char* buf, int size) {
  DiagBuf d{buf, size, 0};
  const uint32_t p = address & 0x1FFFFFFFu;
  d.add("{\"recovered_region\":\"0x%08X\",\"entries\":[", lazy_region_base(p));
  const char* sep = "";
  for (int li = s_lazy_entry_head[(p * kOvHashMul) & 0xFFFF]; li >= 0 && d.len < size - 320;
       li = s_lazy_man[li].hash_next) {
    const PsxOverlayLazyEntry& le = s_lazy_man[li];
    // Different entries can share a bucket, so the chain must be filtered by address.
    if ((le.f.entry & 0x1FFFFFFFu) != p) continue;
    const PsxOverlayCacheEntry& e = s_cache_idx[le.ci];
    uint32_t starts[16];
    int contains = (le.f.entry & 0x1FFFFFFFu) == p;
    for (int r = 0; r < le.f.nranges; ++r) {
      // Manifest addresses keep their segment bits as written, so they are masked before being
      // compared with p.
      starts[r] = le.f.range_addr[r] & 0x1FFFFFFFu;
      contains |= p >= starts[r] && p - starts[r] < le.f.range_len[r];
    }
    int in_ram = 0;
    const uint32_t live = diag_live_crc(starts, le.f.range_len, le.f.nranges, &in_ram);
    const char* slash = std::strrchr(e.path, '/');
    d.add("%s{\"li\":%d,\"ci\":%d,\"region\":\"0x%08X\",\"entry\":\"0x%08X\",\"file\":\"%s\",\"funcs\":%d,"
          "\"indexed\":%d,\"loaded\":%d,\"crc\":\"0x%08X\",\"live\":\"0x%08X\",\"match\":%d,\"contains\":%d}",
          sep, li, le.ci, e.region, le.f.entry, slash ? slash + 1 : e.path, e.funcs, e.indexed,
          overlay_path_loaded(e.path), le.f.crc, live, in_ram && live == le.f.crc, contains);
    sep = ",";
  }
  d.add("]}");
  return d.len;
}

// The order is that of overlay_regs_snap: 32 general registers, then hi and lo. Register 0 is
// printed, although the in and out CRCs leave it out.
static void diag_fp_regs(std::FILE* f, const uint32_t regs[34]) {
  for (int i = 0; i < 34; ++i) std::fprintf(f, "%s\"0x%08X\"", i ? "," : "", regs[i]);
}

// Replaces an existing file and returns the number of records written, or -1 when path is null or
// cannot be opened.
int overlay_loader_write_fp_file(const char* path) {
  std::FILE* f = path ? std::fopen(path, "w") : nullptr;
  if (!f) return -1;
  std::fputs("[", f);
  const uint64_t n = s_fp_seq < kOvFpRing ? s_fp_seq : kOvFpRing;
  for (uint64_t i = 0; i < n; ++i) {
    // Oldest first. If the ring held 4 records and s_fp_seq were 6, n would be 4 and the first
    // index (6 - 4 + 0) % 4 = 2, the slot of seq 2.
    const PsxOverlayFingerprint& r = s_fp[(s_fp_seq - n + i) % kOvFpRing];
    std::fprintf(f, "%s{\"seq\":%llu,\"cycle\":%llu,\"addr\":\"0x%08X\",\"in\":\"0x%08X\",\"out\":\"0x%08X\","
                 "\"native\":%d,\"in_regs\":[",
                 i ? ",\n" : "", static_cast<unsigned long long>(r.seq), static_cast<unsigned long long>(r.cycle),
                 r.addr, r.crc_in, r.crc_out, static_cast<int>(r.native));
    diag_fp_regs(f, r.regs_in);
    std::fputs("],\"out_regs\":[", f);
    diag_fp_regs(f, r.regs_out);
    std::fputs("]}", f);
  }
  std::fputs("]\n", f);
  std::fclose(f);
  return static_cast<int>(n);
}
