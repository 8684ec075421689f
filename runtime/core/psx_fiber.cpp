#include "runtime/core/psx_fiber.h"

#include <ucontext.h>

#include <cstdint>
#include <cstdlib>

#include "common/psx_env.h"

struct PsxFiber {
  ucontext_t context;
  void* stack;  // null for the fiber standing for the converted thread
  size_t stack_bytes;
  PsxFiberEntry entry;
  void* argument;
};

namespace {

PsxFiber* s_current = nullptr;

// makecontext passes only int-sized arguments: the record's address arrives in two halves.
void psx_fiber_trampoline(unsigned hi, unsigned lo) {
  PsxFiber* fiber = reinterpret_cast<PsxFiber*>((uintptr_t(hi) << 32) | uintptr_t(lo));
  fiber->entry(fiber->argument, fiber);
  std::abort();
}

// The captured context is only a template for makecontext, so it never resumes here; keeping the
// call in its own frame keeps the caller's locals out of the returns-twice rules.
__attribute__((noinline)) int psx_fiber_capture(ucontext_t* context) { return getcontext(context); }

}  // namespace

PsxFiber* psx_fiber_convert_thread() {
  if (s_current) return s_current;
  PsxFiber* f = static_cast<PsxFiber*>(std::calloc(1, sizeof(PsxFiber)));
  if (!f) return nullptr;
  s_current = f;
  return f;
}

PsxFiber* psx_fiber_current() { return s_current; }

PsxFiber* psx_fiber_create(size_t stack_bytes, PsxFiberEntry entry, void* argument) {
  if (stack_bytes < kPsxFiberMinStackBytes) stack_bytes = kPsxFiberMinStackBytes;
  PsxFiber* f = static_cast<PsxFiber*>(std::calloc(1, sizeof(PsxFiber)));
  if (!f) return nullptr;
  f->stack = std::malloc(stack_bytes);
  if (!f->stack || psx_fiber_capture(&f->context) != 0) {
    std::free(f->stack);
    std::free(f);
    return nullptr;
  }
  f->stack_bytes = stack_bytes;
  f->entry = entry;
  f->argument = argument;
  f->context.uc_stack.ss_sp = f->stack;
  f->context.uc_stack.ss_size = stack_bytes;
  f->context.uc_stack.ss_flags = 0;
  f->context.uc_link = nullptr;
  const uintptr_t self = reinterpret_cast<uintptr_t>(f);
  makecontext(&f->context, reinterpret_cast<void (*)()>(psx_fiber_trampoline), 2, unsigned(self >> 32),
              unsigned(self & 0xFFFFFFFFu));
  return f;
}

void psx_fiber_switch(PsxFiber* target) {
  if (!target || target == s_current || !s_current) return;
  PsxFiber* from = s_current;
  s_current = target;
  swapcontext(&from->context, &target->context);
}

void psx_fiber_destroy(PsxFiber* fiber) {
  if (!fiber) return;
  std::free(fiber->stack);
  std::free(fiber);
}

size_t psx_fiber_stack_bytes(const PsxFiber* fiber) { return fiber ? fiber->stack_bytes : 0; }

size_t psx_fiber_thread_stack_bytes() {
  static size_t bytes = 0;
  if (bytes == 0) {
    int64_t kb = psx_env_int("PSX_FIBER_STACK_KB", 1024, INT64_MIN, INT64_MAX);
    if (!psx_env_present("PSX_FIBER_STACK_KB") || !psx_env_get("PSX_FIBER_STACK_KB")[0]) kb = 1024;
    if (kb <= 255) kb = 256;
    bytes = static_cast<size_t>(kb) * 1024;
  }
  return bytes;
}
