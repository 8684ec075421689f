/*
 * Fills the shared records: the first refusal stays until a reset, while each warning replaces the
 * last.
 */
#include <cstdio>

#include "launcher/start_refusal.h"
#include "launcher/start_refusal_records.h"

void psx_start_refusal_set(const char* kind, const char* title, const char* message) {
  StartRefusalRecords& r = start_refusal_records();
  // A filled kind marks a kept refusal, so later calls change nothing.
  if (!kind || !*kind || r.kind[0]) return;
  std::snprintf(r.kind, sizeof r.kind, "%s", kind);
  psx_start_refusal_without_folders(r.title, sizeof r.title, title);
  psx_start_refusal_without_folders(r.message, sizeof r.message, message);
}

void psx_disc_warning_set(const char* text) {
  StartRefusalRecords& r = start_refusal_records();
  psx_start_refusal_without_folders(r.disc_warning, sizeof r.disc_warning, text);
}
