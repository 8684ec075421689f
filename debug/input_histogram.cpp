// The instruction histogram of recorded-input playback: guest instructions fetched during a few
// chosen frames, counted per address and written to files when each frame closes.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "common/psx_env.h"
#include "debug/debug_commands.h"
#include "debug/debug_server.h"
#include "debug/debug_server_internal.h"
#include "input/input_route.h"
#include "runtime/core/interrupts.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/core/psx_icache.h"

namespace {

// Must be a power of two, because the probe wraps with a mask.
constexpr uint32_t kSlots = 16384;
constexpr uint64_t kEventCap = 1000000;
constexpr size_t kSiteRows = 8192;
constexpr int kMaxSites = 16;

// One address of the open frame. The sequence and cycle fields describe its first fetch only;
// later fetches raise just the count.
struct Slot {
  uint32_t pc, count;
  int used;
  uint64_t first_seq, first_cycle, effective_cycle;
  uint32_t cache_tag;
  int cache_active;
};
struct SiteRow {
  uint32_t pc;
  uint64_t seq, cycle, effective_cycle;
  uint32_t cache_tag;
  int cache_active;
};
// State at a site hit, pushed together with its SiteRow, so row n of the context file belongs to
// row n of the sites file. Only in_exception, i_stat and i_mask carry live values; the other
// columns are written as zero.
struct ContextRow {
  int precise, in_exception;
  uint32_t i_stat, i_mask, slice_block, slice_committed;
  uint64_t slices_fired, interrupts_taken;
};

// The settings and the frame being counted. The table has no slots until the first open_frame, so
// nothing may index it while `open` is false.
struct Histogram {
  bool configured = false;
  uint32_t first = 0, last = 0;
  uint32_t sites[kMaxSites] = {};
  int site_count = 0;
  bool open = false;
  uint32_t frame = 0;
  uint64_t start_cycle = 0, events = 0, dropped = 0, site_dropped = 0;
  std::vector<Slot> table;
  std::vector<SiteRow> site_rows;
  std::vector<ContextRow> context_rows;
};
Histogram s_h;
bool s_installed = false;

// Parses "first,last" and the site list; false on any fault.
bool parse(const char* range, const char* sites, Histogram* h) {
  // strtoul would skip blanks and take a sign, so both numbers must be seen to start with a digit.
  if (*range < '0' || *range > '9') return false;
  char* end = nullptr;
  const unsigned long first = std::strtoul(range, &end, 10);
  if (*end != ',' || end[1] < '0' || end[1] > '9') return false;
  const unsigned long last = std::strtoul(end + 1, &end, 10);
  // At most eight frames, both ends included: "100,107" passes and "100,108" is refused.
  if (*end != '\0' || first > last || last - first > 7 || last > 60000) return false;
  h->first = static_cast<uint32_t>(first);
  h->last = static_cast<uint32_t>(last);
  h->site_count = 0;
  if (!sites) return true;
  for (const char* p = sites;;) {
    if (!std::isxdigit(static_cast<unsigned char>(*p))) return false;
    char* stop = nullptr;
    const unsigned long pc = std::strtoul(p, &stop, 16);
    // A site takes exactly eight characters and is word aligned; a seventeenth is refused before
    // it could be stored past the array.
    if (stop - p != 8 || h->site_count == kMaxSites || (pc & 3) != 0) return false;
    // Duplicates are refused because recording stops at the first matching site.
    for (int i = 0; i < h->site_count; ++i)
      if (h->sites[i] == pc) return false;
    h->sites[h->site_count++] = static_cast<uint32_t>(pc);
    if (*stop == '\0') return true;
    if (*stop != ',') return false;
    // After a trailing comma p stands on the terminator, which is no hex digit, so the list is
    // refused.
    p = stop + 1;
  }
}

void open_frame(uint32_t frame) {
  Histogram& h = s_h;
  // Emptying every slot drops the previous frame's counts; sequence numbers also restart at 0 with
  // each frame.
  h.table.assign(kSlots, Slot{});
  h.site_rows.clear();
  h.context_rows.clear();
  h.frame = frame;
  h.start_cycle = psx_get_cycle_count();
  h.events = h.dropped = h.site_dropped = 0;
  h.open = true;
  g_input_instruction_histogram_active = 1;
}

[[noreturn]] void close_failed(const char* message) {
  std::fputs(message, stderr);
  std::exit(1);
}

// One histogram file: created by the route observer, filled by `fill`, closed; a failing close ends
// the program with `failure`.
template <typename Fill>
void write_file(const char* format, const char* prefix, uint32_t frame, const char* failure, Fill fill) {
  char name[128];
  std::snprintf(name, sizeof name, format, prefix, frame);
  std::FILE* f = input_route_observer_output(name);
  if (!f) close_failed(failure);
  fill(f);
  // The error flag has to be read before fclose ends the stream. fclose is checked as well, since
  // buffered data may fail to reach the disk only then.
  const bool bad = std::ferror(f) != 0;
  if (std::fclose(f) != 0 || bad) close_failed(failure);
}

void write_frame(const char* prefix) {
  Histogram& h = s_h;
  // Read before any file is written, so that all of the output work falls after the recorded end
  // of the frame.
  const uint64_t end_cycle = psx_get_cycle_count();
  write_file("%sinstructions-%06u.tsv", prefix, h.frame, "instruction histogram close failed\n", [&](std::FILE* f) {
    std::fprintf(f, "# retained=%llu dropped=%llu start_cycle=%llu end_cycle=%llu\npc\tcount\n",
                 static_cast<unsigned long long>(h.events), static_cast<unsigned long long>(h.dropped),
                 static_cast<unsigned long long>(h.start_cycle), static_cast<unsigned long long>(end_cycle));
    // Rows come out in hash slot order, not by address. The next file walks the table the same
    // way, so its rows line up with these.
    for (const Slot& s : h.table)
      if (s.used) std::fprintf(f, "%08X\t%u\n", s.pc, s.count);
  });
  write_file("%sinstruction-first-%06u.tsv", prefix, h.frame, "histogram first-site close failed\n", [&](std::FILE* f) {
    for (const Slot& s : h.table)
      if (s.used)
        std::fprintf(f, "%08X\t%llu\t%llu\t%llu\t%08X\t%d\n", s.pc, static_cast<unsigned long long>(s.first_seq),
                     static_cast<unsigned long long>(s.first_cycle), static_cast<unsigned long long>(s.effective_cycle),
                     s.cache_tag, s.cache_active);
  });
  if (h.site_count > 0) {
    write_file("%sinstruction-sites-%06u.tsv", prefix, h.frame, "instruction sites close failed\n", [&](std::FILE* f) {
      for (const SiteRow& r : h.site_rows)
        std::fprintf(f, "%08X\t%llu\t%llu\t%llu\t%08X\t%d\n", r.pc, static_cast<unsigned long long>(r.seq),
                     static_cast<unsigned long long>(r.cycle), static_cast<unsigned long long>(r.effective_cycle),
                     r.cache_tag, r.cache_active);
    });
    write_file("%sinstruction-context-%06u.tsv", prefix, h.frame, "instruction context close failed\n",
               [&](std::FILE* f) {
                 for (const ContextRow& r : h.context_rows)
                   std::fprintf(f, "%d\t%d\t%08X\t%08X\t%u\t%u\t%llu\t%llu\n", r.precise, r.in_exception, r.i_stat,
                                r.i_mask, r.slice_block, r.slice_committed,
                                static_cast<unsigned long long>(r.slices_fired),
                                static_cast<unsigned long long>(r.interrupts_taken));
               });
  }
  write_file("%sdma-at-%06u.json", prefix, h.frame, "histogram DMA context close failed\n",
             [](std::FILE* f) { debug_server_freeze_dump_dma_trace_json(f, 128); });
  write_file("%ssio-at-%06u.json", prefix, h.frame, "histogram SIO context close failed\n",
             [](std::FILE* f) { debug_server_freeze_dump_sio_pc_json(f, 0); });
}

void close_frame(const char* prefix) {
  if (!s_h.open) return;
  // Cleared before writing because a failed write calls exit, which runs exit_writer; that call
  // then finds no open frame and does not start the files again.
  s_h.open = false;
  g_input_instruction_histogram_active = 0;
  write_frame(prefix);
}

void exit_writer() { input_instruction_histogram_exit(); }

}  // namespace

