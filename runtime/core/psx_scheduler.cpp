/*
 * Runs the guest as a loop that works out one resume address, dispatches it, and decides from what
 * is left behind whether to go round again. g_sched_escape is the mailbox between code inside
 * guest execution and the loop: an escape fills it and longjmps to the landing point in
 * psx_scheduler_run, which acts on its kind. The jump target lives only as long as that function's
 * frame, so escapes halt fatally outside it, while psx_scheduler_arm_resume leaves its request for
 * the next run. Snapshots carry just the return TCB, and reading one clears the pending escape.
 */
#include "runtime/core/psx_scheduler.h"

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <string>

#include "common/atomic_file.h"
#include "common/byte_cursor.h"
#include "common/le_bytes.h"
#include "common/port_table.h"
#include "common/psx_env.h"
#include "diag/diag_services.h"
#include "diag/dispatch_rings.h"
#include "runtime/core/machine_port.h"
#include "runtime/core/psx_abi.h"
#include "runtime/core/psx_bios_registry.h"

PsxSchedEscape g_sched_escape = {};
int g_in_scheduler_run = 0;

namespace {

void nothing() {}
void no_arm(uint32_t) {}
void no_check(CPUState*, uint32_t) {}
uint32_t resume_at_pc(CPUState* cpu, uint32_t) { return cpu->pc; }
constexpr PsxSchedulerMachine kIdleMachine = {sizeof(PsxSchedulerMachine), nothing, no_arm, no_check, resume_at_pc,
                                              nothing};

}  // namespace

const PsxSchedulerMachine* g_psx_scheduler_machine = &kIdleMachine;

int psx_scheduler_machine_install(const PsxSchedulerMachine* machine) {
  return port_install(g_psx_scheduler_machine, machine, &kIdleMachine);
}

namespace {

constexpr uint32_t kSentinel = 0x80000048u;
constexpr uint32_t kTcbBytes = 0xC0;

jmp_buf g_scheduler_jmpbuf;
uint32_t g_sched_return_tcb = 0;
// Set by psx_scheduler_arm_resume so that the next run keeps the request already in g_sched_escape
// instead of overwriting its kind.
int g_sched_resume_armed = 0;
int g_sched_top_level_resume = 0;
// One-shot: arm_request raises it and the loop drops it at the next resume, so resumes after an
// exception return or a null-pc recovery do not raise the entry check themselves.
int g_sched_restore_edge_check = 0;
int g_return_to_lobby_req = 0;
int s_hle_sched_mode = -1;
// The deterministic model is the one that can save, load, rewind and record: a start without a game
// configuration gets it too.
int s_hle_sched_default = 1;


[[noreturn]] void scheduler_fatal(const char* message) {
  const std::string line = std::string(message) + "\n";
  psx::atomic_write_file("psx_crash.txt", line.data(), line.size());
  psx_fatal_halt(message);
}

// Outside the loop there is no landing point to jump to.
[[noreturn]] void scheduler_jump() {
  if (!g_in_scheduler_run) psx_fatal_halt("scheduler escape outside the run loop");
  longjmp(g_scheduler_jmpbuf, 1);
}

// The word at 0x108 points to a header whose first word is the running thread's TCB. A null header
// gives 0 and is not followed.
uint32_t current_tcb(CPUState* cpu) {
  const uint32_t header = cpu->read_word(0x108);
  return header ? cpu->read_word(header) : 0;
}

bool live_tcb_valid(CPUState* cpu, uint32_t tcb) {
  return psx_sched_tcb_valid(tcb, cpu->read_word(0x110), cpu->read_word(0x114)) != 0;
}

void arm_request(uint32_t pc) {
  g_sched_escape = {kSchedResumeAt, 0, pc};
  g_sched_top_level_resume = 1;
  g_sched_restore_edge_check = 1;
  g_psx_scheduler_machine->resume_armed(pc);
}

bool snapshot_check(const uint8_t* section, uint32_t size, uint32_t base, uint32_t tcb_size) {
  if (!section || size != kPsxSchedulerSnapshotBytes) return false;
  PsxByteReader r(section, size);
  const uint32_t v = r.u32();
  for (int i = 0; i < 3; ++i)
    if (r.u32() != 0) return false;
  // A zero return TCB means no switch is pending and passes whatever the array bounds are; any
  // other value must name an entry of the array.
  return v == 0 || psx_sched_tcb_valid(v, base, tcb_size);
}

}  // namespace

