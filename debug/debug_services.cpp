#include "debug/debug_services.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "runtime/core/bios_module_neighbours.h"
#include "runtime/core/irq_neighbours.h"
#include "runtime/exec/exec_neighbours.h"

uint64_t s_frame_count = 0;
CPUState* debug_cpu_ptr = nullptr;
uint32_t g_debug_last_store_pc = 0;
uint32_t g_debug_current_func_addr = 0;
int g_ram_read_watch_active = 0;

namespace {

std::atomic<bool> s_fatal_entered{false};
std::string s_fatal_reason;

}  // namespace

void psx_fatal_halt(const char* reason) {
  if (s_fatal_entered.exchange(true)) _exit(1);
  s_fatal_reason = reason ? reason : "";
  std::fprintf(stderr, "FATAL: %s\n", s_fatal_reason.c_str());
  psx_crash_trace_dump(s_fatal_reason.c_str(), 0);
  std::fflush(stdout);
  std::fflush(stderr);
  std::exit(1);
}

void psx_fatal_haltf(const char* format, ...) {
  char text[1024];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(text, sizeof text, format, ap);
  va_end(ap);
  psx_fatal_halt(text);
}

const char* psx_fatal_reason() { return s_fatal_entered ? s_fatal_reason.c_str() : nullptr; }

void psx_crash_trace_dump(const char*, int) {}

int psx_publish_note(int, uint32_t, uint32_t) { return 0; }
void event_ring_record(int, int) {}
void event_ring_record_aux(int, int, uint32_t) {}
void device_trace_note(int, int) {}
void gpu_timeline_note(int, uint32_t, uint32_t) {}

// Hooks whose rings are not kept in this build: they return at once.
void debug_server_wait_if_paused() {}
void debug_server_log_probe(uint32_t, uint32_t) {}
void debug_server_trace_dispatch(CPUState*, uint32_t) {}
void debug_server_log_restore_event(int, uint32_t, int) {}
void debug_server_log_thread_event(CPUState*, int, uint32_t, uint32_t, uint32_t) {}
void debug_server_log_sio_write() {}
void debug_server_trace_mmio_read(uint32_t, uint32_t, uint32_t) {}
void debug_server_trace_mmio_write(uint32_t, uint32_t, uint32_t) {}
void debug_server_trace_write_check() {}
void debug_server_log_call_entry_cpu() {}
void debug_server_cyc_observe() {}

// Programs that never start the debug server do not link it (tv_debug_server): for them the service
// point and the read watch have nothing to serve. Starting the server links the real ones.
__attribute__((weak)) void debug_server_poll() {}
__attribute__((weak)) void debug_server_trace_ram_read_watch(uint32_t, uint32_t) {}