int input_instruction_histogram_configure() {
  const char* range = psx_env_get("PSX_INPUT_HISTOGRAM_RANGE");
  const char* sites = psx_env_get("PSX_INPUT_HISTOGRAM_SITES");
  // No range means the histogram is off, which is success, but a site list without a range is a
  // configuration error.
  if (!range) return sites ? 0 : 1;
  // Parsed into a local record, so a fault halfway through the site list leaves the live settings
  // as they were.
  Histogram parsed;
  if (!parse(range, sites, &parsed)) return 0;
  // A repeated call still validates the environment but keeps the first settings and any frame
  // already open.
  if (s_h.configured) return 1;
  s_h.first = parsed.first;
  s_h.last = parsed.last;
  std::memcpy(s_h.sites, parsed.sites, sizeof s_h.sites);
  s_h.site_count = parsed.site_count;
  s_h.configured = true;
  if (!s_installed) {
    s_installed = true;
    std::atexit(exit_writer);
  }
  g_input_instruction_histogram_callback = input_instruction_histogram_record;
  // Other frames open at their boundary call; frame 0 starts counting here.
  if (s_h.first == 0) open_frame(0);
  return 1;
}

void input_instruction_histogram_boundary(uint64_t frame) {
  // The old frame is closed first because opening the next one wipes the shared table and rows.
  // Without an open frame this does nothing.
  close_frame("");
  if (s_h.configured && frame >= s_h.first && frame <= s_h.last) open_frame(static_cast<uint32_t>(frame));
}

