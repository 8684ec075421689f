// Which compiler back-end builds native shards: 1 gcc, 3 tcc, 4 auto-no-gcc, anything else auto.
#pragma once

constexpr int kOverlayBackendGcc = 1;
constexpr int kOverlayBackendTcc = 3;
constexpr int kOverlayBackendAutoNoGcc = 4;

// Resolves the configured wish (may be null) under PSX_OVERLAY_BACKEND; stores and returns 1 or 3.
int overlay_backend_resolve(const char* wish, int gcc_available);
const char* overlay_backend_name(int value);
int overlay_backend_active();
