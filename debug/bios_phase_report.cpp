// The one "tessivane: bios phase: ..." line: at the first game entry, else at exit.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "debug/interp_report.h"
#include "diag/diag_services.h"
#include "runtime/exec/dirty_ram_interp.h"
#include "runtime/exec/fntrace.h"

namespace {
// Goes from 0 to 1 when print_phase claims the line and is not reset here, so a process prints the
// line at most once.
std::atomic<int> s_phase_lines{0};
std::atomic<bool> s_phase_installed{false};
}  // namespace

// Expects a physical address. The result indexes the arrays in BiosPhaseCounts: 0 kernel, 1 shell,
// 2 shell tail, 3 other, which includes the gap from 0x10000 to 0x2FFFF.
int bios_phase_place(uint32_t p) {
  if (p < 0x10000) return 0;
  if (p >= 0x30000 && p <= 0x5AFFF) return 1;
  if (p >= 0x5B000 && p <= 0x97FEF) return 2;
  return 3;
}

// A null table just zeroes the counts, which print_phase uses to start a sum over several spans.
void bios_phase_count_table(const DirtyRamPcEntry* table, uint32_t entries, BiosPhaseCounts* counts) {
  if (!counts) return;
  std::memset(counts, 0, sizeof *counts);
  bios_phase_count_add(table, entries, counts);
}

void bios_phase_count_add(const DirtyRamPcEntry* table, uint32_t entries, BiosPhaseCounts* counts) {
  if (!counts) return;
  for (uint32_t k = 0; table && k < entries; ++k) {
    const DirtyRamPcEntry& e = table[k];
    if (e.address == 0 || e.dispatches == 0) continue;
    // Drops the segment bits, so 0x80030000 and 0xA0030000 both count as 0x30000, in the shell
    // range.
    const uint32_t p = e.address & 0x1FFFFFFFu;
    const int place = bios_phase_place(p);
    counts->hits[place] += e.dispatches;
    // The first address must set lo unconditionally, because no address is below the zero left by
    // the memset. lo therefore means nothing while addresses is 0.
    if (counts->addresses[place]++ == 0 || p < counts->lo[place]) counts->lo[place] = p;
    if (p > counts->hi[place]) counts->hi[place] = p;
  }
}

int bios_phase_format(char* buffer, size_t size, const char* end_label, uint64_t frame, const BiosPhaseCounts* c) {
  if (!buffer || size == 0) return -1;
  int n;
  if (c) {
    char rom[32] = "none";
    // Moves the RAM range to where the same code sits in ROM: 0x30000 becomes 0x1FC18000.
    if (c->addresses[1]) std::snprintf(rom, sizeof rom, "0x%08X-0x%08X", c->lo[1] + 0x1FBE8000u, c->hi[1] + 0x1FBE8000u);
    n = std::snprintf(buffer, size,
                      "tessivane: bios phase: end=%s frame=%llu disp_interp=%llu kernel=%llu shell=%llu "
                      "shell_tail=%llu other=%llu shell_pcs=%u shell_rom=%s",
                      end_label ? end_label : "", static_cast<unsigned long long>(frame),
                      static_cast<unsigned long long>(c->hits[0] + c->hits[1] + c->hits[2] + c->hits[3]),
                      static_cast<unsigned long long>(c->hits[0]), static_cast<unsigned long long>(c->hits[1]),
                      static_cast<unsigned long long>(c->hits[2]), static_cast<unsigned long long>(c->hits[3]),
                      c->addresses[1], rom);
  } else {
    n = std::snprintf(buffer, size, "tessivane: bios phase: end=%s frame=%llu", end_label ? end_label : "",
                      static_cast<unsigned long long>(frame));
  }
  // snprintf returns the length it wanted, so a cut line is caught here and becomes an empty
  // string and -1.
  if (n < 0 || static_cast<size_t>(n) >= size) {
    buffer[0] = '\0';
    return -1;
  }
  return n;
}

namespace {
void print_phase(const char* label, bool with_counts) {
  BiosPhaseCounts c;
  if (with_counts) {
    bios_phase_count_table(nullptr, 0, &c);
    // The spans go through the adding function, as bios_phase_count_table would erase the previous
    // span's sums.
    dirty_ram_pc_table_for_each_span(
        [](DirtyRamPcEntry* first, uint32_t count, void* counts) {
          bios_phase_count_add(first, count, static_cast<BiosPhaseCounts*>(counts));
        },
        &c);
  }
  char line[384];
  if (bios_phase_format(line, sizeof line, label, s_frame_count, with_counts ? &c : nullptr) < 0) return;
  int none = 0;
  // Claimed after formatting, so a failed format leaves the line available. If two threads get
  // here, one prints.
  if (!s_phase_lines.compare_exchange_strong(none, 1)) return;
  std::printf("%s\n", line);
  std::fflush(stdout);
}
}  // namespace

void bios_phase_report_game_entry() {
  if (s_phase_lines.load() == 0) print_phase("game_entry", true);
}

void bios_phase_report_exit() {
  if (s_phase_lines.load() != 0) return;
  // The game counts as started but no line was printed at its entry, so the line carries just the
  // label and frame.
  if (fntrace_is_game_started()) print_phase("latch_without_entry", false);
  else print_phase("exit_no_game_entry", true);
}

void bios_phase_report_install() {
  if (s_phase_installed.exchange(true)) return;
  g_fntrace_game_entry_hook = bios_phase_report_game_entry;
  std::atexit(bios_phase_report_exit);
}

int bios_phase_report_lines() { return s_phase_lines.load(); }
