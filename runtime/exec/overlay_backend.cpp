/*
 * Settles which compiler builds native shards and remembers the answer. The configured wish is
 * parsed first, a recognised environment value replaces it, and the result is reduced to gcc or
 * tcc, which later queries return; before the first resolve they return 0.
 */
#include "runtime/exec/overlay_backend.h"

#include <cstring>

#include "common/psx_env.h"

namespace {
// Matches none of the header's three values, so it reaches the branch that decides by
// gcc_available.
constexpr int kAuto = 0;
int s_active = 0;
}  // namespace

// -1 for a text that names no value.
static int overlay_backend_parse(const char* text) {
  if (!text) return -1;
  if (std::strcmp(text, "gcc") == 0) return kOverlayBackendGcc;
  if (std::strcmp(text, "tcc") == 0) return kOverlayBackendTcc;
  if (std::strcmp(text, "auto-no-gcc") == 0) return kOverlayBackendAutoNoGcc;
  return -1;
}

int overlay_backend_resolve(const char* wish, int gcc_available) {
  int want = overlay_backend_parse(wish);
  if (want < 0) want = kAuto;
  const char* env = psx_env_get("PSX_OVERLAY_BACKEND");
  // An unknown text leaves the configured wish standing; "auto" needs its own test because the
  // parser returns -1 for it.
  if (env && *env) {
    const int forced = overlay_backend_parse(env);
    if (forced >= 0) want = forced;
    else if (std::strcmp(env, "auto") == 0) want = kAuto;
  }
  int value;
  if (want == kOverlayBackendGcc) value = kOverlayBackendGcc;
  else if (want == kOverlayBackendTcc || want == kOverlayBackendAutoNoGcc) value = kOverlayBackendTcc;
  else value = gcc_available ? kOverlayBackendGcc : kOverlayBackendTcc;
  s_active = value;
  return value;
}

const char* overlay_backend_name(int value) {
  switch (value) {
    case kOverlayBackendGcc: return "gcc";
    case kOverlayBackendTcc: return "tcc";
    case kOverlayBackendAutoNoGcc: return "auto-no-gcc";
    default: return "auto";
  }
}

int overlay_backend_active() { return s_active; }