int psx_sched_tcb_valid(uint32_t tcb, uint32_t base, uint32_t size) {
  if (base == 0 || size == 0) return 0;
  // Unsigned subtraction also rejects addresses below the base, because they wrap to a huge
  // offset. With base 0x8000E000 and size 0x300, 0x8000E180 gives offset 0x180, the third entry;
  // 0x8000E0C8 gives 0xC8, not a multiple of 0xC0; 0x8000DF40 wraps to 0xFFFFFF40 and fails the
  // size test.
  const uint32_t off = tcb - base;
  return off < size && off % kTcbBytes == 0;
}

void psx_scheduler_run(CPUState* cpu) {
  g_in_scheduler_run = 1;
  // Without an armed resume the kind left by the previous run, such as kSchedStopped, must be
  // cleared, or the loop would return at once.
  if (g_sched_resume_armed)
    g_sched_resume_armed = 0;
  else
    g_sched_escape.kind = kSchedRunNormally;

  // Everything the loop keeps across the landing point lives at file scope.
  if (setjmp(g_scheduler_jmpbuf) != 0) g_psx_scheduler_machine->landing_reset();
  for (;;) {
    uint32_t resume = 0;
    const uint32_t kind = g_sched_escape.kind;
    if (kind == kSchedStopped || kind == kSchedReturnToLobby) {
      // The jump buffer dies with this frame, so the flag that permits escapes drops before every
      // return.
      g_in_scheduler_run = 0;
      return;
    }
    if (kind == kSchedStructuredFatal) {
      g_in_scheduler_run = 0;
      scheduler_fatal("scheduler: structured FATAL escape");
    }
    // A resume request for address 0 falls through to the current thread, as a thread switch does.
    if (kind == kSchedResumeAt && g_sched_escape.resume_pc != 0) {
      resume = g_sched_escape.resume_pc;
      // The request is consumed before dispatching; otherwise a later pass could resume at the
      // same address again.
      g_sched_escape.kind = kSchedRunNormally;
      cpu->pc = resume;
      g_psx_scheduler_machine->resume_armed(resume);
      if (g_sched_restore_edge_check) {
        g_sched_restore_edge_check = 0;
        g_psx_scheduler_machine->resume_entry_check(cpu, resume);
      }
    } else {
      const uint32_t t = current_tcb(cpu);
      if (live_tcb_valid(cpu, t)) {
        resume = g_psx_scheduler_machine->restore_thread(cpu, t);
        if (resume == 0 || resume == kSentinel) {
          char msg[112];
          std::snprintf(msg, sizeof msg, "scheduler: TCB 0x%08X has non-dispatchable resume PC 0x%08X", t, resume);
          scheduler_fatal(msg);
        }
        cpu->pc = resume;
      } else {
        // With no valid current TCB there is no saved context to load, so the guest goes on at
        // cpu->pc with its registers as they are.
        resume = cpu->pc;
      }
      g_sched_escape.kind = kSchedRunNormally;
    }

    psx_dispatch(cpu, resume);

    // Reached only when the dispatch returns normally; escapes go to the landing point instead. A
    // pending return TCB is cleared first, so it switches once, then is made current and restored
    // by the next pass.
    const uint32_t back = g_sched_return_tcb;
    if (live_tcb_valid(cpu, back) && current_tcb(cpu) != back) {
      g_sched_return_tcb = 0;
      const uint32_t header = cpu->read_word(0x108);
      if (header) cpu->write_word(header, back);
      g_sched_escape = {kSchedThreadSwitched, back, 0};
      continue;
    }
    uint32_t recovered = 0;
    if (machine_session().recover_null_pc(cpu, &recovered) && recovered != 0) {
      g_sched_escape = {kSchedResumeAt, 0, recovered};
      continue;
    }
    g_sched_escape.kind = kSchedStopped;
    g_in_scheduler_run = 0;
    return;
  }
}

