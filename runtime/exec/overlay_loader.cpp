// Shard cache, manifests, loading one shard, the cache scan with its ABI preflight, and the
// callback table.
#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "common/atomic_file.h"
#include "common/crc32.h"
#include "common/psx_env.h"
#include "diag/diag_services.h"
#include "gpu/gpu_ws.h"
#include "gpu/gpu_ws_sites.h"
#include "gpu/source_gpu_runtime.h"
#include "render/wide/pgxp.h"
#include "runtime/core/bios_hle.h"
#include "runtime/core/dirty_ram.h"
#include "runtime/core/dispatch_hooks.h"
#include "runtime/core/gte.h"
#include "runtime/core/gte_precision.h"
#include "runtime/core/guest_cycle_scale.h"
#include "runtime/core/guest_hooks.h"
#include "runtime/core/interrupts.h"
#include "runtime/core/kernel_bless.h"
#include "runtime/core/load_accel.h"
#include "runtime/core/machine_port.h"
#include "runtime/core/memory.h"
#include "runtime/core/psx_abi.h"
#include "runtime/core/psx_bios_registry.h"
#include "runtime/core/psx_cpu_timing.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/core/psx_icache.h"
#include "runtime/core/psx_threads.h"
#include "runtime/core/traps.h"
#include "runtime/exec/data_shards.h"
#include "runtime/exec/dirty_ram_interp.h"
#include "runtime/exec/dirty_ram_probes.h"
#include "runtime/exec/fntrace.h"
#include "runtime/exec/func_override.h"
#include "runtime/exec/overlay_loader.h"
#include "runtime/exec/overlay_loader_internal.h"
#include "runtime/exec/overlay_posix.h"
#include "runtime/exec/overlay_shadow.h"
#include "runtime/exec/precise_slice.h"

// No image is warmed ahead of its first call yet.
int64_t g_overlay_image_warm_loaded = 0;
int64_t g_overlay_image_warm_pending = 0;

// Set as one of the last steps of overlay_loader_init; overlay_loader_rescan does nothing before
// that.
int s_active;
char s_cache_dir[512];
char s_game_id[64];
uint32_t s_config_hash;
// The indexed shards, in no lasting order: removing one moves the last entry into its place, so a
// position must not be kept across a scan.
PsxOverlayCacheEntry s_cache_idx[kOvCacheCap];
int s_cache_idx_count;
// Registered functions. This code only appends, because the address index and the page links refer
// to candidates by position.
PsxOverlayCandidate s_cand[kOvCandCap];
int s_cand_n;
// Open-addressed table from physical entry address to a chain of candidates; key 0 marks a free
// slot.
PsxOverlayIdxSlot s_idx[kOvIdxSlots];
// One bit per 4-byte word over 8 MiB: a set bit says that some registered function starts there.
uint32_t s_exact_entry_bitmap[0x800000 >> 7];
// First and last link of each 4 KiB page's candidate list, -1 when the page has none.
int32_t s_range_page_head[kOvPages], s_range_page_tail[kOvPages];
PsxOverlayLink s_range_links[kOvRangeLinkCap];
int s_range_link_n;
// Set when the link pool is used up. From then until the next init no links are added, so the page
// lists are incomplete.
int s_range_index_overflow;
// Raised with every registration and kept from being 0.
uint32_t s_range_candidate_generation = 1;
int s_ndlls;
PsxOverlayFlushFn s_dll_flush[kOvDllCap];
char s_loaded_paths[kOvLoadedCap][768];
int s_nloaded_paths;
int s_loaded_pair_n;
uint64_t s_cand_overflow;
uint64_t s_pair_aliases;
uint64_t s_abi_rejected;
int s_valid_count;
uint32_t s_lazy_loader_gen = 1;
// Keeps the first stale-cache message, while s_last_msg holds whatever was logged last.
char s_stale_cache_msg[256];
char s_last_msg[256];

namespace {
constexpr const char* kArch = "linux-x64";
constexpr const char* kResidentMark = "tessivane bios resident shard v1";
constexpr const char* kProvenancePrefix = "# tessivane overlay provenance ";

// Identity of each fully registered shard that has a pair id, used to recognise the same shard
// under another path.
PsxOverlayLoadedPair s_loaded_pairs[kOvPairCap];
int s_capacity_warm_dropped;

uint64_t s_bad_entry_count;
uint32_t s_bad_entry_owner, s_bad_entry_pc;

// Shards are handed the address of this one table, so it has to outlive them and stay in place.
PsxOverlayCallbacks s_callbacks;
PsxPgxpHooks s_pgxp_hooks;

// A shard keeps its callback slots for its life: each asks the guest hook table installed when it is
// called.
int shard_mod_function_entry(CPUState* cpu, uint32_t address) { return guest_hooks().function_entry(cpu, address); }
void shard_mod_instruction(CPUState* cpu, uint32_t pc, uint32_t word) { guest_hooks().instruction(cpu, pc, word); }
uint32_t shard_mod_memory_address(CPUState* cpu, uint32_t pc, uint32_t word, uint32_t address) {
  return guest_hooks().memory_address(cpu, pc, word, address);
}
uint32_t shard_mod_immediate_select(uint32_t group) { return guest_hooks().immediate_select(group); }
int shard_mod_try_function_replacement(CPUState* cpu, uint32_t address) {
  return guest_hooks().try_function_replacement(cpu, address);
}
}  // namespace

// ---- Messages ----

void loader_log(const char* fmt, ...) {
  // Nothing is printed: the text replaces the previous message and is cut at 255 characters. A
  // caller that wants to keep it copies s_last_msg straight after the call.
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(s_last_msg, sizeof s_last_msg, fmt, ap);
  va_end(ap);
}

void overlay_loader_stale_msg_keep(const char* msg) {
  // The first message wins; later mismatches do not replace it.
  if (s_stale_cache_msg[0] == '\0') std::snprintf(s_stale_cache_msg, sizeof s_stale_cache_msg, "%s", msg);
}

const char* overlay_loader_last_msg() { return s_last_msg; }
const char* overlay_loader_stale_cache_msg() { return s_stale_cache_msg; }
uint64_t overlay_loader_abi_rejected() { return s_abi_rejected; }
void overlay_loader_check_cache(int, int) {}
int overlay_loader_codegen_ver() { return kOverlayCodegenVersion; }
uint32_t overlay_loader_codegen_hash() { return kOverlayCodegenHash; }
const char* overlay_loader_arch_abi() { return kArch; }
uint32_t overlay_loader_abi_tag() { return PSX_OVERLAY_ABI; }

void overlay_loader_raise_lazy_gen() {
  if (++s_lazy_loader_gen == 0) {
    lazy_miss_cache_clear();  // a wrap would let stale slots match again
    s_lazy_loader_gen = 1;
  }
}

// ---- File names ----

static int overlay_hex_run(const char* s, int n, uint32_t* out) {
  // Needs exactly n hex digits. A NUL is not a hex digit, so a short string ends the loop before
  // anything past its end is read.
  uint32_t v = 0;
  for (int i = 0; i < n; ++i) {
    // The ctype functions need a value in the unsigned char range; a negative char would be
    // undefined behaviour.
    const int c = static_cast<unsigned char>(s[i]);
    if (!std::isxdigit(c)) return 0;
    v = (v << 4) | static_cast<uint32_t>(std::isdigit(c) ? c - '0' : (std::tolower(c) - 'a' + 10));
  }
  if (out) *out = v;
  return 1;
}

