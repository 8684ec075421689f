#include "runtime/core/machine_port.h"

#include "common/port_table.h"

uint32_t g_psx_savestate_pending = 0;

namespace {

PsxSafePointPoll s_safe_points[kPsxSafePointsMax];
int s_safe_point_count = 0;

int no_session() { return 0; }
int no_recovery(CPUState*, uint32_t*) { return 0; }
void no_request(CPUState*, uint32_t) {}
void no_start(CPUState*) {}
void no_return(CPUState*, uint32_t, uint64_t) {}
constexpr MachineSession kIdleSession = {sizeof(MachineSession), no_session, no_session, no_session, no_recovery,
                                         no_request, no_start, no_return};

void no_poll() {}
void no_read_watch(uint32_t, uint32_t) {}
uint16_t pad_as_read(int, uint16_t buttons, int) { return buttons; }
int no_writes(FILE*, const uint32_t*, uint32_t) { return 0; }
constexpr MachineDebug kIdleDebug = {sizeof(MachineDebug), no_poll, no_read_watch, pad_as_read, no_writes};

}  // namespace

const MachineSession* g_machine_session = &kIdleSession;
const MachineDebug* g_machine_debug = &kIdleDebug;

const MachineSession& machine_session_idle() { return kIdleSession; }

int psx_safe_point_add(PsxSafePointPoll poll) {
  if (!poll || s_safe_point_count >= kPsxSafePointsMax) return 0;
  for (int i = 0; i < s_safe_point_count; ++i)
    if (s_safe_points[i] == poll) return 0;
  s_safe_points[s_safe_point_count++] = poll;
  return 1;
}

void psx_safe_points_clear() { s_safe_point_count = 0; }

void psx_safe_points_run(CPUState* cpu, uint32_t pc) {
  for (int i = 0; i < s_safe_point_count; ++i) s_safe_points[i](cpu, pc);
}

int machine_session_install(const MachineSession* session) {
  return port_install(g_machine_session, session, &kIdleSession);
}

int machine_debug_install(const MachineDebug* debug) { return port_install(g_machine_debug, debug, &kIdleDebug); }