void psx_scheduler_escape(uint32_t kind, uint32_t target_tcb, uint32_t resume_pc) {
  g_sched_escape = {kind, target_tcb, resume_pc};
  scheduler_jump();
}

void psx_scheduler_resume_at(uint32_t pc) {
  if (!psx_is_dispatchable(pc)) {
    char msg[96];
    std::snprintf(msg, sizeof msg, "savestate restore: non-dispatchable resume PC 0x%08X", pc);
    scheduler_fatal(msg);
  }
  arm_request(pc);
  scheduler_jump();
}

// Unlike psx_scheduler_resume_at this neither jumps nor halts: the request waits for the next
// psx_scheduler_run.
int psx_scheduler_arm_resume(uint32_t pc) {
  if (!psx_is_dispatchable(pc)) return 0;
  arm_request(pc);
  g_sched_resume_armed = 1;
  return 1;
}

int psx_scheduler_can_resume_at(uint32_t pc) {
  return g_in_scheduler_run && psx_is_dispatchable(pc) && psx_hle_scheduler_enabled();
}

void psx_scheduler_rfe_resume(CPUState*, uint32_t pc, uint32_t note) {
  psx_publish_note(7, pc, note);
  g_sched_escape = {kSchedResumeAt, 0, pc};
  scheduler_jump();
}

int psx_scheduler_top_level_resume_active() { return g_sched_top_level_resume; }
void psx_scheduler_top_level_resume_clear() { g_sched_top_level_resume = 0; }
uint32_t psx_scheduler_return_tcb() { return g_sched_return_tcb; }
void psx_scheduler_set_return_tcb(uint32_t tcb) { g_sched_return_tcb = tcb; }

void psx_hle_scheduler_set_default(int on) { s_hle_sched_default = on != 0; }

int psx_hle_scheduler_enabled() {
  // Resolved on the first call and then kept, so psx_hle_scheduler_set_default matters only before
  // it. An unset or empty variable takes the default, a leading '0' turns it off, anything else
  // turns it on.
  if (s_hle_sched_mode < 0) {
    const char* v = psx_env_get("PSX_HLE_SCHEDULER");
    s_hle_sched_mode = (!v || !v[0]) ? s_hle_sched_default : (v[0] == '0' ? 0 : 1);
  }
  return s_hle_sched_mode;
}

void psx_request_return_to_lobby() {
  g_return_to_lobby_req = 1;
  // Inside the loop this does not return to the caller. The request flag outlives the escape until
  // it is cleared explicitly.
  if (g_in_scheduler_run) psx_scheduler_escape(kSchedReturnToLobby, 0, 0);
}

int psx_return_to_lobby_requested() { return g_return_to_lobby_req; }
void psx_clear_return_to_lobby() { g_return_to_lobby_req = 0; }

int psx_is_dispatchable(uint32_t pc) { return pc != 0 && pc != kSentinel; }

void psx_scheduler_snapshot_write(uint8_t* buffer, uint32_t size) {
  if (!buffer || size != kPsxSchedulerSnapshotBytes) return;
  PsxByteWriter w(buffer, size);
  w.u32(g_sched_return_tcb);
  w.zeros(12);
}

int psx_scheduler_snapshot_validate(const uint8_t* section, uint32_t size, const uint8_t* ram_image) {
  const uint32_t base = ram_image ? psx_le_get32(ram_image + 0x110) : 0;
  const uint32_t tcb_size = ram_image ? psx_le_get32(ram_image + 0x114) : 0;
  return snapshot_check(section, size, base, tcb_size) ? 1 : 0;
}

int psx_scheduler_snapshot_read(const uint8_t* section, uint32_t size, CPUState* cpu) {
  // Bounds come from live guest memory, so RAM must be restored before this section. A rejected
  // section changes nothing.
  if (!cpu || !snapshot_check(section, size, cpu->read_word(0x110), cpu->read_word(0x114))) return 0;
  g_sched_escape = {kSchedRunNormally, 0, 0};
  g_sched_return_tcb = PsxByteReader(section, size).u32();
  g_sched_top_level_resume = 0;
  return 1;
}
