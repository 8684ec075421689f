/*
 * Holds the one table of host callbacks the save-state service calls through, and forwards each
 * call to it unchanged. The table pointer starts at an idle table and is never set to null, so the
 * forwarders use it unchecked.
 */
#include "state/savestate_host.h"

namespace {

void idle_refused(int, int, const char*) {}
void idle_notify(int, int, int) {}
void idle_loaded() {}
// The empty message makes poll_load use its own wording for the refusal.
int idle_mount_disc(int, char* message, uint32_t size) {
  if (message && size) message[0] = '\0';
  return 0;
}
void idle_mount_result(int, int) {}

const SavestateHost kIdleHost = {sizeof(SavestateHost), idle_refused,    idle_notify,      idle_loaded,
                                 idle_loaded,           idle_mount_disc, idle_mount_result};
const SavestateHost* s_host = &kIdleHost;

}  // namespace

// Keeps the pointer, not a copy, so the table must outlive its use.
int savestate_host_install(const SavestateHost* host) {
  if (host && host->size != sizeof(SavestateHost)) return 0;
  s_host = host ? host : &kIdleHost;
  return 1;
}

void savestate_host_refused(int is_load, int slot, const char* message) { s_host->refused(is_load, slot, message); }
void savestate_host_notify(int is_load, int slot, int ok) { s_host->notify(is_load, slot, ok); }
void savestate_host_loaded() { s_host->loaded(); }
void savestate_host_rb_snap_loaded() { s_host->rb_snap_loaded(); }
int savestate_host_mount_disc(int disc, char* message, uint32_t size) {
  return s_host->mount_disc(disc, message, size);
}
void savestate_host_mount_result(int disc, int ok) { s_host->mount_result(disc, ok); }