int psx_overlay_cache_name_parse(const char* name, uint32_t* region, uint32_t* crc) {
  if (!name) return 0;
  const size_t n = std::strlen(name);
  // 20 is 8 + "_" + 8 + ".so" and 29 adds "_" and 8 more digits. Checking the length first keeps
  // the fixed offsets below inside the string.
  if (n != 20 && n != 29) return 0;
  uint32_t r, c;
  // 80010000_1234ABCD.so gives region 0x80010000 and CRC 0x1234ABCD.
  if (!overlay_hex_run(name, 8, &r) || name[8] != '_' || !overlay_hex_run(name + 9, 8, &c)) return 0;
  // The third group must be hex, but its value is not returned.
  if (n == 29 && (name[17] != '_' || !overlay_hex_run(name + 18, 8, nullptr))) return 0;
  if (std::strcmp(name + n - 3, ".so") != 0) return 0;
  if (region) *region = r;
  if (crc) *crc = c;
  return 1;
}

// Takes the segment from the name of the folder that holds the file: "seg-kuseg" and "seg-kseg1"
// in any letter case; everything else, a path without a folder included, is kseg0.
uint32_t cache_seg_from_path(const char* path) {
  if (!path) return 0x80000000u;
  const char* end = std::strrchr(path, '/');
  if (!end) return 0x80000000u;
  const char* start = end;
  while (start > path && start[-1] != '/') --start;
  if (end - start == 9) {
    if (strncasecmp(start, "seg-kuseg", 9) == 0) return 0x00000000u;
    if (strncasecmp(start, "seg-kseg1", 9) == 0) return 0xA0000000u;
  }
  return 0x80000000u;
}

// ---- Manifests ----