void input_instruction_histogram_record(uint32_t pc) {
  Histogram& h = s_h;
  if (!h.open || g_ls_replay_active) return;
  // Past 1,000,000 events a fetch is only counted as dropped: it gets no sequence number, no site
  // row and no table entry.
  if (h.events >= kEventCap) {
    ++h.dropped;
    return;
  }
  const uint64_t seq = h.events++;
  const uint64_t cycle = psx_get_cycle_count();
  for (int i = 0; i < h.site_count; ++i) {
    if (h.sites[i] != pc) continue;
    // The 8,192 rows are shared by all sites, so one busy address can use them up. A hit beyond
    // them still counts in the table below.
    if (h.site_rows.size() < kSiteRows) {
      h.site_rows.push_back(SiteRow{pc, seq, cycle, cycle, 0, 0});
      h.context_rows.push_back(ContextRow{0, psx_exception_nest_depth() > 0, i_stat, i_mask, 0, 0, 0, 0});
    } else {
      ++h.site_dropped;
    }
    break;
  }
  // Multiplying by an odd number keeps 16,384 consecutive words in distinct home slots. For
  // example 0x80010000 has home 0 and 0x80010004 has home 14,769.
  uint32_t home = ((pc >> 2) * 0x9E3779B1u) & (kSlots - 1);
  for (uint32_t probe = 0; probe < kSlots; ++probe) {
    Slot& s = h.table[(home + probe) & (kSlots - 1)];
    if (s.used && s.pc == pc) {
      ++s.count;
      return;
    }
    // Slots are never freed within a frame, so the first empty one proves that the address is new.
    if (!s.used) {
      s = Slot{pc, 1, 1, seq, cycle, cycle, 0, 0};
      return;
    }
  }
  // Reached only when every slot holds some other address.
  ++h.dropped;
}

// A frame cut short by the end of the program gets the "partial-" prefix, which tells its files
// from those of a complete frame.
void input_instruction_histogram_exit() { close_frame("partial-"); }

