// The host pause stack (emulator thread): reasons by pointer, at most eight entries, and the probe
// that may refuse a push.
#include "host/host_overlay.h"

namespace {

constexpr int kPauseMax = 8;
int s_pause_depth = 0;
const char* s_pause_reason[kPauseMax] = {};
int (*s_pause_refuse)(const char*) = nullptr;

}  // namespace

int psx_host_pause_push(const char* reason) {
  if (s_pause_refuse && s_pause_refuse(reason)) return 0;
  if (s_pause_depth >= kPauseMax) return 0;
  s_pause_reason[s_pause_depth++] = reason ? reason : "host";
  return 1;
}

void psx_host_pause_pop() {
  if (s_pause_depth > 0) s_pause_reason[--s_pause_depth] = nullptr;
}

int psx_host_pause_depth() { return s_pause_depth; }

const char* psx_host_pause_reason() { return s_pause_depth > 0 ? s_pause_reason[s_pause_depth - 1] : nullptr; }

void psx_host_pause_set_refuse_probe(int (*probe)(const char*)) { s_pause_refuse = probe; }