static inline bool man_ws(int c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r'; }

// One hex field of up to max_digits; advances *p. 0 on a malformed field.
static int man_hex_field(const char** p, const char* end, int max_digits, uint64_t* out) {
  const char* s = *p;
  while (s < end && man_ws(*s)) ++s;
  uint64_t v = 0;
  int digits = 0;
  while (s < end && std::isxdigit(static_cast<unsigned char>(*s))) {
    // The digit limit, leading zeros included, keeps the value inside its type: nine digits are
    // refused for an 8-digit field.
    if (++digits > max_digits) return 0;
    const int c = static_cast<unsigned char>(*s);
    v = (v << 4) | static_cast<uint64_t>(std::isdigit(c) ? c - '0' : (std::tolower(c) - 'a' + 10));
    ++s;
  }
  // The field has to end at a blank or at the line's end, so "12G" is malformed. *p moves only on
  // success.
  if (digits == 0 || (s < end && !man_ws(*s))) return 0;
  *out = v;
  *p = s;
  return 1;
}

static int man_rest_blank(const char* s, const char* end) {
  while (s < end)
    if (!man_ws(*s++)) return 0;
  return 1;
}

// The strict test for one function: 1 to 16 word-aligned kseg0 ranges inside 8 MiB that do not
// overlap, one of which holds the entry. load_one_dll_impl asks it again for each function before
// registering.
int man_structurally_valid(const PsxOverlayManifestFunc* f) {
  if (!f || f->present == 0 || f->nranges < 1 || f->nranges > 16) return 0;
  const uint32_t e = f->entry;
  // The top three bits must name kuseg, kseg0 or kseg1: 101 passes the first test, 000 and 100 the
  // second.
  if (!((e & 0xE0000000u) == 0xA0000000u || (e & 0x60000000u) == 0)) return 0;
  // One mask for two rules: the entry is word-aligned, and its physical address lies below
  // 0x800000.
  if (e & 0x1F800003u) return 0;
  const uint32_t pe = e & 0x1FFFFFFFu;
  int holds_entry = 0;
  for (int i = 0; i < f->nranges; ++i) {
    const uint32_t s = f->range_addr[i], len = f->range_len[i];
    if ((s & 0xFF800000u) != 0x80000000u || (s & 3) || (len & 3) || len < 4) return 0;
    const uint32_t ps = s & 0x1FFFFFFFu;
    // Written as a subtraction so that a huge length cannot wrap around 32 bits and seem to fit.
    if (0x800000u - ps < len) return 0;
    for (int j = 0; j < i; ++j) {
      const uint32_t qs = f->range_addr[j] & 0x1FFFFFFFu;
      // Half-open ranges: one ending at 0x11000 and another starting there do not overlap.
      if (ps < qs + f->range_len[j] && qs < ps + len) return 0;
    }
    // The whole 4-byte entry instruction must lie in the range, hence the -4.
    if (ps <= pe && pe <= ps + len - 4) holds_entry = 1;
  }
  return holds_entry;
}

int overlay_parse_manifest_text(const char* text, size_t size, PsxOverlayManifest* out) {
  // Built aside and moved to *out at the end, so a rejected text leaves an empty manifest and not
  // a half-filled one.
  PsxOverlayManifest m;
  int seen_s = 0, seen_f = 0, provenance_lines = 0;
  const char* p = text;
  const char* const end = text + size;
  while (p < end) {
    const char* nl = static_cast<const char*>(std::memchr(p, '\n', end - p));
    const char* le = nl ? nl : end;
    const size_t len = le - p;
    const char* cr = static_cast<const char*>(std::memchr(p, '\r', len));
    // At most 159 characters in the line and at most 128 before the first carriage return. 128
    // characters followed by a CR pass; 129 without one do not.
    if (len > 159 || (cr ? static_cast<size_t>(cr - p) : len) > 128) goto reject;
    for (const char* q = p; q < le; ++q)
      if (*q == '\0' || static_cast<unsigned char>(*q) >= 0x80) goto reject;
    // 31 is the length of kProvenancePrefix, and 40 below is that plus the 9 characters of
    // "hosted-v1" or "orphan-v1".
    if (len >= 31 && std::memcmp(p, kProvenancePrefix, 31) == 0) {
      size_t body = len;
      if (body && p[body - 1] == '\r') --body;
      int value = -1;
      if (body == 40 && std::memcmp(p + 31, "hosted-v1", 9) == 0) value = 1;
      else if (body == 40 && std::memcmp(p + 31, "orphan-v1", 9) == 0) value = 2;
      // A second provenance line gives -1 even when it repeats the first. Such a manifest still
      // loads but takes no part in pair matching.
      m.provenance = ++provenance_lines == 1 ? value : -1;
    } else {
      const char* s = p;
      while (s < le && man_ws(*s)) ++s;
      const char key = s < le ? *s : '\0';
      // The letter counts as a record only when it stands alone; "Foo", comments and blank lines
      // are passed over without an error.
      const bool record = (key == 'S' || key == 'P' || key == 'F' || key == 'R') && (s + 1 == le || man_ws(s[1]));
      if (record) {
        s += 1;
        uint64_t a = 0, b = 0;
        switch (key) {
          case 'S':
            // At most one S line, and it must come before the first F, because each entry is
            // checked against the segment.
            if (seen_s || seen_f || !man_hex_field(&s, le, 8, &a) || !man_rest_blank(s, le)) goto reject;
            if (a != 0 && a != 0x80000000u && a != 0xA0000000u) goto reject;
            m.segment = static_cast<uint32_t>(a);
            seen_s = 1;
            break;
          case 'P':
            if (m.has_pair || !man_hex_field(&s, le, 16, &a) || !man_rest_blank(s, le)) goto reject;
            m.pair_id = a;
            m.has_pair = 1;
            break;
          case 'F': {
            if (!man_hex_field(&s, le, 8, &a) || !man_hex_field(&s, le, 8, &b) || !man_rest_blank(s, le)) goto reject;
            // The top three bits of the entry must match the manifest's segment: under S A0000000,
            // an entry 80010000 rejects the whole manifest.
            if ((static_cast<uint32_t>(a) & 0xE0000000u) != m.segment) goto reject;
            // Zeroed so that unused range slots are equal in equal functions; overlay_pair_equal
            // compares whole records with memcmp.
            PsxOverlayManifestFunc f{};
            f.entry = static_cast<uint32_t>(a);
            f.crc = static_cast<uint32_t>(b);
            f.present = 1;
            m.funcs.push_back(f);
            seen_f = 1;
            break;
          }
          case 'R': {
            // A range belongs to the F line above it; one that comes before any F is ignored,
            // unparsed.
            if (!seen_f) break;
            if (!man_hex_field(&s, le, 8, &a) || !man_hex_field(&s, le, 8, &b) || !man_rest_blank(s, le)) goto reject;
            PsxOverlayManifestFunc& f = m.funcs.back();
            // An empty range or a seventeenth one rejects the manifest.
            if (b == 0 || f.nranges >= 16) goto reject;
            f.range_addr[f.nranges] = static_cast<uint32_t>(a);
            f.range_len[f.nranges] = static_cast<uint32_t>(b);
            ++f.nranges;
            break;
          }
        }
      }
    }
    p = nl ? nl + 1 : end;
  }
  // The last function must pass the strict test. The loop below checks range count, bounds and
  // entry for every function, and that no two share a physical entry.
  if (m.funcs.empty() || !man_structurally_valid(&m.funcs.back())) goto reject;
  for (size_t i = 0; i < m.funcs.size(); ++i) {
    const PsxOverlayManifestFunc& f = m.funcs[i];
    if (!f.present || f.nranges < 1 || f.nranges > 16) goto reject;
    const uint32_t pe = f.entry & 0x1FFFFFFFu;
    int inside = 0;
    for (int r = 0; r < f.nranges; ++r) {
      const uint32_t s = f.range_addr[r], ps = s & 0x1FFFFFFFu;
      if ((s & 0x1F800000u) != 0 || 0x800000u - ps < f.range_len[r]) goto reject;
      // Here pe is not below ps, so the subtraction cannot wrap, and no end address needs to be
      // formed.
      if (ps <= pe && pe - ps < f.range_len[r]) inside = 1;
    }
    if (!inside) goto reject;
    for (size_t j = 0; j < i; ++j)
      if ((m.funcs[j].entry & 0x1FFFFFFFu) == pe) goto reject;
  }
  *out = std::move(m);
  return 1;
reject:
  *out = PsxOverlayManifest{};
  return 0;
}

int overlay_parse_manifest_file(const char* path, PsxOverlayManifest* out) {
  *out = PsxOverlayManifest{};
  std::FILE* f = path ? std::fopen(path, "rb") : nullptr;
  if (!f) return 0;
  std::vector<char> text;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.insert(text.end(), buf, buf + n);
  std::fclose(f);
  return overlay_parse_manifest_text(text.data(), text.size(), out);
}

// The sibling of a shard path with ".so" replaced by suffix; 0 when it does not fit.
static int overlay_sibling(const char* path, const char* suffix, char* out, size_t size) {
  // "dir/x.so" with ".ranges" gives "dir/x.ranges"; a path without ".so" just gets the suffix
  // added.
  const size_t n = std::strlen(path);
  const size_t stem = n >= 3 && std::strcmp(path + n - 3, ".so") == 0 ? n - 3 : n;
  const int w = std::snprintf(out, size, "%.*s%s", static_cast<int>(stem), path, suffix);
  return w > 0 && static_cast<size_t>(w) < size;
}

// A shard is BIOS-resident when its ".resident" sibling holds the mark completely within its first
// 255 bytes. A missing or unreadable sibling means it is not.
static int overlay_resident_marker(const char* path) {
  char marker[800];
  if (!overlay_sibling(path, ".resident", marker, sizeof marker)) return 0;
  std::FILE* f = std::fopen(marker, "rb");
  if (!f) return 0;
  char head[256];
  const size_t n = std::fread(head, 1, 255, f);
  std::fclose(f);
  head[n] = '\0';
  const size_t mark = std::strlen(kResidentMark);
  for (size_t i = 0; i + mark <= n; ++i)
    if (std::memcmp(head + i, kResidentMark, mark) == 0) return 1;
  return 0;
}

// ---- Cache index ----

int overlay_loader_cache_count() { return s_cache_idx_count; }
// The pointer leads into the table, where a scan can put another shard at the same position.
const PsxOverlayCacheEntry* overlay_loader_cache_entry(int i) {
  return i >= 0 && i < s_cache_idx_count ? &s_cache_idx[i] : nullptr;
}

static int overlay_cache_find(const char* path) {
  for (int i = 0; i < s_cache_idx_count; ++i)
    if (std::strcmp(s_cache_idx[i].path, path) == 0) return i;
  return -1;
}

int overlay_path_loaded(const char* path) {
  for (int i = 0; i < s_nloaded_paths; ++i)
    if (std::strcmp(s_loaded_paths[i], path) == 0) return 1;
  return 0;
}

static void overlay_loaded_path_add(const char* path) {
  // A full table drops the path; load_one_dll_impl tests the same limit before it loads anything.
  if (s_nloaded_paths >= kOvLoadedCap) return;
  std::snprintf(s_loaded_paths[s_nloaded_paths++], 768, "%s", path);
}

struct OverlayScanCtx {
  int flavor;
  int full;
};

// Adds one found shard to the index. The result is 1 only when the table is full, which is also
// noted in the context.
static int add_posix_cache_file(const PsxOverlayCacheFile* file, void* user) {
  OverlayScanCtx* ctx = static_cast<OverlayScanCtx*>(user);
  if (s_cache_idx_count >= kOvCacheCap) {
    loader_log("*** CACHE INDEX FULL (%d): further DLLs near %s are being IGNORED \xE2\x80\x94 their regions will run "
               "interpreted. Raise CACHE_IDX_CAP.",
               kOvCacheCap, file->path);
    ctx->full = 1;
    return 1;
  }
  // A shard known from an earlier scan keeps its entry as it is, including its suppressed mark.
  if (overlay_cache_find(file->path) >= 0) return 0;
  PsxOverlayCacheEntry& e = s_cache_idx[s_cache_idx_count++];
  e = PsxOverlayCacheEntry{};
  e.region = file->region;
  e.crc = file->crc;
  e.segment = cache_seg_from_path(file->path);
  e.mtime = file->mtime;
  e.flavor = static_cast<uint8_t>(ctx->flavor);
  e.bios_resident = overlay_resident_marker(file->path);
  e.loaded_check_n = -1;
  std::snprintf(e.path, sizeof e.path, "%s", file->path);
  return 0;
}

static void overlay_cache_remove(int i) {
  // The last entry fills the gap, so position i then holds a different shard.
  s_cache_idx[i] = s_cache_idx[s_cache_idx_count - 1];
  --s_cache_idx_count;
}

struct OverlayPreflightCtx {
  int rejected;
  int kept;
};

// Opens a shard just to ask for its ABI tag and closes it again. A rejected shard leaves the
// index, but its file stays on disk.
static int overlay_preflight_file(const PsxOverlayCacheFile* file, void* user) {
  OverlayPreflightCtx* ctx = static_cast<OverlayPreflightCtx*>(user);
  char err[512];
  void* h = nullptr;
  // Asked before the library is opened, because opening one already runs its initialisers.
  if (!psx_overlay_posix_path_trusted(s_cache_dir, file->path, err, sizeof err)) {
    loader_log("ABI preflight rejecting untrusted %s: %s", file->path, err);
  } else {
    h = psx_overlay_posix_library_open(file->path, err, sizeof err);
    if (!h) loader_log("ABI preflight rejecting unloadable %s: %s", file->path, err);
  }
  int ok = 0;
  if (h) {
    auto abi = reinterpret_cast<PsxOverlayAbiFn>(psx_overlay_posix_library_symbol(h, "overlay_abi"));
    const uint32_t v = abi ? abi() : 0;
    if (!abi || v != PSX_OVERLAY_ABI) {
      loader_log("ABI/flavor mismatch: runtime=0x%X dll=0x%X; ABI tag 0x%X only; without pathname deletion: %s",
                 PSX_OVERLAY_ABI, v, PSX_OVERLAY_ABI, file->path);
      // Counts shards that opened and gave a wrong tag or none; those that could not be opened are
      // rejected without being counted here.
      ++s_abi_rejected;
      overlay_loader_stale_msg_keep(s_last_msg);
    } else {
      ok = 1;
    }
    psx_overlay_posix_library_close(h);
  }
  if (ok) {
    ++ctx->kept;
    return 0;
  }
  ++ctx->rejected;
  // Looked up by path each time, as an earlier rejection may have moved the entry.
  const int i = overlay_cache_find(file->path);
  if (i >= 0) overlay_cache_remove(i);
  return 0;
}

// The marker's name carries the ABI tag, so a runtime with another tag sweeps the folder again.
// While the marker stands the sweep is skipped; load_one_dll_impl still tests the tag of every
// shard it loads.
static void abi_preflight_sweep(const char* folder) {
  char marker[1024];
  std::snprintf(marker, sizeof marker, "%s/.abi_%08x.ok", folder, PSX_OVERLAY_ABI);
  struct stat st;
  if (stat(marker, &st) == 0) return;
  OverlayPreflightCtx ctx{0, 0};
  if (stat(folder, &st) != 0 || !S_ISDIR(st.st_mode)) return;
  psx_overlay_posix_scan_cache_dir(folder, overlay_preflight_file, &ctx);
  // With any rejection no marker is written, so the folder is checked again on the next scan.
  if (ctx.rejected) {
    loader_log("abi preflight: rejected %d stale DLL(s), kept %d in %s", ctx.rejected, ctx.kept, folder);
    return;
  }
  psx::atomic_write_file(marker, "", 0);
}

static const char* overlay_flavor_name(int flavor) { return flavor == 2 ? "gcc" : "tcc"; }

static void overlay_tag(char* out, size_t size) {
  // This folder name ties shards to the code generator's version and hash and to the game's config
  // hash. A change in any of them makes the scan read another folder.
  std::snprintf(out, size, "cg%d_%08x_gc%08x_f%u", kOverlayCodegenVersion, kOverlayCodegenHash, s_config_hash, 0u);
}

// Explains an empty index: the shards may exist under another tag. scan_cache_dir calls it only
// when nothing was indexed.
static void warn_on_cgtag_mismatch(int flavor) {
  char folder[900], tag[64], other[256];
  std::snprintf(folder, sizeof folder, "%s/%s/%s/%s", s_cache_dir, s_game_id, overlay_flavor_name(flavor), kArch);
  overlay_tag(tag, sizeof tag);
  if (!psx_overlay_posix_find_other_cache_tag(folder, tag, other, sizeof other)) return;
  loader_log("*** OVERLAY CACHE HASH MISMATCH: this build reads %s/%s but shards exist under %s/%s. The autocompile "
             "is writing to a DIFFERENT codegen/config hash than this runtime reads -> ALL overlays run INTERPRETED "
             "(slow). Fix overlay_autocompile_cmd's --recompiler/--runtime-include to match THIS build's framework.",
             overlay_flavor_name(flavor), tag, overlay_flavor_name(flavor), other);
  overlay_loader_stale_msg_keep(s_last_msg);
}

void overlay_loader_print_inventory(std::FILE* out) {
  std::fprintf(out, "overlay cache scan: %d shared library file(s) indexed [arch=%s]\n", s_cache_idx_count, kArch);
  for (int i = 0; i < s_cache_idx_count; ++i) {
    const PsxOverlayCacheEntry& e = s_cache_idx[i];
    const char* slash = std::strrchr(e.path, '/');
    std::fprintf(out, "  [%d] %s (region=0x%08X, functions=%d%s)\n", i, slash ? slash + 1 : e.path, e.region,
                 e.indexed, e.bios_resident ? ", BIOS-resident" : "");
  }
  std::fflush(out);
}

// Brings the index up to date: adds the shards of each folder, sweeps out those with a wrong ABI,
// refreshes the resident marks, then rebuilds the manifest index. Safe entries from earlier scans
// are not cleared first.
void scan_cache_dir() {
  char tag[64];
  overlay_tag(tag, sizeof tag);
  static const char* const kSegs[3] = {"", "/seg-kuseg", "/seg-kseg1"};
  // Flavor 2 (gcc) is scanned before 1 (tcc), so gcc shards get the room when the table fills up.
  for (int flavor = 2; flavor >= 1; --flavor) {
    for (const char* seg : kSegs) {
      char folder[900];
      std::snprintf(folder, sizeof folder, "%s/%s/%s/%s/%s%s", s_cache_dir, s_game_id, overlay_flavor_name(flavor),
                    kArch, tag, seg);
      OverlayScanCtx ctx{flavor, 0};
      psx_overlay_posix_scan_cache_dir(folder, add_posix_cache_file, &ctx);
      // Comes after the folder's files were added, as a rejection works by removing the entry from
      // the index.
      abi_preflight_sweep(folder);
    }
  }
  // Entries kept from an earlier scan were not touched above, so a marker that appeared or
  // vanished since then is picked up here.
  for (int i = 0; i < s_cache_idx_count; ++i) s_cache_idx[i].bios_resident = overlay_resident_marker(s_cache_idx[i].path);
  // Has to follow the sweeps, whose removals move entries to other positions.
  rebuild_lazy_manifest_index();
  if (s_cache_idx_count == 0) {
    warn_on_cgtag_mismatch(2);
    warn_on_cgtag_mismatch(1);
  }
  if (psx_env_enabled("PSX_OVERLAY_CACHE_INVENTORY")) overlay_loader_print_inventory(stderr);
}

// ---- Loading one shard ----

static int overlay_flavor_of_path(const char* path) {
  // Looks at whole path components: a "gcc" anywhere gives 2, also after a "tcc"; "tcc" alone
  // gives 1 and neither gives 0.
  int flavor = 0;
  const char* s = path;
  while (*s) {
    const char* e = s;
    while (*e && *e != '/' && *e != '\\') ++e;
    const size_t n = e - s;
    if (n == 3 && strncasecmp(s, "gcc", 3) == 0) flavor = 2;
    else if (n == 3 && strncasecmp(s, "tcc", 3) == 0 && flavor == 0) flavor = 1;
    s = *e ? e + 1 : e;
  }
  return flavor;
}

static bool overlay_pair_equal(const PsxOverlayLoadedPair& lp, const PsxOverlayManifest& m, int flavor) {
  if (lp.id != m.pair_id || lp.flavor != flavor || lp.provenance != m.provenance) return false;
  if (lp.nfuncs != static_cast<int32_t>(m.funcs.size())) return false;
  // The counts were compared above, so both arrays have this many records.
  return std::memcmp(lp.funcs, m.funcs.data(), m.funcs.size() * sizeof(PsxOverlayManifestFunc)) == 0;
}

static int overlay_pair_loaded(const PsxOverlayManifest& m, int flavor) {
  // Without a pair id, or with unclear provenance, a shard does not count as a duplicate and is
  // registered by itself.
  if (!m.has_pair || m.provenance == -1) return 0;
  for (int i = 0; i < s_loaded_pair_n; ++i)
    if (overlay_pair_equal(s_loaded_pairs[i], m, flavor)) return 1;
  return 0;
}

void overlay_exact_bitmap_set(uint32_t entry) {
  if (entry & 0x1F800003u) return;
  // Entry 0x80010004 is physical 0x10004: bitmap word 0x200, bit 1.
  const uint32_t a = entry & 0x1FFFFFFFu;
  s_exact_entry_bitmap[a >> 7] |= 1u << ((a >> 2) & 31);
}

static void overlay_index_insert(int c) {
  const uint32_t key = s_cand[c].addr;
  // The product is cut to 16 bits, and a taken slot sends the search on to the next one, wrapping
  // at the end of the table.
  uint32_t slot = (key * kOvHashMul) & 0xFFFF;
  for (uint32_t probe = 0; probe < kOvIdxSlots; ++probe, slot = (slot + 1) & 0xFFFF) {
    PsxOverlayIdxSlot& s = s_idx[slot];
    if (s.key == 0) {
      s.key = key;
      s.head = c;
      return;
    }
    if (s.key != key) continue;
    // Walks pointers to links, so inserting at the head needs no case of its own. Higher flavors
    // stay in front, and among equal ones the new candidate goes first: gcc before tcc, newest
    // before older.
    int* link = &s.head;
    while (*link >= 0 && s_cand[*link].flavor > s_cand[c].flavor) link = &s_cand[*link].next;
    s_cand[c].next = *link;
    *link = c;
    return;
  }
}

static void overlay_range_links_add(int c) {
  const PsxOverlayCandidate& cand = s_cand[c];
  int32_t last_page = -1;
  for (int r = 0; r < cand.nranges && !s_range_index_overflow; ++r) {
    const uint32_t s = cand.range_addr[r], len = cand.range_len[r];
    if (len == 0 || s >= 0x800000u) continue;
    // The last byte, inclusive: a range at 0x10FF0 of 0x20 bytes ends at 0x1100F and links pages
    // 0x10 and 0x11.
    uint32_t e = s + len - 1;
    if (e >= 0x800000u) e = 0x7FFFFF;
    for (uint32_t page = s >> 12; page <= e >> 12; ++page) {
      // Two ranges of one function can share a page; the candidate is linked there once.
      bool seen = false;
      for (int32_t l = s_range_page_head[page]; l >= 0; l = s_range_links[l].next)
        if (s_range_links[l].item == c) seen = true;
      if (seen) continue;
      if (s_range_link_n >= kOvRangeLinkCap) {
        // Links made so far stay, and the flag ends the outer loop as well.
        s_range_index_overflow = 1;
        break;
      }
      const int l = s_range_link_n++;
      s_range_links[l] = PsxOverlayLink{c, -1};
      // Appended at the tail, so a page lists its candidates in order of registration.
      if (s_range_page_tail[page] >= 0) s_range_links[s_range_page_tail[page]].next = l;
      else s_range_page_head[page] = l;
      s_range_page_tail[page] = l;
      last_page = static_cast<int32_t>(page);
    }
  }
  (void)last_page;
}

void overlay_watch_manifest_range(uint32_t physical_address, uint32_t length) {
  // Addresses up to 8 MiB fold onto the installed RAM: with a mask of 0x1FFFFF, 0x210000 is
  // watched at 0x10000. A range that would run past the end of RAM is not watched.
  const uint32_t s = physical_address & g_psx_ram_mask;
  if (physical_address < 0x800000u && length && g_psx_ram_size - s >= length) overlay_watch_set_range(s, length);
}

// Sets the watches again for the registered candidates and for the manifests in the lazy index.
// The latter still carry segment bits, which are masked off here.
void overlay_loader_rewatch_ranges() {
  for (int c = 0; c < s_cand_n; ++c)
    for (int r = 0; r < s_cand[c].nranges; ++r) overlay_watch_manifest_range(s_cand[c].range_addr[r], s_cand[c].range_len[r]);
  for (int li = 0; li < s_lazy_man_n; ++li)
    for (int r = 0; r < s_lazy_man[li].f.nranges; ++r)
      overlay_watch_manifest_range(s_lazy_man[li].f.range_addr[r] & 0x1FFFFFFFu, s_lazy_man[li].f.range_len[r]);
}

// Appends one candidate and enters it in the address index, the entry bitmap and the page links.
// The caller must have made sure a slot is free and, for the owner d, that s_dll_flush[d] is
// already set, because it is copied here.
static void overlay_register(int d, const PsxOverlayManifestFunc& f, PsxOverlayFuncFn fn, int flavor) {
  const int c = s_cand_n++;
  PsxOverlayCandidate& cand = s_cand[c];
  cand = PsxOverlayCandidate{};
  // The address is kept physical and the segment apart, so views of the same code through
  // different segments share one chain.
  cand.addr = f.entry & 0x1FFFFFFFu;
  cand.seg = f.entry & 0xE0000000u;
  cand.fn = fn;
  cand.dll = d;
  cand.flush = d >= 0 && d < kOvDllCap ? s_dll_flush[d] : nullptr;
  cand.flavor = static_cast<uint8_t>(flavor);
  cand.nranges = f.nranges;
  cand.crc = f.crc;
  cand.next = -1;
  for (int r = 0; r < f.nranges; ++r) {
    cand.range_addr[r] = f.range_addr[r] & 0x1FFFFFFFu;
    cand.range_len[r] = f.range_len[r];
    overlay_watch_manifest_range(cand.range_addr[r], cand.range_len[r]);
  }
  cand.val_gen = overlay_ranges_gen_sum(cand.range_addr, cand.range_len, cand.nranges);
  int in_ram = 0;
  const uint32_t crc = overlay_ranges_crc(cand.range_addr, cand.range_len, cand.nranges, &in_ram);
  // Valid now only if the ranges are in RAM, their CRC matches the manifest and the delay slots
  // are covered by the hash.
  const bool valid = in_ram && crc == cand.crc && ranges_delay_slots_hashed(cand.range_addr, cand.range_len, cand.nranges);
  // 0 is valid, 1 is not. A candidate whose code is not in RAM at this moment is still registered.
  cand.state = valid ? 0 : 1;
  // Comes after the fields are filled in, as the chain order depends on the flavor and the key on
  // the address.
  overlay_index_insert(c);
  overlay_exact_bitmap_set(f.entry);
  overlay_range_links_add(c);
  if (++s_range_candidate_generation == 0) s_range_candidate_generation = 1;
  psx_native_dispatch_epoch_raise();
  if (valid) ++s_valid_count;
}

// Returns the number of functions registered, 0 when refused, or -1 when the shard duplicates a
// loaded one. It takes over a handle passed in and closes it on a refusal. All checks come before
// overlay_init, so a rejected shard has not been given the callbacks.
int load_one_dll_impl(const char* path, void* handle) {
  PsxOverlayManifest m;
  auto refuse = [&](int result) {
    if (handle) psx_overlay_posix_library_close(handle);
    return result;
  };
  if (overlay_tier_admission_refused()) return refuse(0);
  if (s_nloaded_paths >= kOvLoadedCap) {
    loader_log("*** LOADED-DLL TABLE FULL (%d): refusing %s -- its region stays interpreted. Raise MAX_LOADED_DLLS.",
               kOvLoadedCap, path);
    return refuse(0);
  }
  const int ci = overlay_cache_find(path);
  int flavor = overlay_flavor_of_path(path);
  // The flavor noted by the scan goes before the one guessed from the path.
  if (ci >= 0) flavor = s_cache_idx[ci].flavor;
  char man_path[800];
  if (!overlay_sibling(path, ".ranges", man_path, sizeof man_path) || !overlay_parse_manifest_file(man_path, &m)) {
    loader_log("no/empty manifest %s \xE2\x80\x94 DLL left to interpreter", man_path);
    return refuse(0);
  }
  const uint32_t dir_seg = cache_seg_from_path(path);
  // Manifest and folder must agree on the segment; a shard moved to the wrong folder is refused.
  if (m.segment != dir_seg) {
    loader_log("manifest %s names segment 0x%08X, not its directory's 0x%08X -- DLL left to interpreter", man_path,
               m.segment, dir_seg);
    return refuse(0);
  }
  const int nfuncs = static_cast<int>(m.funcs.size());
  // Found out before the room is checked: a duplicate needs no candidate slots.
  const int duplicate = overlay_pair_loaded(m, flavor);
  if (ci >= 0 && !duplicate) {
    PsxOverlayCacheEntry& e = s_cache_idx[ci];
    if (e.suppressed) return refuse(0);
    const int free_slots = kOvCandCap - s_cand_n;
    if (s_cand_n >= kOvCandCap || nfuncs > free_slots) {
      // Marked so that later attempts stop above and load_bios_resident_shards passes it over.
      e.suppressed = 1;
      int count = nfuncs;
      if (s_cand_n >= kOvCandCap) {
        count = e.indexed > 0 ? e.indexed : 1;
        s_capacity_warm_dropped = 1;
      } else {
        count = e.funcs > 0 ? e.funcs : 1;
      }
      s_cand_overflow += static_cast<uint64_t>(count);
      loader_log("*** CANDIDATE TABLE SHORTFALL (%d): suppressing %s (%d manifest candidates, %d slots remain); "
                 "native coverage is falling back to the interpreter",
                 kOvCandCap, path, count, free_slots);
      return refuse(0);
    }
  }
  if (!handle) {
    char err[512];
    if (!psx_overlay_posix_path_trusted(s_cache_dir, path, err, sizeof err)) {
      loader_log("untrusted shard %s: %s -- DLL left to interpreter", path, err);
      return 0;
    }
    handle = psx_overlay_posix_library_open(path, err, sizeof err);
    if (!handle) {
      loader_log("dlopen(%s) failed: %s", path, err);
      return 0;
    }
  }
  auto abi = reinterpret_cast<PsxOverlayAbiFn>(psx_overlay_posix_library_symbol(handle, "overlay_abi"));
  const uint32_t abi_value = abi ? abi() : 0;
  if (!abi || abi_value != PSX_OVERLAY_ABI) {
    loader_log("ABI/flavor mismatch: dll=0x%X runtime=0x%X \xE2\x80\x94 rejecting without pathname deletion: %s",
               abi_value, PSX_OVERLAY_ABI, path);
    ++s_abi_rejected;
    overlay_loader_stale_msg_keep(s_last_msg);
    return refuse(0);
  }
  auto pair = reinterpret_cast<PsxOverlayPairIdFn>(psx_overlay_posix_library_symbol(handle, "overlay_pair_id"));
  // Either both library and manifest have a pair id, and the same one, or neither has. A pair
  // caught halfway through being replaced fails here and its files are left alone.
  if ((pair != nullptr) != (m.has_pair != 0) || (pair && pair() != m.pair_id)) {
    loader_log("DLL/manifest pair mismatch in %s -- rejecting without deleting (publication may be in progress)", path);
    return refuse(0);
  }
  auto init = reinterpret_cast<void (*)(PsxOverlayCallbacks*)>(psx_overlay_posix_library_symbol(handle, "overlay_init"));
  if (!init) {
    loader_log("no overlay_init in %s", path);
    return refuse(0);
  }
  // Every entry is resolved before the first one is registered, so a missing export refuses the
  // shard as a whole.
  std::vector<PsxOverlayFuncFn> fns(m.funcs.size());
  for (size_t i = 0; i < m.funcs.size(); ++i) {
    fns[i] = psx_overlay_posix_library_entry(handle, m.funcs[i].entry);
    if (!fns[i]) {
      loader_log("manifest/export mismatch in %s: missing func_%08X -- rejecting whole DLL", path, m.funcs[i].entry);
      return refuse(0);
    }
  }
  auto flush = reinterpret_cast<PsxOverlayFlushFn>(psx_overlay_posix_library_symbol(handle, "overlay_flush_cycles"));
  if (!flush) {
    loader_log("no ABI-v11 cycle flush export in %s", path);
    return refuse(0);
  }
  // The duplicate passed the same checks but is closed unused. Its path is recorded as loaded, and
  // the candidates of the first copy go on serving.
  if (duplicate) {
    ++s_pair_aliases;
    loader_log("validated duplicate overlay pair in %s -- reusing canonical candidate bundle", path);
    psx_overlay_posix_library_close(handle);
    overlay_loader_raise_lazy_gen();
    overlay_loaded_path_add(path);
    return -1;
  }
  if (s_ndlls >= kOvDllCap) {
    loader_log("overlay DLL owner table full for %s", path);
    return refuse(0);
  }
  // Repeats the room test for shards that are not in the index, which skipped the one above.
  if (nfuncs > kOvCandCap - s_cand_n) {
    s_cand_overflow += static_cast<uint64_t>(nfuncs);
    loader_log("*** CANDIDATE TABLE SHORTFALL (%d): rejecting complete %s pair (%d manifest candidates); native "
               "coverage is falling back to the interpreter",
               kOvCandCap, path, nfuncs);
    return refuse(0);
  }
  init(overlay_loader_callbacks());
  const int d = s_ndlls;
  // Set before the loop, because overlay_register copies it into each candidate.
  s_dll_flush[d] = flush;
  int registered = 0;
  const uint64_t dropped_before = s_cand_overflow;
  for (size_t i = 0; i < m.funcs.size(); ++i) {
    const PsxOverlayManifestFunc& f = m.funcs[i];
    // The manifest parser applies the strict test to the last function only, so an earlier one can
    // still drop out here and leave registered below nfuncs.
    if (f.entry == 0 || f.nranges == 0 || !fns[i] || !man_structurally_valid(&f)) continue;
    if (s_cand_n >= kOvCandCap) {
      ++s_cand_overflow;
      continue;
    }
    overlay_register(d, f, fns[i], flavor);
    ++registered;
  }
  // Only a completely registered shard is remembered; otherwise a full copy found later would be
  // closed as a duplicate and its extra functions lost.
  if (registered == nfuncs && m.has_pair && m.provenance != -1 && s_loaded_pair_n < kOvPairCap &&
      !overlay_pair_loaded(m, flavor)) {
    PsxOverlayLoadedPair& lp = s_loaded_pairs[s_loaded_pair_n++];
    lp.id = m.pair_id;
    lp.funcs = new PsxOverlayManifestFunc[m.funcs.size()];
    std::memcpy(lp.funcs, m.funcs.data(), m.funcs.size() * sizeof(PsxOverlayManifestFunc));
    lp.nfuncs = nfuncs;
    lp.flavor = flavor;
    lp.provenance = m.provenance;
  }
  if (s_cand_overflow != dropped_before)
    loader_log("*** CANDIDATE TABLE FULL (%d): loaded %s -> %d registered, %llu dropped; native coverage is falling "
               "back to the interpreter. Raise CAND_CAP.",
               kOvCandCap, path, registered, static_cast<unsigned long long>(s_cand_overflow - dropped_before));
  else
    loader_log("loaded %s -> %d manifest candidates", path, registered);
  if (registered == 0) {
    // Slot d is free again, since s_ndlls has not been raised yet.
    s_dll_flush[d] = nullptr;
    return refuse(0);
  }
  overlay_loader_raise_lazy_gen();
  overlay_loaded_path_add(path);
  // On success the handle is neither closed nor stored: the library stays mapped, as the
  // candidates point into it.
  ++s_ndlls;
  return registered;
}

int load_bios_resident_shards() {
  int loaded = 0, total = 0;
  for (int i = 0; i < s_cache_idx_count; ++i) {
    const PsxOverlayCacheEntry& e = s_cache_idx[i];
    // Takes only resident shards whose functions were all indexed and that are neither suppressed
    // nor loaded, so calling it after each scan loads just the new ones.
    if (!e.bios_resident || e.funcs <= 0 || e.funcs != e.indexed || e.suppressed || overlay_path_loaded(e.path))
      continue;
    char path[768];
    std::memcpy(path, e.path, sizeof path);
    const uint64_t span = host_span_begin();
    const int n = load_one_dll_impl(path, nullptr);
    host_span_end(5, span, 0);
    // Duplicates return -1 and refusals 0; neither is counted.
    if (n > 0) {
      ++loaded;
      total += n;
    }
  }
  if (loaded) loader_log("preloaded %d exact-guarded BIOS resident shard(s), %d candidates", loaded, total);
  return total;
}

// ---- Start-up ----

static void overlay_loader_read_switches() {
  if (const char* block = psx_env_get("PSX_NATIVE_BLOCK"); block && *block) {
    const char* s = block;
    while (*s) {
      while (*s == ' ' || *s == '\t' || *s == ',') ++s;
      if (!*s) break;
      char* end = nullptr;
      // Base 0 accepts 0x for hex. "0x80010000,junk 4096" adds 0x80010000, passes over "junk" and
      // adds 4096.
      const unsigned long v = std::strtoul(s, &end, 0);
      if (end == s) {
        while (*s && *s != ' ' && *s != '\t' && *s != ',') ++s;
        continue;
      }
      s = end;
      while (*s && *s != ' ' && *s != '\t' && *s != ',') ++s;
      // Zero is not taken as an address to block.
      if (v != 0) overlay_loader_native_block_add(static_cast<uint32_t>(v));
    }
    uint32_t list[kOvBlockCap];
    const int n = overlay_loader_native_block_list(list, kOvBlockCap);
    loader_log("PSX_NATIVE_BLOCK seeded %d native-block entr%s from '%s'", n, n == 1 ? "y" : "ies", block);
  }
  if (psx_env_enabled("PSX_OVERLAY_NATIVE_OFF")) {
    overlay_native_exec_store(0);
    loader_log("PSX_OVERLAY_NATIVE_OFF set: native overlay exec OFF from boot");
  }
  // Full suppression goes first; the rate limit is not read when it is on.
  if (psx_env_enabled("PSX_OVERLAY_IRQ_SUPPRESS")) {
    overlay_loader_set_irq_suppress(1, 0);
    loader_log("PSX_OVERLAY_IRQ_SUPPRESS set: native overlay IRQ checks suppressed from boot");
  } else if (const char* rl = psx_env_get("PSX_OVERLAY_IRQ_RATELIMIT"); rl && *rl && rl[0] != '0') {
    uint32_t n = static_cast<uint32_t>(std::strtoul(rl, nullptr, 0));
    // Text that is not a number reads as 0 and becomes 1, a check at every call.
    if (n == 0) n = 1;
    overlay_loader_set_irq_suppress(1, n);
    loader_log("PSX_OVERLAY_IRQ_RATELIMIT set: native overlay IRQ checks every %u call(s)", n);
  }
  if (const char* b = psx_env_get("PSX_OVERLAY_IRQ_BUDGET"); b && *b && b[0] != '0') {
    s_irq_budget_cycles = static_cast<uint32_t>(std::strtoul(b, nullptr, 0));
    s_irq_last_check_cycle = ~0ull;
    loader_log("PSX_OVERLAY_IRQ_BUDGET set: native overlay IRQ checks every %u guest cycle(s)", s_irq_budget_cycles);
  }
  if (psx_env_enabled("PSX_OVERLAY_IRQ_NO_CDROM")) {
    s_irq_suppress_cdrom_only = 1;
    loader_log("PSX_OVERLAY_IRQ_NO_CDROM set: native overlay CDROM-only IRQ checks suppressed");
  }
  if (psx_env_enabled("PSX_OVERLAY_IRQ_DEFER_CDROM")) {
    s_irq_defer_cdrom = 1;
    loader_log("PSX_OVERLAY_IRQ_DEFER_CDROM set: native overlay CDROM IRQ delivery deferred");
  }
  if (psx_env_enabled("PSX_OVERLAY_IRQ_POST_PUMP")) {
    s_irq_post_dispatch_pump = 1;
    psx_native_dispatch_rare_set(kNativeRarePostPump, true);
    s_irq_last_check_cycle = ~0ull;
    loader_log("PSX_OVERLAY_IRQ_POST_PUMP set: native overlay dispatch-return IRQ pump enabled");
  }
}

// The folder names and hash must be set before the scan, the scan must come before the resident
// shards are loaded, and the dispatch hook is turned on last, once the tables are filled.
void overlay_loader_init(const char* root, const char* game, uint32_t hash) {
  if (psx_env_enabled("PSX_RUNTIME_PERF_DIAG")) {
    s_native_hot_enabled = 1;
    psx_native_dispatch_rare_set(kNativeRareHotTable, true);
  }
  s_range_link_n = 0;
  s_range_index_overflow = 0;
  // -1 because 0 is a valid link position.
  for (int i = 0; i < kOvPages; ++i) s_range_page_head[i] = s_range_page_tail[i] = -1;
  for (uint32_t i = 0; i < kOvRangeCache; ++i) s_range_cache_cand[i] = -1;
  std::snprintf(s_cache_dir, sizeof s_cache_dir, "%s", root ? root : "");
  std::snprintf(s_game_id, sizeof s_game_id, "%s", game ? game : "");
  s_config_hash = hash;
  overlay_shadow_init_from_env();
  if (root && game) ds_init(root, game);
  overlay_loader_callbacks();
  scan_cache_dir();
  load_bios_resident_shards();
  overlay_loader_read_switches();
  s_active = 1;
  psx_dispatch_hook_set(kDispatchHookOverlayLoader, true);
}

void overlay_loader_rescan() {
  // Waits for init, and does nothing while admission is refused or netplay is simulating frames
  // again.
  if (!s_active || overlay_tier_admission_refused() || machine_session().netplay_resimulating()) return;
  const uint64_t span = host_span_begin();
  scan_cache_dir();
  load_bios_resident_shards();
  host_span_end(4, span, s_cache_idx_count);
  // Lookups that missed before may now succeed, so remembered misses must not match any longer.
  overlay_loader_raise_lazy_gen();
  s_nchecked = 0;
}

uint32_t psx_overlay_resident_crc_at(uint32_t, uint8_t* resident) {
  if (resident) *resident = 0;
  return s_last_crc;
}

// ---- Callback table ----

void overlay_dispatch_call_probed(CPUState* cpu, uint32_t target, uint32_t return_address) {
  dirty_ram_xprobe_call_note(cpu, target, return_address, 0);
  // Saved and put back, as calls can nest: the guest code reached from here may itself end up in
  // this function.
  const int phase = g_exec_phase;
  g_exec_phase = 3;
  psx_dispatch_call(cpu, target, return_address);
  g_exec_phase = phase;
  dirty_ram_xprobe_call_note(cpu, target, return_address, 1);
}

[[gnu::always_inline]] static inline void overlay_commit_cycles(uint32_t m) {
  if (g_ls_replay_active || g_event_step_conservative) {
    psx_advance_cycles_slow(m);
    return;
  }
  psx_cycle_count += m;
  // Devices being serviced can charge cycles themselves; returning here keeps the service from
  // being entered again.
  if (psx_in_device_service) return;
  // A next service cycle of 0 means that a service is due now.
  if (psx_next_service_cycle == 0 || psx_cycle_count >= psx_next_service_cycle) psx_devices_service_to_now();
}

// The general charge: cycle scale, replay and conservative stepping, a batch that would overflow.
[[gnu::noinline]] static void overlay_cpu_charge_general(uint32_t n) {
  if (g_psx_gcs_recip_q16 != 0x10000u) {
    // 16.16 fixed point with the fraction carried over. At 0x8000 (half), 3 cycles give 1 and
    // leave 0x8000; 3 more then give 2, so 6 become 3 with nothing lost.
    const uint64_t t = static_cast<uint64_t>(n) * g_psx_gcs_recip_q16 + g_psx_gcs_frac;
    g_psx_gcs_frac = static_cast<uint32_t>(t & 0xFFFF);
    n = static_cast<uint32_t>(t >> 16);
    // Less than a whole cycle so far: the fraction is kept and the open batch stays untouched.
    if (n == 0) return;
  }
  const uint32_t batch = g_psx_cyc_batch;
  // Emptied before the commit, which can run device code; a batch left in place could be counted
  // twice.
  g_psx_cyc_batch = 0;
  g_psx_cyc_batch_limit = 0;
  // If the sum does not fit 32 bits, the batch is committed first and n by itself; otherwise they
  // go in as one.
  if (static_cast<uint64_t>(n) + batch > 0xFFFFFFFFull) {
    overlay_commit_cycles(batch);
  } else {
    n += batch;
  }
  overlay_commit_cycles(n);
}

// Charged at the end of every native call (the shard's flush), so the common case is one test: no
// scale, replay or conservative stepping, and the open batch folds in without overflowing 32 bits. It
// is then exactly the general path's one commit; a charge inside a device service is asked about only
// once the service cycle is reached, as it only holds the service back.
void overlay_cpu_charge(uint32_t n) {
  const uint64_t total = uint64_t(n) + g_psx_cyc_batch;
  if ((g_psx_charge_rare | uint32_t(total >> 32)) != 0) [[unlikely]] {
    overlay_cpu_charge_general(n);
    return;
  }
  // Cleared before the service below, for the same reason as in the general path.
  g_psx_cyc_batch = 0;
  g_psx_cyc_batch_limit = 0;
  psx_cycle_count += total;
  // A service cycle of 0 is always reached.
  if (psx_cycle_count >= psx_next_service_cycle && !psx_in_device_service) psx_devices_service_to_now();
}

// Counts every report but keeps the owner and address of the last one only. The flag is raised
// here and left for others to lower.
void psx_native_bad_entry(CPUState*, uint32_t owner, uint32_t pc) {
  ++s_bad_entry_count;
  g_native_bad_entry = 1;
  s_bad_entry_owner = owner;
  s_bad_entry_pc = pc;
}

void overlay_loader_bad_entry_stats(uint32_t* owner, uint32_t* pc, uint64_t* count) {
  if (owner) *owner = s_bad_entry_owner;
  if (pc) *pc = s_bad_entry_pc;
  if (count) *count = s_bad_entry_count;
}

// Refills the one static table in place and returns the same address each time, so the pointer
// that earlier shards received stays good. load_one_dll_impl calls it for every shard it
// initialises.
PsxOverlayCallbacks* overlay_loader_callbacks() {
  PsxOverlayCallbacks& t = s_callbacks;
  t = PsxOverlayCallbacks{};
  // Calls from shards go through the probed version, which notes both sides of the call and sets
  // the execution phase.
  t.dispatch_call = overlay_dispatch_call_probed;
  t.check_interrupts = overlay_ci_wrapper;
  t.check_interrupts_at = overlay_ci_at_wrapper;
  t.cpu_charge = overlay_cpu_charge;
  t.gte_execute = gte_execute;
  t.syscall = psx_syscall;
  t.unknown_dispatch = psx_unknown_dispatch;
  t.restore_state_escape = psx_restore_state_escape;
  // Addresses of the variables, not their values, so shards see later changes.
  t.call_bail = &g_psx_call_bail;
  t.bail_first = &g_psx_bail_first;
  t.bail_resolved = &g_psx_bail_resolved;
  t.ws_backdrop_x = psx_ws_backdrop_x;
  t.ws_x_margin = psx_ws_x_margin;
  t.ws_sprite_tag = psx_ws_sprite_tag;
  t.ws_backdrop_value = psx_ws_backdrop_value;
  t.native_bad_entry = psx_native_bad_entry;
  t.cyc_load_word_slow = psx_cyc_load_word_slow;
  t.cyc_load_half_slow = psx_cyc_load_half_slow;
  t.cyc_load_byte = psx_cyc_load_byte;
  t.cyc_lwc2_read = psx_cyc_lwc2_read;
  t.icache_fetch = psx_icache_fetch_fn;
  t.muldiv_set = psx_muldiv_set;
  t.muldiv_stall = psx_muldiv_stall;
  t.mult_latency_s = psx_mult_latency_s;
  t.mult_latency_u = psx_mult_latency_u;
  t.gte_stall = psx_gte_stall;
  t.gte_read = psx_gte_read;
  t.slice_block = psx_slice_block_impl;
  t.gte_read_data = gte_read_data;
  t.gte_read_ctrl = gte_read_ctrl;
  t.gte_write_data = gte_write_data;
  t.gte_write_ctrl = gte_write_ctrl;
  t.rfe_mark_escape = psx_rfe_mark_escape;
  t.ws_player_x_bound = psx_ws_player_x_bound;
  t.gte_precision_store_word = gte_precision_store_word;
  t.ws_depth_bound = psx_ws_depth_bound;
  t.ws_plane_nx = psx_ws_plane_nx;
  t.ws_xclip_bound = psx_ws_xclip_bound;
  t.ws_cull_keep_result = psx_ws_cull_keep_result;
  t.ws_aspect_cone_result = psx_ws_aspect_cone_result;
  t.ws_angle_widen = psx_ws_angle_widen;
  t.game_text_native_ok = psx_game_text_native_ok;
  s_pgxp_hooks = PsxPgxpHooks{psx_pgxp_load, psx_pgxp_store, psx_pgxp_alu, psx_pgxp_muldiv, psx_pgxp_cop2};
  // Points to a static for the same reason as the table itself: shards may follow it long after
  // this returns.
  t.pgxp_hooks = &s_pgxp_hooks;
  t.ws_screen_x_bound = psx_ws_screen_x_bound;
  // The wrappers look up the hook table at each call, so hooks installed after a shard was loaded
  // still reach it.
  t.mod_function_entry = shard_mod_function_entry;
  t.debug_last_store_pc = &g_debug_last_store_pc;
  t.ws_masked_reject = psx_ws_masked_reject;
  t.ws_nclip_branch = psx_ws_nclip_branch;
  t.ws_cull_scale = psx_ws_cull_scale;
  t.gte_nclip_exact_sign = gte_nclip_exact_sign;
  t.mod_instruction = shard_mod_instruction;
  t.mod_memory_address = shard_mod_memory_address;
  t.mod_immediate_select = shard_mod_immediate_select;
  t.mod_try_function_replacement = shard_mod_try_function_replacement;
  t.step_boundary_enabled = psx_cpu_step_boundary_enabled;
  t.step_boundary = psx_cpu_step_boundary_fn;
  t.game_break = psx_game_break;
  t.source_gpu_latch_bltz = source_gpu_runtime_latch_bltz;
  return &t;
}
